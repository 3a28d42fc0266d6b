// Costs of the runtime's basic moves: switching between coroutines (next to the bare stack switch underneath),
// starting a coroutine (alone, and among hundreds alive, next to the bare stack switch), a round trip to another thread (next to two plain threads handing an eventfd count back and
// forth), and handing a semaphore back and forth between two coroutines. The rows of the switch and the round trip
// carry ours/bare_time: our time over that of the same number of bare moves made right after ours.

#include <benchmark/benchmark.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <boost/context/detail/fcontext.hpp>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "baseline_ratio.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/new_semaphore.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"

namespace {

namespace bcd = boost::context::detail;

// The benchmark's loop runs in a coroutine on the last thread of a pool of two threads.
void in_pool(const std::function<void()> &body) { run_in_thread_pool(body, 1); }

void bounce(bcd::transfer_t transfer) {
  for (;;) transfer = bcd::jump_fcontext(transfer.fctx, nullptr);
}

// The bare stack switch under our coroutines: a partner on a stack of the same size that switches straight back.
class bare_partner_t {
 public:
  bare_partner_t()
      : stack_(get_coro_stack_size()),
        partner_(bcd::make_fcontext(stack_.data() + stack_.size(), stack_.size(), &bounce)) {}
  // Into the partner and back.
  void switch_twice() { partner_ = bcd::jump_fcontext(partner_, nullptr).fctx; }

 private:
  std::vector<char> stack_;
  bcd::fcontext_t partner_;
};

// Two switches per iteration: into a coroutine that waits at once, and back.
void BM_coro_switch(benchmark::State &state) {
  double ours_seconds = 0;
  in_pool([&] {
    bool stop = false;
    coro_t *partner = nullptr;
    coro_t::spawn_now_dangerously([&] {
      partner = coro_t::self();
      while (!stop) coro_t::wait();
    });
    const auto start = thread_cpu_clock_t::now();
    for (auto _ : state) partner->notify_now();
    ours_seconds = seconds_since<thread_cpu_clock_t>(start);
    stop = true;
    partner->notify_now();
  });
  bare_partner_t bare;
  set_time_ratio<thread_cpu_clock_t>(state, "ours/bare_time", ours_seconds, [&] { bare.switch_twice(); });
}
BENCHMARK(BM_coro_switch)->UseRealTime();

// Two bare switches per iteration.
void BM_fcontext_switch(benchmark::State &state) {
  bare_partner_t bare;
  for (auto _ : state) bare.switch_twice();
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

// Spawns under load: with 500 coroutines parked on the thread, each iteration starts 256 more that park too, then
// lets them all end, so that most of them end past the thread's free list of finished coroutines and their stacks
// go, and the next iteration makes new ones. ours/bare_time is the time of one spawn over that of one bare switch.
void BM_coro_spawn_under_load(benchmark::State &state) {
  constexpr int parked = 500;
  constexpr int batch = 256;
  double ours_seconds = 0;
  in_pool([&] {
    // Each coroutine started here waits once and ends when it is notified.
    auto park = [](std::vector<coro_t *> *into) {
      coro_t::spawn_now_dangerously([into] {
        into->push_back(coro_t::self());
        coro_t::wait();
      });
    };
    std::vector<coro_t *> load;
    for (int i = 0; i < parked; ++i) park(&load);
    std::vector<coro_t *> spawned;
    const auto start = thread_cpu_clock_t::now();
    for (auto _ : state) {
      for (int i = 0; i < batch; ++i) park(&spawned);
      for (coro_t *coro : spawned) coro->notify_now();
      spawned.clear();
      // The ended coroutines go back to the free list or away.
      coro_t::yield();
    }
    ours_seconds = seconds_since<thread_cpu_clock_t>(start);
    for (coro_t *coro : load) coro->notify_now();
    coro_t::yield();
  });
  state.SetItemsProcessed(state.iterations() * batch);
  bare_partner_t bare;
  set_time_ratio<thread_cpu_clock_t>(state, "ours/bare_time", ours_seconds / batch, [&] { bare.switch_twice(); });
}
BENCHMARK(BM_coro_spawn_under_load)->UseRealTime();

// The bare round trip between two threads: this one adds 1 to one eventfd and blocks reading another, which a plain
// partner thread, blocked reading the first, adds 1 to in turn.
class eventfd_ping_pong_t {
 public:
  eventfd_ping_pong_t() : there_(make_eventfd()), back_(make_eventfd()), partner_([this] { answer(); }) {}
  ~eventfd_ping_pong_t() {
    stopping_ = true;
    signal(there_);
    partner_.join();
    ::close(there_);
    ::close(back_);
  }
  eventfd_ping_pong_t(const eventfd_ping_pong_t &) = delete;
  eventfd_ping_pong_t &operator=(const eventfd_ping_pong_t &) = delete;

  void round_trip() {
    signal(there_);
    wait(back_);
  }

 private:
  static int make_eventfd() {
    const int fd = ::eventfd(0, EFD_CLOEXEC);
    if (fd < 0)
      abort();
    return fd;
  }
  static void signal(int fd) {
    const uint64_t one = 1;
    if (::write(fd, &one, sizeof(one)) != sizeof(one))
      abort();
  }
  static void wait(int fd) {
    uint64_t count = 0;
    if (::read(fd, &count, sizeof(count)) != sizeof(count))
      abort();
  }
  void answer() {
    for (;;) {
      wait(there_);
      if (stopping_)
        return;
      signal(back_);
    }
  }

  const int there_;
  const int back_;
  std::atomic<bool> stopping_{false};
  std::thread partner_;
};

// The current coroutine goes to the other thread and comes back: two messages, each waiting for the end of its
// sender's loop pass.
void BM_cross_thread_round_trip(benchmark::State &state) {
  double ours_seconds = 0;
  in_pool([&] {
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
      on_thread_t there(0);
    }
    ours_seconds = seconds_since(start);
  });
  eventfd_ping_pong_t ping_pong;
  set_time_ratio(state, "ours/bare_time", ours_seconds, [&] { ping_pong.round_trip(); });
}
BENCHMARK(BM_cross_thread_round_trip)->UseRealTime();

void BM_eventfd_ping_pong(benchmark::State &state) {
  eventfd_ping_pong_t ping_pong;
  for (auto _ : state) ping_pong.round_trip();
}
BENCHMARK(BM_eventfd_ping_pong)->UseRealTime();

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
        if (done)
          break;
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
