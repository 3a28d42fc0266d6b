// Tests of the LBA's in-memory map: every block id of both ranges has its own entry, aux ids keep no recency, the
// end ids, pages freed with their last entry, the skipping of empty pages for walks, and the refusal of entries
// that cannot be kept (ids beyond the 2^32 of their range among them).

#include "serializer/log/lba/in_memory_index.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace {
namespace in_memory_index_test {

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
  // Ids at the ends of the pages and of both ranges.
  const std::vector<block_id_t> ids = {5,   16383,   16384,       TWO_32 - 16384,  TWO_32 - 1,
                                       AUX, AUX + 5, AUX + 16384, AUX + TWO_32 - 1};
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
  // Neighbours, and ids beyond the ranges, that were never set: those that share their low 32 bits with a set id
  // are not taken for it.
  for (block_id_t id : {block_id_t(6), 5 + TWO_32, TWO_32, AUX + 6, AUX + 5 + TWO_32, AUX - 1, NULL_BLOCK_ID}) {
    expect_entry(index, id, value_t{-1, repli_timestamp_t::invalid, 0});
  }
  EXPECT_EQ(TWO_32, index.end_block_id());
  EXPECT_EQ(AUX + TWO_32, index.end_aux_block_id());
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
      {TWO_32 - 1, 512, TWO_32, AUX + 3},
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
  index.set_block_info(TWO_32 - 7, repli_timestamp_t{5}, 2048, 4096);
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
  index.set_block_info(TWO_32 - 7, none, -1, 0);
  index.set_block_info(AUX + 1, none, -1, 0);
  EXPECT_EQ(0u, index.allocated_pages());

  for (block_id_t id : {block_id_t(1), block_id_t(16384 * 3 + 9), TWO_32 - 7, AUX + 1}) {
    expect_entry(index, id, value_t{-1, none, 0});
  }
  // A page can come back after it went.
  index.set_block_info(16384 * 3 + 9, repli_timestamp_t{8}, 4096, 512);
  expect_entry(index, 16384 * 3 + 9, value_t{4096, repli_timestamp_t{8}, 512});
  EXPECT_EQ(1u, index.allocated_pages());
}

TEST(LbaInMemoryIndex, SparsePagesCostTheirEntriesAndFullOnesBecomeArrays) {
  // Entries on pages of their own, as a spoilt file's scattered ids would put them, each keep a small page.
  in_memory_index_t index;
  std::map<block_id_t, value_t> model;
  for (block_id_t k = 0; k < 3000; ++k) {
    const block_id_t id = k * 16384 * 80 + k % 16384;
    const value_t v{static_cast<int64_t>(k + 1) * 512, repli_timestamp_t{k}, 4096};
    index.set_block_info(id, v.recency, v.offset, v.size);
    model[id] = v;
  }
  EXPECT_EQ(3000u, index.allocated_pages());
  EXPECT_EQ(0u, index.dense_pages());

  // One page filled in a random order, with deletions and rewrites, becomes an array at its 1024th entry and
  // keeps every entry across the change.
  std::mt19937 rng(5);
  const block_id_t base = 16384 * 7;
  std::map<block_id_t, value_t> page_model;
  // The entries of the page that differ from the model.
  auto wrong_entries = [&]() {
    int wrong = 0;
    for (block_id_t probe = base; probe < base + 16384; ++probe) {
      auto it = page_model.find(probe);
      const value_t v = it == page_model.end() ? value_t{-1, repli_timestamp_t::invalid, 0} : it->second;
      wrong += index.get_block_offset(probe) != v.offset || index.get_block_recency(probe) != v.recency ||
               index.get_ser_block_size(probe) != v.size;
    }
    return wrong;
  };
  bool was_dense = false;
  for (int step = 0; step < 6000; ++step) {
    const block_id_t id = base + rng() % 16384;
    value_t v{static_cast<int64_t>(rng() % 1000) * 512, repli_timestamp_t{static_cast<uint64_t>(step)}, 512};
    if (rng() % 5 == 0)
      v = value_t{-1, repli_timestamp_t::invalid, 0};
    index.set_block_info(id, v.recency, v.offset, v.size);
    if (v.offset == -1) {
      page_model.erase(id);
    } else {
      page_model[id] = v;
    }
    const bool dense = index.dense_pages() == 1;
    if (dense != was_dense) {
      EXPECT_EQ(1024u, page_model.size()) << step;
      EXPECT_EQ(0, wrong_entries()) << step;
      was_dense = dense;
    } else if (step % 1000 == 0) {
      EXPECT_EQ(0, wrong_entries()) << step;
    }
  }
  EXPECT_EQ(0, wrong_entries());
  EXPECT_EQ(1u, index.dense_pages());
  for (const auto &[id, v] : model) expect_entry(index, id, v);

  // The array goes with the page's last entry.
  for (const auto &entry : page_model) index.set_block_info(entry.first, repli_timestamp_t::invalid, -1, 0);
  EXPECT_EQ(0u, index.dense_pages());
  EXPECT_EQ(3000u, index.allocated_pages());
}

TEST(LbaInMemoryIndex, WalksSkipOnlyIdsWithoutEntries) {
  in_memory_index_t index;
  EXPECT_EQ(NULL_BLOCK_ID, index.next_possibly_used(0));
  EXPECT_EQ(NULL_BLOCK_ID, index.next_possibly_used(AUX));

  index.set_block_info(16384 * 2 + 100, repli_timestamp_t{1}, 512, 4096);
  index.set_block_info(16384 * 2 + 900, repli_timestamp_t{1}, 1024, 4096);
  index.set_block_info(TWO_32 - 16384 + 3, repli_timestamp_t{1}, 512, 4096);
  index.set_block_info(AUX + 16384 * 5, repli_timestamp_t::invalid, 512, 4096);
  // A page that held an array of its entries keeps it when most go: its walk visits every id.
  for (block_id_t id = 16384 * 9; id < 16384 * 9 + 1024; ++id)
    index.set_block_info(id, repli_timestamp_t{1}, 512, 4096);
  for (block_id_t id = 16384 * 9; id < 16384 * 9 + 1000; ++id)
    index.set_block_info(id, repli_timestamp_t::invalid, -1, 0);
  ASSERT_EQ(1u, index.dense_pages());

  struct case_t {
    block_id_t from, expected;
  };
  const std::vector<case_t> cases = {
      // Within a page of few entries, from one entry to the next.
      {0, 16384 * 2 + 100},
      {16384 * 2 + 100, 16384 * 2 + 100},
      {16384 * 2 + 101, 16384 * 2 + 900},
      {16384 * 2 + 901, 16384 * 9},
      {16384 * 9 + 5, 16384 * 9 + 5},
      {16384 * 10 - 1, 16384 * 10 - 1},
      {16384 * 10, TWO_32 - 16384 + 3},
      {TWO_32 - 1, NULL_BLOCK_ID},
      {TWO_32, NULL_BLOCK_ID},
      // The ranges are walked separately: the aux page is not found from an ordinary id.
      {AUX - 1, NULL_BLOCK_ID},
      {AUX, AUX + 16384 * 5},
      {AUX + 16384 * 5 + 1, NULL_BLOCK_ID},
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
      {TWO_32, 4096, "block id 4294967296 is beyond the 2^32 ids of its range"},
      {5 * TWO_32 + 1, 4096, "block id 21474836481 is beyond the 2^32 ids of its range"},
      {AUX + TWO_32, 4096, "block id 9223372041149743104 is beyond the 2^32 ids of its range"},
      {AUX - 1, 4096, "block id 9223372036854775807 is beyond the 2^32 ids of its range"},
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

}  // namespace in_memory_index_test
}  // namespace
