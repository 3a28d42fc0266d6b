// The byte form of the table query card, with and without its primary and direct parts: laid out byte by byte,
// read back, cut short, and refused where a presence byte is out of range.

#include "clustering/query_routing/table_query_bcard.hpp"

#include <gtest/gtest.h>

#include <string>

#include "clustering/immediate_consistency/message_forms.hpp"
#include "containers/archive/test_streams.hpp"

using archive_test::read_as;
using archive_test::serialized;
using message_forms::address_bytes;
using message_forms::address_of;
using message_forms::expect_every_prefix_refused;

namespace {

constexpr cluster_version_t W = cluster_version_t::CLUSTER;

TEST(TableQueryBcardTest, FormsWithAndWithoutTheirParts) {
  const region_t region(7, 900, key_range_t::universe());
  primary_query_bcard_t primary;
  primary.region = region;
  primary.multi_client.create_mailbox.addr = address_of(0x41, 2, 11);
  primary.multi_client.delete_mailbox.addr = address_of(0x41, 2, 12);
  direct_query_bcard_t direct;
  // Eight different bytes, so that a changed byte order would show.
  direct.read_mailbox.addr = address_of(0x42, -1, 0x0102030405060708ull);
  const std::string direct_bytes = address_bytes(direct.read_mailbox.addr);
  ASSERT_EQ(28u, direct_bytes.size());

  struct case_t {
    const char *what;
    bool with_primary, with_direct;
    // What must follow the region: a presence byte and, if it is 1, the primary part, then the
    // same for the direct part. Literals holding a zero byte are given their length, since
    // "\x00\x01" without it would end at the first byte and give an empty string.
    std::string body;
  } cases[] = {
      {"neither", false, false, std::string("\x00\x00", 2)},
      {"primary only", true, false, "\x01" + serialized(primary) + std::string("\x00", 1)},
      {"direct only", false, true, std::string("\x00\x01", 2) + direct_bytes},
      {"both", true, true, "\x01" + serialized(primary) + "\x01" + direct_bytes},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.what);
    table_query_bcard_t card;
    card.region = region;
    if (c.with_primary)
      card.primary = primary;
    if (c.with_direct)
      card.direct = direct;
    const std::string bytes = serialized(card);
    // The region and the primary part are expected as their own serialization writes them, so this
    // pins their place and the presence bytes, not their inner layout.
    EXPECT_EQ(serialized(region) + c.body, bytes);
    table_query_bcard_t back;
    ASSERT_EQ(archive_result_t::SUCCESS, read_as<W>(bytes, &back));
    // Equality also covers the parts left out: they must still be absent after reading.
    EXPECT_EQ(card, back);
    expect_every_prefix_refused<table_query_bcard_t>(bytes);
  }
}

TEST(TableQueryBcardTest, APresenceByteOtherThanZeroOrOneIsARangeError) {
  const std::string region_bytes = serialized(region_t::universe());
  // The first body fails at the primary's byte, the second passes it and fails at the direct
  // part's. The third ends after its one byte, so a range error rather than a short read shows
  // that the byte is checked before more is read.
  for (const std::string &body : {std::string("\x02\x00", 2), std::string("\x00\x02", 2), std::string("\xff", 1)}) {
    table_query_bcard_t back;
    EXPECT_EQ(archive_result_t::RANGE_ERROR, read_as<W>(region_bytes + body, &back));
  }
}

}  // namespace
