// The write throttler: capacities from memory limits, FIFO admission in both lines, and how a ticket's counts move.

#include "buffer_cache/throttler.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"

namespace {
namespace throttler_test {

using alt::throttler_acq_t;
using alt::throttler_t;

const block_size_t block_4k = block_size_t::make_from_ser(4096);

TEST(ThrottlerTest, CapacitiesFollowTheMemoryLimit) {
  struct case_t {
    int64_t memory_limit;
    uint32_t ser_block_size;
    int64_t block_capacity;
  };
  const case_t cases[] = {
      {0, 4096, 1},     // the server's balancer before its first rebalance
      {4096, 4096, 1},  // below two maximum blocks
      {2 * 4096 - 1, 4096, 1},
      {2 * 4096, 4096, 1},
      {4 * 4096, 4096, 2},
      {5 * 4096 + 4095, 4096, 2},      // both divisions truncate
      {32 * 1024 * 1024, 4096, 4096},  // the metadata file's fixed budget
      {15999 * 4096, 4096, 7999},
      {16000 * 4096, 4096, 8000},
      {int64_t{1} << 40, 4096, 8000},
      {32 * 1024 * 1024, 512, 8000},  // the block store's size of a maximum block counts, header included
      {10 * 1024, 1024, 5},
  };
  for (const case_t &c : cases) {
    throttler_t throttler;
    EXPECT_EQ(8000, throttler.block_changes_capacity());
    EXPECT_EQ(40000, throttler.index_changes_capacity());
    throttler.apply_new_memory_limit(c.memory_limit, block_size_t::make_from_ser(c.ser_block_size));
    EXPECT_EQ(c.block_capacity, throttler.block_changes_capacity()) << c.memory_limit << " / " << c.ser_block_size;
    EXPECT_EQ(5 * c.block_capacity, throttler.index_changes_capacity()) << c.memory_limit;
  }
}

TEST(ThrottlerTest, ReadTicketIsEmpty) {
  throttler_acq_t acq;
  EXPECT_EQ(0, acq.block_changes_acq.count());
  EXPECT_EQ(0, acq.index_changes_acq.count());
}

// Starts begin_txn_or_throttle in its own coroutine; `done` tells whether it has returned.
struct admission_t {
  admission_t(throttler_t *throttler, int64_t count) {
    coro_t::spawn_now_dangerously([this, throttler, count] {
      acq = throttler->begin_txn_or_throttle(count);
      done = true;
    });
  }
  throttler_acq_t acq;
  bool done = false;
};

void let_others_run() {
  for (int i = 0; i < 10; ++i) coro_t::yield();
}

TEST(ThrottlerTest, AdmissionIsFifoInBothLines) {
  run_in_thread_pool(
      [] {
        throttler_t throttler;
        // Block capacity 3, index capacity 15.
        throttler.apply_new_memory_limit(6 * 4096, block_4k);
        auto a = std::make_unique<admission_t>(&throttler, 3);
        let_others_run();
        ASSERT_TRUE(a->done);
        EXPECT_EQ(3, a->acq.block_changes_acq.count());
        EXPECT_EQ(3, a->acq.index_changes_acq.count());

        // b passes the index line and waits in the block line; c and d (0 units) queue behind it in the block line.
        auto b = std::make_unique<admission_t>(&throttler, 1);
        auto c = std::make_unique<admission_t>(&throttler, 0);
        let_others_run();
        EXPECT_FALSE(b->done);
        EXPECT_FALSE(c->done);

        a->acq.block_changes_acq.reset();
        let_others_run();
        EXPECT_TRUE(b->done);
        EXPECT_TRUE(c->done);

        // e passes the index line (1 + 13 of 15) and waits in the block line, where b still holds 1 of 3.
        a->acq.index_changes_acq.reset();
        auto e = std::make_unique<admission_t>(&throttler, 13);
        let_others_run();
        EXPECT_FALSE(e->done);
        b->acq.block_changes_acq.reset();
        let_others_run();
        EXPECT_TRUE(e->done);  // granted alone: the block line was idle
        // The index line holds 14 of 15: g (2) waits, and f (1) would fit but stands behind g.
        auto g = std::make_unique<admission_t>(&throttler, 2);
        auto f = std::make_unique<admission_t>(&throttler, 1);
        let_others_run();
        EXPECT_FALSE(g->done);
        EXPECT_FALSE(f->done);
        e.reset();
        let_others_run();
        EXPECT_TRUE(g->done);
        EXPECT_TRUE(f->done);
      },
      1);
}

TEST(ThrottlerTest, OversizedRequestIsGrantedAloneOnceIdle) {
  run_in_thread_pool(
      [] {
        throttler_t throttler;
        throttler.apply_new_memory_limit(0, block_4k);  // capacities 1 and 5
        auto big = std::make_unique<admission_t>(&throttler, 100);
        let_others_run();
        ASSERT_TRUE(big->done);
        auto small = std::make_unique<admission_t>(&throttler, 1);
        let_others_run();
        EXPECT_FALSE(small->done);
        big.reset();
        let_others_run();
        EXPECT_TRUE(small->done);
      },
      1);
}

TEST(ThrottlerTest, DirtyPageCountsOnlyGrowAndWritesReflectedFreeTheBlockLine) {
  run_in_thread_pool(
      [] {
        throttler_t throttler;
        throttler.apply_new_memory_limit(8 * 4096, block_4k);  // capacities 4 and 20
        auto a = std::make_unique<admission_t>(&throttler, 1);
        let_others_run();
        ASSERT_TRUE(a->done);

        a->acq.update_dirty_page_count(1);  // not above the held count: nothing
        EXPECT_EQ(1, a->acq.block_changes_acq.count());
        a->acq.update_dirty_page_count(6);  // granted at once, above the capacity
        EXPECT_EQ(6, a->acq.block_changes_acq.count());
        EXPECT_EQ(6, a->acq.index_changes_acq.count());
        a->acq.update_dirty_page_count(2);
        EXPECT_EQ(6, a->acq.block_changes_acq.count());
        EXPECT_EQ(6, a->acq.index_changes_acq.count());

        // The overfull block line holds back a later transaction.
        auto b = std::make_unique<admission_t>(&throttler, 1);
        let_others_run();
        EXPECT_FALSE(b->done);

        a->acq.mark_dirty_pages_written();
        let_others_run();
        EXPECT_EQ(0, a->acq.block_changes_acq.count());
        EXPECT_EQ(6, a->acq.index_changes_acq.count());
        EXPECT_TRUE(b->done);

        // A raise after the writes were reflected counts from 0 again.
        a->acq.update_dirty_page_count(3);
        EXPECT_EQ(3, a->acq.block_changes_acq.count());
        EXPECT_EQ(3, a->acq.index_changes_acq.count());
      },
      1);
}

}  // namespace throttler_test
}  // namespace
