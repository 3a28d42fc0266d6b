// Costs of the runtime's basic moves: switching between coroutines (next to the bare stack switch underneath, so
// that the ratio shows what our layer adds), starting a coroutine, a round trip to another thread, and handing a
// semaphore back and forth between two coroutines.

#include <benchmark/benchmark.h>

#include <boost/context/detail/fcontext.hpp>
#include <functional>
#include <vector>

#include "arch/runtime/coroutines.hpp"
#include "arch/runtime/thread_pool.hpp"
#include "concurrency/cond_var.hpp"
#include "concurrency/new_semaphore.hpp"

namespace {

namespace bcd = boost::context::detail;

// The benchmark's loop runs in a coroutine on the last thread of a pool of two threads.
void in_pool(const std::function<void()> &body) { run_in_thread_pool(body, 1); }

// Two switches per iteration: into a coroutine that waits at once, and back.
void BM_coro_switch(benchmark::State &state) {
  in_pool([&] {
    bool stop = false;
    coro_t *partner = nullptr;
    coro_t::spawn_now_dangerously([&] {
      partner = coro_t::self();
      while (!stop) coro_t::wait();
    });
    for (auto _ : state) partner->notify_now();
    stop = true;
    partner->notify_now();
  });
}
BENCHMARK(BM_coro_switch)->UseRealTime();

void bounce(bcd::transfer_t transfer) {
  for (;;) transfer = bcd::jump_fcontext(transfer.fctx, nullptr);
}

// Two bare switches per iteration, on a stack of the same size.
void BM_fcontext_switch(benchmark::State &state) {
  std::vector<char> stack(get_coro_stack_size());
  bcd::fcontext_t partner = bcd::make_fcontext(stack.data() + stack.size(), stack.size(), &bounce);
  for (auto _ : state) partner = bcd::jump_fcontext(partner, nullptr).fctx;
}
BENCHMARK(BM_fcontext_switch)->UseRealTime();

// A coroutine started at once that ends at once, reused from the free list.
void BM_coro_spawn(benchmark::State &state) {
  in_pool([&] {
    int runs = 0;
    for (auto _ : state) coro_t::spawn_now_dangerously([&runs] { ++runs; });
    benchmark::DoNotOptimize(runs);
  });
}
BENCHMARK(BM_coro_spawn)->UseRealTime();

// The current coroutine goes to the other thread and comes back: two messages, each waiting for the end of its
// sender's loop pass.
void BM_cross_thread_round_trip(benchmark::State &state) {
  in_pool([&] {
    for (auto _ : state) {
      on_thread_t there(0);
    }
  });
}
BENCHMARK(BM_cross_thread_round_trip)->UseRealTime();

// Two hand-offs per iteration of a semaphore of capacity 1 between two coroutines that always wait in line.
void BM_semaphore_hand_off(benchmark::State &state) {
  in_pool([&] {
    new_semaphore_t semaphore(1);
    bool done = false;
    cond_t partner_finished;
    new_semaphore_in_line_t mine(&semaphore, 1);
    coro_t::spawn_sometime([&] {
      for (;;) {
        new_semaphore_in_line_t theirs(&semaphore, 1);
        theirs.acquisition_signal()->wait_lazily_unordered();
        if (done) break;
      }
      partner_finished.pulse();
    });
    coro_t::yield();  // the partner is in line now
    for (auto _ : state) {
      mine.reset();
      mine.init(&semaphore, 1);
      mine.acquisition_signal()->wait_lazily_unordered();
    }
    done = true;
    mine.reset();
    partner_finished.wait_lazily_unordered();
  });
}
BENCHMARK(BM_semaphore_hand_off)->UseRealTime();

}  // namespace
