// Tests of the LBA's in-memory map: every block id has its own entry (ids that share their low 32 bits included),
// aux ids keep no recency, the end ids, pages freed with their last entry, the skipping of empty pages for walks,
// and the refusal of entries that cannot be kept.

#include "serializer/log/lba/in_memory_index.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace {

constexpr block_id_t TWO_32 = block_id_t(1) << 32;
constexpr block_id_t AUX = FIRST_AUX_BLOCK_ID;

struct value_t {
  int64_t offset;
  repli_timestamp_t recency;
  uint32_t size;
};

void expect_entry(const in_memory_index_t &index, block_id_t id, const value_t &v) {
  EXPECT_EQ(v.offset, index.get_block_offset(id)) << id;
  EXPECT_EQ(is_aux_block_id(id) ? repli_timestamp_t::invalid : v.recency, index.get_block_recency(id)) << id;
  EXPECT_EQ(v.size, index.get_ser_block_size(id)) << id;
}

TEST(LbaInMemoryIndex, EveryIdHasItsOwnEntry) {
  // Ids whose low 32 bits are equal, in both ranges, and ids at the ends of the pages and of the vector's reach.
  const std::vector<block_id_t> ids = {5,
                                       5 + TWO_32,
                                       5 + 3 * TWO_32,
                                       TWO_32 - 1,
                                       TWO_32,
                                       16383,
                                       16384,
                                       (block_id_t(1) << 40) + 5,
                                       AUX + 5,
                                       AUX + 5 + TWO_32,
                                       AUX + TWO_32 - 1,
                                       AUX + (block_id_t(1) << 50),
                                       AUX - 1,
                                       NULL_BLOCK_ID - 1};
  in_memory_index_t index;
  std::map<block_id_t, value_t> model;
  int64_t n = 1;
  for (block_id_t id : ids) {
    const value_t v{n * 4096, repli_timestamp_t{static_cast<uint64_t>(100 + n)}, static_cast<uint32_t>(n + 8)};
    index.set_block_info(id, v.recency, v.offset, v.size);
    model[id] = v;
    ++n;
  }
  for (const auto &[id, v] : model) expect_entry(index, id, v);
  // Neighbours and aliases that were never set.
  for (block_id_t id : {block_id_t(6), 5 + 2 * TWO_32, AUX + 6, AUX + 5 + 2 * TWO_32, NULL_BLOCK_ID}) {
    expect_entry(index, id, value_t{-1, repli_timestamp_t::invalid, 0});
  }
  EXPECT_EQ(AUX, index.end_block_id());
  EXPECT_EQ(NULL_BLOCK_ID, index.end_aux_block_id());
}

TEST(LbaInMemoryIndex, EndIdsFollowTheHighestIdSetAndNeverDrop) {
  in_memory_index_t index;
  EXPECT_EQ(0u, index.end_block_id());
  EXPECT_EQ(AUX, index.end_aux_block_id());

  struct step_t {
    block_id_t id;
    int64_t offset;
    block_id_t end, aux_end;
  };
  const std::vector<step_t> steps = {
      {7, 512, 8, AUX},
      {3, 1024, 8, AUX},
      // A deletion of an id past the end raises it too.
      {20, -1, 21, AUX},
      {AUX + 2, 4096, 21, AUX + 3},
      {AUX, 8192, 21, AUX + 3},
      // Deleting the highest ids leaves the ends.
      {20, -1, 21, AUX + 3},
      {AUX + 2, -1, 21, AUX + 3},
      {5 + TWO_32, 512, 6 + TWO_32, AUX + 3},
  };
  for (const step_t &s : steps) {
    index.set_block_info(s.id, repli_timestamp_t{1}, s.offset, s.offset < 0 ? 0 : 4096);
    EXPECT_EQ(s.end, index.end_block_id()) << s.id;
    EXPECT_EQ(s.aux_end, index.end_aux_block_id()) << s.id;
  }
}

TEST(LbaInMemoryIndex, PagesComeAndGoWithTheirEntries) {
  in_memory_index_t index;
  const repli_timestamp_t none = repli_timestamp_t::invalid;
  EXPECT_EQ(0u, index.allocated_pages());
  // An empty entry written to a missing page allocates nothing.
  index.set_block_info(40000, none, -1, 0);
  EXPECT_EQ(0u, index.allocated_pages());

  index.set_block_info(1, repli_timestamp_t{3}, 512, 4096);
  index.set_block_info(16384 * 3 + 2, repli_timestamp_t{4}, 1024, 4096);
  index.set_block_info(16384 * 3 + 9, repli_timestamp_t{4}, 1536, 4096);
  index.set_block_info(7 * TWO_32, repli_timestamp_t{5}, 2048, 4096);
  index.set_block_info(AUX + 1, none, 2560, 4096);
  EXPECT_EQ(4u, index.allocated_pages());

  // A deletion that keeps a recency keeps the entry, and so the page.
  index.set_block_info(1, repli_timestamp_t{3}, -1, 0);
  EXPECT_EQ(4u, index.allocated_pages());
  index.set_block_info(1, none, -1, 0);
  EXPECT_EQ(3u, index.allocated_pages());

  // The page goes with its last entry, not before.
  index.set_block_info(16384 * 3 + 2, none, -1, 0);
  EXPECT_EQ(3u, index.allocated_pages());
  index.set_block_info(16384 * 3 + 9, none, -1, 0);
  EXPECT_EQ(2u, index.allocated_pages());
  index.set_block_info(7 * TWO_32, none, -1, 0);
  index.set_block_info(AUX + 1, none, -1, 0);
  EXPECT_EQ(0u, index.allocated_pages());

  for (block_id_t id : {block_id_t(1), block_id_t(16384 * 3 + 9), 7 * TWO_32, AUX + 1}) {
    expect_entry(index, id, value_t{-1, none, 0});
  }
  // A page can come back after it went.
  index.set_block_info(16384 * 3 + 9, repli_timestamp_t{8}, 4096, 512);
  expect_entry(index, 16384 * 3 + 9, value_t{4096, repli_timestamp_t{8}, 512});
  EXPECT_EQ(1u, index.allocated_pages());
}

TEST(LbaInMemoryIndex, WalksSkipOnlyIdsWithoutEntries) {
  in_memory_index_t index;
  EXPECT_EQ(NULL_BLOCK_ID, index.next_possibly_used(0));
  EXPECT_EQ(NULL_BLOCK_ID, index.next_possibly_used(AUX));

  index.set_block_info(16384 * 2 + 100, repli_timestamp_t{1}, 512, 4096);
  index.set_block_info(9 * TWO_32 + 3, repli_timestamp_t{1}, 512, 4096);
  index.set_block_info(AUX + 16384 * 5, repli_timestamp_t::invalid, 512, 4096);

  struct case_t {
    block_id_t from, expected;
  };
  const std::vector<case_t> cases = {
      {0, 16384 * 2},
      {16384 * 2 + 5, 16384 * 2 + 5},
      {16384 * 3 - 1, 16384 * 3 - 1},
      {16384 * 3, 9 * TWO_32},
      {9 * TWO_32 + 16384, NULL_BLOCK_ID},
      // The ranges are walked separately: the aux page is not found from an ordinary id.
      {AUX - 1, NULL_BLOCK_ID},
      {AUX, AUX + 16384 * 5},
      {AUX + 16384 * 6, NULL_BLOCK_ID},
  };
  for (const case_t &c : cases) EXPECT_EQ(c.expected, index.next_possibly_used(c.from)) << c.from;
}

TEST(LbaInMemoryIndex, RefusesEntriesItCannotKeep) {
  struct case_t {
    block_id_t id;
    uint32_t size;
    std::string expected;
  };
  const std::vector<case_t> cases = {
      {3, 65536, "Guarantee failed: [ser_block_size <= std::numeric_limits<uint16_t>::max()]"},
      {NULL_BLOCK_ID, 4096, "Guarantee failed: [block != NULL_BLOCK_ID] the null block id cannot have an LBA entry"},
  };
  for (const case_t &c : cases) {
    test_support::child_result_t r = test_support::run_in_child([&] {
      in_memory_index_t index;
      index.set_block_info(c.id, repli_timestamp_t{1}, 512, c.size);
    });
    EXPECT_TRUE(r.crashed()) << c.expected;
    EXPECT_NE(std::string::npos, r.err.find(c.expected)) << r.err;
  }
  // The largest size that fits is kept exactly.
  in_memory_index_t index;
  index.set_block_info(3, repli_timestamp_t{1}, 512, 65535);
  EXPECT_EQ(65535u, index.get_ser_block_size(3));
}

}  // namespace
