// One chunk of index construction over a store's rows: chunks that stop at their row limit narrow the range to the
// keys after the last row they built and raise no interruption, an interruption leaves the range as it was, and
// dropping the index ends the chunk quietly.

#include "store/btree_post_construct.hpp"

#include <gtest/gtest.h>

#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "runtime/coroutines.hpp"
#include "store_background_fixture.hpp"

namespace {
namespace btree_post_construct_test {

using serializer_test::disk_env_t;
using serializer_test::run_with_disk;
using store_background_test::row_doc;
using store_background_test::row_key;
using store_background_test::store_env_t;

// A store of the rows 0 to n-1 and an index "x" that is not built.
uuid_u unbuilt_index_over_rows(store_env_t *env, int n) {
  for (int i = 0; i < n; ++i) env->put(row_key(i), row_doc(i, i % 7));
  return env->create_unbuilt_index("x");
}

key_range_t after(const store_key_t &key) {
  return key_range_t(key_range_t::open, key, key_range_t::none, store_key_t());
}

TEST(PostConstructChunk, AnIndexOver1200RowsIsBuiltInChunksOf512_512And176) {
  run_with_disk([](disk_env_t *disk) {
    store_env_t env(disk);
    const uuid_u id = unbuilt_index_over_rows(&env, 1200);
    key_range_t range = key_range_t::universe();
    cond_t never;
    const int64_t expected_rows[] = {512, 512, 176};
    const key_range_t expected_ranges[] = {after(row_key(511)), after(row_key(1023)), key_range_t()};
    for (int chunk = 0; chunk < 3; ++chunk) {
      int64_t rows = 0;
      construct_index_range(
          env.store(), {id}, &range,
          [&](int64_t n) {
            rows = n;
            return n >= 512;
          },
          &never);
      EXPECT_EQ(expected_rows[chunk], rows) << chunk;
      EXPECT_EQ(expected_ranges[chunk], range) << chunk;
    }
    EXPECT_TRUE(range.is_empty());
    EXPECT_EQ(env.expected_index(), env.index_tree("x"));
  });
}

TEST(PostConstructChunk, AnInterruptionLeavesTheRangeAsItWas) {
  run_with_disk([](disk_env_t *disk) {
    store_env_t env(disk);
    const uuid_u id = unbuilt_index_over_rows(&env, 300);
    key_range_t range = after(row_key(9));
    cond_t interruptor;
    EXPECT_THROW(construct_index_range(
                     env.store(), {id}, &range,
                     [&](int64_t n) {
                       if (n == 100)
                         interruptor.pulse_if_not_already_pulsed();
                       return false;
                     },
                     &interruptor),
                 interrupted_exc_t);
    EXPECT_EQ(after(row_key(9)), range);
  });
}

TEST(PostConstructChunk, DroppingTheIndexEndsTheChunkQuietly) {
  run_with_disk([](disk_env_t *disk) {
    store_env_t env(disk);
    const uuid_u id = unbuilt_index_over_rows(&env, 400);
    key_range_t range = key_range_t::universe();
    cond_t never;
    cond_t dropped;
    int64_t rows = 0;
    construct_index_range(
        env.store(), {id}, &range,
        [&](int64_t n) {
          rows = n;
          if (n == 40) {
            // In a coroutine of its own: the drop waits for the chunk's index block.
            coro_t::spawn_sometime([&] {
              cond_t no_interruptor;
              env.store()->sindex_drop("x", &no_interruptor);
              dropped.pulse();
            });
          }
          return false;
        },
        &never);
    dropped.wait_lazily_unordered();
    EXPECT_LT(rows, 400);
    EXPECT_EQ(key_range_t::universe(), range);
    EXPECT_FALSE(env.sindex("x").has_value());
  });
}

}  // namespace btree_post_construct_test
}  // namespace
