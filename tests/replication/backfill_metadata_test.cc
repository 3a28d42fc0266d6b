// The backfill protocol's vocabulary: the default limits, the cards and introductions laid out byte by byte, the
// progress estimate that travels with the answer, and what their readers refuse.

#include "replication/backfill_metadata.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/archive/test_streams.hpp"
#include "replication/test_branches.hpp"

namespace {
namespace backfill_metadata_test {

using archive_test::le64;
using archive_test::serialized;
using archive_test::uuid_bytes;
using branch_test::branch;
using branch_test::v;

// The low four bytes of the little-endian eight are the four-byte form of the same number: 0x19000
// gives 00 90 01 00.
std::string le32(uint32_t x) { return le64(x).substr(0, 4); }

// A mailbox address on the peer named by the first byte, and its bytes: the peer's uuid, the thread, the id.
template <class mailbox_addr_t>
mailbox_addr_t addr(uint8_t peer, int32_t thread, uint64_t id) {
  // The id and thread are chosen by the caller, so an address can be built without any mailbox
  // behind it; these tests only write, read and compare it.
  mailbox_addr_t a;
  a.addr = raw_mailbox_t::address_t(peer_id_t(branch(peer)), thread, id);
  return a;
}
// The thread goes through uint32_t, so a negative one keeps its two's complement bytes: -1 becomes
// ff ff ff ff. An address takes 16 + 4 + 8 = 28 bytes, a length that the card test counts on when
// it replaces bytes in the middle.
std::string addr_bytes(uint8_t peer, int32_t thread, uint64_t id) {
  return uuid_bytes(branch(peer)) + le32(static_cast<uint32_t>(thread)) + le64(id);
}

// Every cut-short form reads as SOCK_EOF.
template <class T>
void expect_every_prefix_short(const std::string &bytes) {
  // Starts at the empty string and ends one byte before the full form. It holds only for types
  // whose reader finds nothing out of range before the bytes run out, so the bytes passed in must
  // be a valid value.
  for (size_t n = 0; n < bytes.size(); ++n) {
    // A new object for each length, so that nothing left over from a shorter read is carried
    // along.
    T back;
    EXPECT_EQ(archive_test::read_as<cluster_version_t::CLUSTER>(bytes.substr(0, n), &back), archive_result_t::SOCK_EOF)
        << n;
  }
}

TEST(BackfillMetadataTest, ConfigDefaultsAndBytes) {
  const backfill_config_t config;
  // The length is given because the literal holds zero bytes. Each limit is a four-byte
  // little-endian number: 00 00 40 00 is 4194304 (4 MiB) for a queue and 00 90 01 00 is 102400
  // (100 KiB) for a chunk, first for items, then for pre-items.
  const std::string bytes("\x00\x00\x40\x00\x00\x90\x01\x00\x00\x00\x40\x00\x00\x90\x01\x00", 16);
  EXPECT_EQ(archive_test::serialized(config), bytes);

  backfill_config_t odd;
  // Four different values show a swap of any two fields, and 0x02030405, written as 05 04 03 02,
  // shows the byte order. Zero and the largest 32-bit value must be read back without a range
  // error.
  odd.item_queue_mem_size = 1;
  odd.item_chunk_mem_size = 0x02030405;
  odd.pre_item_queue_mem_size = 0xffffffff;
  odd.pre_item_chunk_mem_size = 0;
  const std::string odd_bytes("\x01\x00\x00\x00\x05\x04\x03\x02\xff\xff\xff\xff\x00\x00\x00\x00", 16);
  EXPECT_EQ(archive_test::serialized(odd), odd_bytes);
  backfill_config_t back;
  ASSERT_EQ(archive_test::read_as<cluster_version_t::CLUSTER>(odd_bytes, &back), archive_result_t::SUCCESS);
  EXPECT_EQ(back, odd);
  expect_every_prefix_short<backfill_config_t>(bytes);
}

TEST(BackfillMetadataTest, ReplicaCardBytes) {
  replica_bcard_t card;
  // Peer, thread and id differ between the two kinds of address in the card, and the registrar's
  // two differ in thread and id, so an exchange of mailboxes changes the bytes.
  card.synchronize_mailbox = addr<replica_bcard_t::synchronize_mailbox_t::address_t>(0x11, 3, 0x0102);
  card.branch_id = branch(0x22);
  card.backfiller_bcard.region =
      region_t(16, 1024, key_range_t(key_range_t::closed, store_key_t("k"), key_range_t::none, store_key_t()));
  card.backfiller_bcard.registrar.create_mailbox =
      addr<registrar_business_card_t<backfiller_bcard_t::intro_1_t>::create_mailbox_t::address_t>(0x33, 0, 7);
  card.backfiller_bcard.registrar.delete_mailbox =
      addr<registrar_business_card_t<backfiller_bcard_t::intro_1_t>::delete_mailbox_t::address_t>(0x33, -1, 8);
  // After the two hash bounds come the key range's four bytes: the left key as length 1 and "k",
  // then the right bound as the unbounded flag 1 and an empty key of length 0.
  const std::string bytes = addr_bytes(0x11, 3, 0x0102) + uuid_bytes(branch(0x22)) + le64(16) + le64(1024) +
                            std::string("\x01k\x01\x00", 4) + addr_bytes(0x33, 0, 7) + addr_bytes(0x33, -1, 8);
  EXPECT_EQ(serialized(card), bytes);
  replica_bcard_t back;
  ASSERT_EQ(archive_test::read_as<cluster_version_t::CLUSTER>(bytes, &back), archive_result_t::SUCCESS);
  EXPECT_EQ(back, card);
  expect_every_prefix_short<replica_bcard_t>(bytes);

  // A region whose keys end before they start.
  std::string bad = bytes;
  // The key range starts after the 28-byte address, the 16-byte branch id and the two 8-byte hash
  // bounds, at byte 60. Its four bytes become five: left key "k", flag 0 for bounded, right key
  // "a". The literal is split before "a" because a is a hex digit and would be taken into the \x01
  // escape. The bytes after it stay complete, so the error can come only from the range.
  bad.replace(28 + 16 + 16, 4,
              std::string("\x01k\x00\x01"
                          "a",
                          5));
  EXPECT_EQ(archive_test::read_as<cluster_version_t::CLUSTER>(bad, &back), archive_result_t::RANGE_ERROR);
}

// Two sampled keys, "b" at 10 and "d" at 30 of 40.
const std::string progress_bytes = std::string(
                                       "\x02\x01"
                                       "b",
                                       3) +
                                   le64(10) +
                                   std::string(
                                       "\x01"
                                       "d",
                                       2) +
                                   le64(30) + le64(40);

TEST(BackfillMetadataTest, IntroductionsInFieldOrder) {
  backfiller_bcard_t::intro_1_t one;
  one.config.item_chunk_mem_size = 5;
  one.initial_version = region_map_t<version_t>(region_t::universe(), v(0x01, 4));
  // The history holds one branch, born at timestamp 2 from the zero version. The second
  // introduction copies the same history below.
  one.initial_version_history.branches[branch(0x01)].initial_timestamp = state_timestamp_t{2};
  one.initial_version_history.branches[branch(0x01)].origin =
      region_map_t<version_t>(region_t::universe(), version_t::zero());
  one.intro_mailbox = addr<backfiller_bcard_t::intro_1_t::intro_mailbox_t::address_t>(0x44, 1, 1);
  one.items_mailbox = addr<backfiller_bcard_t::intro_1_t::items_mailbox_t::address_t>(0x44, 1, 2);
  one.ack_end_session_mailbox = addr<backfiller_bcard_t::intro_1_t::ack_end_session_mailbox_t::address_t>(0x44, 1, 3);
  one.ack_pre_items_mailbox = addr<backfiller_bcard_t::intro_1_t::ack_pre_items_mailbox_t::address_t>(0x44, 1, 4);
  // The first three parts come from the members' own serialization, so this comparison fixes their
  // order and not their layout. The four addresses are built by hand and differ only in the id, 1
  // to 4, which tells the mailboxes apart.
  const std::string one_bytes = serialized(one.config) + serialized(one.initial_version) +
                                serialized(one.initial_version_history) + addr_bytes(0x44, 1, 1) +
                                addr_bytes(0x44, 1, 2) + addr_bytes(0x44, 1, 3) + addr_bytes(0x44, 1, 4);
  EXPECT_EQ(serialized(one), one_bytes);
  backfiller_bcard_t::intro_1_t one_back;
  ASSERT_EQ(archive_test::read_as<cluster_version_t::CLUSTER>(one_bytes, &one_back), archive_result_t::SUCCESS);
  EXPECT_EQ(one_back, one);
  expect_every_prefix_short<backfiller_bcard_t::intro_1_t>(one_bytes);

  backfiller_bcard_t::intro_2_t two;
  two.common_version = region_map_t<state_timestamp_t>(region_t::universe(), state_timestamp_t{3});
  two.final_version_history = one.initial_version_history;
  two.pre_items_mailbox = addr<backfiller_bcard_t::intro_2_t::pre_items_mailbox_t::address_t>(0x55, 2, 1);
  two.begin_session_mailbox = addr<backfiller_bcard_t::intro_2_t::begin_session_mailbox_t::address_t>(0x55, 2, 2);
  two.end_session_mailbox = addr<backfiller_bcard_t::intro_2_t::end_session_mailbox_t::address_t>(0x55, 2, 3);
  two.ack_items_mailbox = addr<backfiller_bcard_t::intro_2_t::ack_items_mailbox_t::address_t>(0x55, 2, 4);
  // The value needs more than 32 bits, so a field cut to four bytes would not survive the round
  // trip.
  two.num_changes_estimate = 0x0a0b0c0d0e0f;
  // The estimator is filled by reading the sample bytes, and the same bytes must come out again at
  // the end of the serialized introduction.
  ASSERT_EQ(archive_test::read_as<cluster_version_t::CLUSTER>(progress_bytes, &two.progress_estimator),
            archive_result_t::SUCCESS);
  // The key "c" was not sampled. The result equals 30 / 40, the count at "d", the next sampled
  // key; a value halfway between the neighbours would be 20 / 40 = 0.5.
  EXPECT_DOUBLE_EQ(two.progress_estimator.estimate_progress(store_key_t("c")), 0.75);
  // The step's value is the 8-byte timestamp.
  const std::string common_bytes = std::string("\x00\x00\x01\x01\x00", 5) + le64(0) + "\x01" +
                                   le64(HASH_REGION_HASH_SIZE) + le64(3) + le64(0) + le64(HASH_REGION_HASH_SIZE);
  // Compared alone first, because the same bytes open the whole introduction: if the map's layout
  // changes, this line fails next to the cause.
  EXPECT_EQ(serialized(two.common_version), common_bytes);
  const std::string two_bytes = common_bytes + serialized(two.final_version_history) + addr_bytes(0x55, 2, 1) +
                                addr_bytes(0x55, 2, 2) + addr_bytes(0x55, 2, 3) + addr_bytes(0x55, 2, 4) +
                                le64(0x0a0b0c0d0e0f) + progress_bytes;
  EXPECT_EQ(serialized(two), two_bytes);
  backfiller_bcard_t::intro_2_t two_back;
  ASSERT_EQ(archive_test::read_as<cluster_version_t::CLUSTER>(two_bytes, &two_back), archive_result_t::SUCCESS);
  EXPECT_EQ(two_back, two);
  expect_every_prefix_short<backfiller_bcard_t::intro_2_t>(two_bytes);
}

TEST(BackfillMetadataTest, ProgressReadingErrors) {
  struct case_t {
    std::string what, bytes;
    archive_result_t expected;
  };
  // Each refused input has one thing wrong. The count above 32 bits has nothing after it, so a
  // reader that went on to look for keys would report SOCK_EOF instead. UINT64_MAX has the bytes
  // of -1 in a signed 64-bit number. Keys must rise strictly, so both "d" before "b" and "b" twice
  // are refused. The last count is within range, and there the missing keys are what ends the
  // read.
  const std::vector<case_t> cases = {
      {"two keys", progress_bytes, archive_result_t::SUCCESS},
      {"nothing sampled", std::string("\x00", 1) + le64(0), archive_result_t::SUCCESS},
      {"a count above 32 bits", std::string("\x80\x80\x80\x80\x10", 5), archive_result_t::RANGE_ERROR},
      {"a negative count",
       std::string("\x01\x01"
                   "b",
                   3) +
           le64(UINT64_MAX) + le64(0),
       archive_result_t::RANGE_ERROR},
      {"a negative total", std::string("\x00", 1) + le64(UINT64_MAX), archive_result_t::RANGE_ERROR},
      {"keys out of order",
       std::string("\x02\x01"
                   "d",
                   3) +
           le64(1) +
           std::string("\x01"
                       "b",
                       2) +
           le64(2) + le64(2),
       archive_result_t::RANGE_ERROR},
      {"a key twice",
       std::string("\x02\x01"
                   "b",
                   3) +
           le64(1) +
           std::string("\x01"
                       "b",
                       2) +
           le64(2) + le64(2),
       archive_result_t::RANGE_ERROR},
      {"a count far above what follows", std::string("\xff\xff\x0f", 3), archive_result_t::SOCK_EOF},
  };
  for (const case_t &c : cases) {
    distribution_progress_t p;
    EXPECT_EQ(archive_test::read_as<cluster_version_t::CLUSTER>(c.bytes, &p), c.expected) << c.what;
  }
  // The cuts include the one after both keys, where just the total is missing: that too is a short
  // input and not a progress without a total.
  expect_every_prefix_short<distribution_progress_t>(progress_bytes);
}

// The bodies of the begin-session and acknowledge-items messages: the token, then the threshold or the 4-byte count.
TEST(BackfillMetadataTest, TokenThresholdAndCountBodies) {
  // The negative count of reads checks that the sign survives: -3 is written as the eight bytes of
  // its two's complement form.
  const fifo_enforcer_write_token_t token(0x0102, -3);
  const key_range_t::right_bound_t threshold(store_key_t("m"));
  // The three values follow one another with no length or separator between them, 8 + 8 + 3 + 4 =
  // 23 bytes in all, so the reader must know their order and types.
  write_message_t wm;
  serialize<cluster_version_t::CLUSTER>(&wm, token);
  serialize<cluster_version_t::CLUSTER>(&wm, threshold);
  serialize<cluster_version_t::CLUSTER>(&wm, uint32_t{0x19000});
  const std::string bytes =
      le64(0x0102) + le64(static_cast<uint64_t>(-3)) + std::string("\x00\x01m", 3) + le32(0x19000);
  EXPECT_EQ(archive_test::message_bytes(wm), bytes);

  // One stream serves all three reads, so each must use exactly its own bytes; one byte too many
  // or too few would shift the values after it.
  archive_test::scripted_read_stream_t s({bytes});
  fifo_enforcer_write_token_t token_back;
  key_range_t::right_bound_t threshold_back;
  uint32_t count_back = 0;
  ASSERT_EQ(deserialize<cluster_version_t::CLUSTER>(&s, &token_back), archive_result_t::SUCCESS);
  ASSERT_EQ(deserialize<cluster_version_t::CLUSTER>(&s, &threshold_back), archive_result_t::SUCCESS);
  ASSERT_EQ(deserialize<cluster_version_t::CLUSTER>(&s, &count_back), archive_result_t::SUCCESS);
  EXPECT_EQ(token_back.timestamp, token.timestamp);
  EXPECT_EQ(token_back.num_preceding_reads, token.num_preceding_reads);
  EXPECT_EQ(threshold_back, threshold);
  EXPECT_EQ(count_back, 0x19000u);

  // A threshold whose unbounded flag is 2.
  EXPECT_EQ(archive_test::read_as<cluster_version_t::CLUSTER>(std::string("\x02\x01m", 3), &threshold_back),
            archive_result_t::RANGE_ERROR);
}

}  // namespace backfill_metadata_test
}  // namespace
