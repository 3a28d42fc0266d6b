// The page cache's pools of free block ids: what a store's deleted and never-written ids give at start-up, reuse
// order, chosen ids, and the two kinds kept apart.

#include "buffer_cache/free_list.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "serializer/log/log_store_fixture.hpp"
#include "serializer/serializer_test_util.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace free_list_test {

using serializer_test::disk_env_t;
using serializer_test::open_store_t;

// A store whose ordinary ids 0..9 and aux ids 2^63 + 0..4 were written, with ordinary ids 3 and 7 and aux id
// 2^63 + 1 deleted again.
void make_store_with_holes(open_store_t *store) {
  std::vector<std::pair<block_id_t, uint64_t>> images;
  for (block_id_t id = 0; id < 10; ++id) images.emplace_back(id, 1);
  for (block_id_t i = 0; i < 5; ++i) images.emplace_back(FIRST_AUX_BLOCK_ID + i, 1);
  std::vector<block_token_t> tokens = store->write_images(images);
  std::vector<index_write_op_t> ops;
  for (size_t i = 0; i < images.size(); ++i) ops.emplace_back(images[i].first, tokens[i]);
  store->index_write(ops);
  store->index_write({index_write_op_t(3, block_token_t()), index_write_op_t(7, block_token_t()),
                      index_write_op_t(FIRST_AUX_BLOCK_ID + 1, block_token_t())});
}

template <class fn_t>
void with_store_with_holes(const fn_t &fn) {
  serializer_test::run_with_disk([&](disk_env_t *env) {
    serializer_test::create_store(env, "db");
    open_store_t store(env, "db");
    make_store_with_holes(&store);
    fn(&store);
  });
}

TEST(FreeList, DeletedIdsComeFirstHighestFirstThenNewOnes) {
  with_store_with_holes([](open_store_t *store) {
    free_list_t free_list(&store->ser);
    EXPECT_EQ(7u, free_list.acquire_block_id());
    EXPECT_EQ(3u, free_list.acquire_block_id());
    EXPECT_EQ(10u, free_list.acquire_block_id());
    EXPECT_EQ(11u, free_list.acquire_block_id());
    EXPECT_EQ(FIRST_AUX_BLOCK_ID + 1, free_list.acquire_aux_block_id());
    EXPECT_EQ(FIRST_AUX_BLOCK_ID + 5, free_list.acquire_aux_block_id());
  });
}

TEST(FreeList, ReleasedIdsAreReusedLastInFirstOutWithinTheirKind) {
  with_store_with_holes([](open_store_t *store) {
    free_list_t free_list(&store->ser);
    free_list.release_block_id(2);
    free_list.release_block_id(5);
    free_list.release_block_id(FIRST_AUX_BLOCK_ID + 3);
    EXPECT_EQ(5u, free_list.acquire_block_id());
    EXPECT_EQ(2u, free_list.acquire_block_id());
    EXPECT_EQ(7u, free_list.acquire_block_id());
    // The released aux id never comes back as a normal id.
    EXPECT_EQ(3u, free_list.acquire_block_id());
    EXPECT_EQ(10u, free_list.acquire_block_id());
    EXPECT_EQ(FIRST_AUX_BLOCK_ID + 3, free_list.acquire_aux_block_id());
    EXPECT_EQ(FIRST_AUX_BLOCK_ID + 1, free_list.acquire_aux_block_id());
  });
}

TEST(FreeList, ChosenIds) {
  with_store_with_holes([](open_store_t *store) {
    free_list_t free_list(&store->ser);
    // Beyond the end: the ids skipped become free, the highest first.
    free_list.acquire_chosen_block_id(15);
    EXPECT_EQ(14u, free_list.acquire_block_id());
    EXPECT_EQ(13u, free_list.acquire_block_id());
    // A free id in the middle of the list (3, 7, 10, 11, 12): the last free id takes its place (3, 12, 10, 11).
    free_list.acquire_chosen_block_id(7);
    EXPECT_EQ(11u, free_list.acquire_block_id());
    EXPECT_EQ(10u, free_list.acquire_block_id());
    EXPECT_EQ(12u, free_list.acquire_block_id());
    EXPECT_EQ(3u, free_list.acquire_block_id());
    EXPECT_EQ(16u, free_list.acquire_block_id());
    // The aux kind has its own end.
    free_list.acquire_chosen_block_id(FIRST_AUX_BLOCK_ID + 6);
    EXPECT_EQ(FIRST_AUX_BLOCK_ID + 5, free_list.acquire_aux_block_id());
    EXPECT_EQ(FIRST_AUX_BLOCK_ID + 1, free_list.acquire_aux_block_id());
    EXPECT_EQ(FIRST_AUX_BLOCK_ID + 7, free_list.acquire_aux_block_id());
  });
}

TEST(FreeList, ChoosingAnIdInUseStopsTheProcess) {
  EXPECT_TRUE(test_support::stops_with(
      [] {
        with_store_with_holes([](open_store_t *store) {
          free_list_t free_list(&store->ser);
          free_list.acquire_chosen_block_id(4);
        });
      },
      "acquire_chosen_block_id tried to use 4, but it was taken."));
}

}  // namespace free_list_test
}  // namespace
