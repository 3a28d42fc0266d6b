// The byte forms of the table query card and the direct query card: each optional card behind its presence byte,
// read back, cut short, and a presence byte other than 0 or 1 refused.

#include "routing/table_query_bcard.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/archive/test_streams.hpp"
#include "replication/message_forms.hpp"

namespace {
namespace table_query_bcard_test {

using archive_test::read_as;
using archive_test::serialized;
using message_forms::address_bytes;
using message_forms::address_of;
using message_forms::expect_every_prefix_refused;

constexpr cluster_version_t W = cluster_version_t::CLUSTER;

TEST(TableQueryBcardTest, FormsWithAndWithoutEachCard) {
  region_t region = region_t::universe();
  region.beg = 3;
  primary_query_bcard_t primary;
  primary.region = region;
  primary.multi_client.create_mailbox.addr = address_of(0x11, 0, 1);
  primary.multi_client.delete_mailbox.addr = address_of(0x11, 0, 2);
  direct_query_bcard_t direct;
  // The eight bytes of the last argument all differ, so bytes swapped or lost would show in the
  // comparisons.
  direct.read_mailbox.addr = address_of(0x12, 5, 0x0a0b0c0d0e0f1011ull);
  // The direct card is its mailbox's address with nothing around it, so the expected bytes below
  // can use address_bytes for it.
  EXPECT_EQ(address_bytes(direct.read_mailbox.addr), serialized(direct));

  struct case_t {
    bool with_primary;
    bool with_direct;
  };
  for (const case_t c : {case_t{false, false}, case_t{true, false}, case_t{false, true}, case_t{true, true}}) {
    SCOPED_TRACE(testing::Message() << c.with_primary << c.with_direct);
    table_query_bcard_t card;
    card.region = region;
    if (c.with_primary) card.primary = primary;
    if (c.with_direct) card.direct = direct;
    const std::string bytes = serialized(card);
    // The zero byte is built as std::string(1, '\0') because a "\0" literal would become an empty
    // string. With only the primary card the form is region, 01, the primary's bytes, 00.
    const std::string expected = serialized(region) + (c.with_primary ? "\x01" + serialized(primary) : std::string(1, '\0')) +
                                 (c.with_direct ? "\x01" + address_bytes(direct.read_mailbox.addr) : std::string(1, '\0'));
    EXPECT_EQ(expected, bytes);
    table_query_bcard_t back;
    ASSERT_EQ(archive_result_t::SUCCESS, read_as<W>(bytes, &back));
    EXPECT_EQ(card, back);
    // Even the last byte is required: with neither card, the region and a single 00 must be
    // refused.
    expect_every_prefix_refused<table_query_bcard_t>(bytes);
  }
}

TEST(TableQueryBcardTest, APresenceByteOtherThanZeroOrOneIsARangeError) {
  table_query_bcard_t card;
  card.region = region_t::universe();
  const std::string region_bytes = serialized(card.region);
  table_query_bcard_t back;
  // The closing 00 is a valid absent direct card, so a reader that took 2 for "absent" would
  // succeed here and fail the test.
  EXPECT_EQ(archive_result_t::RANGE_ERROR, read_as<W>(region_bytes + "\x02" + std::string(1, '\0'), &back));
  // The 00 marks the primary as absent, which puts ff where the direct card's presence byte is
  // read.
  EXPECT_EQ(archive_result_t::RANGE_ERROR, read_as<W>(region_bytes + std::string(1, '\0') + "\xff", &back));
}

}  // namespace table_query_bcard_test
}  // namespace
