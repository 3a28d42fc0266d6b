/*
 * Drives a coroutine pool on a single pool worker thread, where coroutines switch only when they
 * yield or wait, so plain ints and vectors can record what ran without locks. Each test pushes
 * items into a queue the pool draws from, yields until the items have moved on, then checks order,
 * overlap or what is left in the queue. The pool gets pointers to its queue and callback, so both
 * are declared before it and outlive it.
 */
#include "core/concurrency/coro_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/containers/intrusive_list.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/queue/unlimited_fifo.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace coro_pool_test {

// Counts how many items run at once; each item yields a few times so that items overlap.
struct load_t {
  // The id is recorded before the first yield, so `started` shows the order in which items began,
  // even when several overlap and finish interleaved.
  void run_item(int id) {
    started.push_back(id);
    ++running;
    max_running = std::max(max_running, running);
    for (int i = 0; i < 3; ++i) coro_t::yield();
    --running;
    ++finished;
  }
  std::vector<int> started;
  int running = 0;
  int max_running = 0;
  int finished = 0;
};

TEST(CoroPoolTest, RunsQueuedItemsInOrderWithinTheWorkerLimit) {
  run_in_thread_pool(
      [] {
        for (size_t limit : {size_t(1), size_t(3), size_t(20)}) {
          load_t load;
          unlimited_fifo_queue_t<std::function<void()>> queue;
          calling_callback_t caller;
          // Items queued before the pool exists are served too.
          queue.push([&] { load.run_item(0); });
          coro_pool_t<std::function<void()>> pool(limit, &queue, &caller);
          // `i` is captured by value because most items run only after the loop has ended and its
          // variable is gone.
          for (int i = 1; i < 10; ++i) queue.push([&load, i] { load.run_item(i); });
          while (load.finished < 10) coro_t::yield();
          EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), load.started) << limit;
          // The peak is the smaller of limit and item count: limits 1, 3 and 20 give 1, 3 and 10,
          // since only ten items exist.
          EXPECT_EQ(static_cast<int>(std::min<size_t>(limit, 10)), load.max_running) << limit;
          EXPECT_TRUE(queue.empty());
          while (pool.active_workers() > 0) coro_t::yield();

          // An idle pool starts again when new work arrives.
          queue.push([&] { load.run_item(10); });
          while (load.finished < 11) coro_t::yield();
        }
      },
      1);
}

TEST(CoroPoolTest, DestructionInterruptsAndWaitsForRunningItems) {
  run_in_thread_pool(
      [] {
        struct waiting_callback_t : public coro_pool_callback_t<int> {
          // The interruption leaves this method as an exception thrown by the wait, so the failure
          // line after it is skipped and the pool has to absorb the exception.
          void coro_pool_callback(int item, const signal_t *interruptor) override {
            started.push_back(item);
            cond_t never;
            wait_interruptible(&never, interruptor);  // only the pool's destruction ends this
            ADD_FAILURE() << "not interrupted";
          }
          std::vector<int> started;
        };
        unlimited_fifo_queue_t<int> queue;
        waiting_callback_t callback;
        {
          coro_pool_t<int> pool(2, &queue, &callback);
          for (int i = 0; i < 5; ++i) queue.push(i);
          // Lets both workers take an item and block; neither can finish, so items 2, 3 and 4 find
          // no free worker.
          coro_t::yield();
          EXPECT_EQ(2u, pool.active_workers());
        }
        // The two running items were interrupted; the rest stay queued for nobody.
        EXPECT_EQ((std::vector<int>{0, 1}), callback.started);
        EXPECT_EQ(3u, queue.size());
        while (!queue.empty()) queue.pop();
      },
      1);
}

struct op_t : public intrusive_list_node_t<op_t> {
  explicit op_t(int v) : value(v) {}
  int value;
};

TEST(CoroPoolTest, IntrusiveQueueWithOneWorkerServesStrictlyInOrder) {
  run_in_thread_pool(
      [] {
        struct callback_t : public coro_pool_callback_t<op_t *> {
          void coro_pool_callback(op_t *op, const signal_t *) override {
            // `busy` stays set across the yield, so a second callback overlapping this one would
            // find it true.
            EXPECT_FALSE(busy);
            busy = true;
            coro_t::yield();
            order.push_back(op->value);
            busy = false;
          }
          bool busy = false;
          std::vector<int> order;
        };
        op_t ops[] = {op_t(0), op_t(1), op_t(2), op_t(3)};
        unlimited_fifo_queue_t<op_t *, intrusive_list_t<op_t>> queue;
        callback_t callback;
        coro_pool_t<op_t *> pool(1, &queue, &callback);
        for (op_t &op : ops) queue.push(&op);
        // Nothing yields between the pushes and this check, so the worker cannot have fetched a
        // second item: 4 - 1 = 3.
        EXPECT_EQ(3u, queue.size());  // the first one went to the worker at once
        while (callback.order.size() < 4) coro_t::yield();
        EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), callback.order);
      },
      1);
}

TEST(CoroPoolTest, PoppingAnEmptyQueueEndsTheProcess) {
  EXPECT_TRUE(test_support::stops_with(
      [] {
        unlimited_fifo_queue_t<int> queue;
        queue.pop();
      },
      "Guarantee failed: [!empty()] "));
}

}  // namespace coro_pool_test
}  // namespace
