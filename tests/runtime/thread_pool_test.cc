// The thread pool: start-up and shutdown, the generic blocker pool, and console events with os_signal_cond_t.

#include "runtime/thread_pool.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "core/concurrency/wait_any.hpp"
#include "core/os_signal_cond.hpp"
#include "core/timing.hpp"
#include "runtime/blocker_pool.hpp"
#include "runtime/coroutines.hpp"
#include "support/child_process.hpp"
#include "support/thread_state.hpp"

namespace {
namespace thread_pool_test {

TEST(ThreadPoolTest, TheFunctionRunsOnTheLastThreadAndThePoolStopsWhenItReturns) {
  bool ran = false;
  EXPECT_EQ(-1, get_thread_id());
  run_in_thread_pool(
      [&] {
        ran = true;
        // One worker was asked for and one thread comes on top, giving ids 0 and 1; the function
        // runs on 1.
        EXPECT_EQ(2, get_thread_count());
        EXPECT_EQ(1, get_thread_id());
        EXPECT_NE(nullptr, coro_t::self());
        // Thread 0 serves work sent to it.
        {
          on_thread_t on_zero(0);
          EXPECT_EQ(0, get_thread_id());
        }
      },
      1);
  EXPECT_TRUE(ran);
  EXPECT_EQ(-1, get_thread_id());
  EXPECT_EQ(nullptr, linux_thread_pool_t::get_thread_pool());
}

TEST(ThreadPoolTest, AHundredAndTwentyEightThreadsAllServe) {
  run_in_thread_pool(
      [] {
        EXPECT_EQ(128, get_thread_count());
        std::vector<int> seen;
        for (threadnum_t t = 0; t < get_thread_count(); ++t) {
          // The scoped move ends with each iteration, so the coroutine goes home before the next
          // visit. Only this one coroutine touches the vector, so it needs no lock.
          on_thread_t on_t(t);
          seen.push_back(get_thread_id());
        }
        for (int t = 0; t < 128; ++t) EXPECT_EQ(t, seen[t]);
      },
      127);
}

TEST(ThreadPoolTest, TheGenericBlockerPoolRunsOffThePool) {
  run_in_thread_pool(
      [] {
        class job_t : public blocker_pool_t::job_t {
         public:
          explicit job_t(coro_t *waiter) : waiter_(waiter) {}
          void run() override { run_thread = get_thread_id(); }
          void done() override {
            done_thread = get_thread_id();
            waiter_->notify_sometime();
          }
          // -2 means "not run yet": it differs from the ids of pool threads and from -1, the id
          // outside the pool.
          int run_thread = -2, done_thread = -2;

         private:
          coro_t *waiter_;
        } job(coro_t::self());
        blocker_pool_t *pool = linux_thread_pool_t::get_thread_pool()->generic_blocker_pool();
        ASSERT_NE(nullptr, pool);
        // The job lives on this coroutine's stack, so the scope must not end before done() has
        // run. As done() comes back to this same thread, it cannot notify the coroutine before
        // wait() has given the thread up.
        pool->do_job(&job);
        coro_t::wait();
        EXPECT_EQ(-1, job.run_thread);
        EXPECT_EQ(get_thread_id(), job.done_thread);
      },
      1);
}

TEST(ThreadPoolTest, OnlyTheFirstConsoleEventAfterRegistrationIsDelivered) {
  run_in_thread_pool(
      [] {
        os_signal_cond_t cond;
        // The handler is called from a plain thread outside the pool. Both calls have returned by
        // the join, so the name checked below shows which one counted: 6 gives the shutdown name,
        // while 0 would have given Control-C.
        std::thread console([] {
          linux_thread_pool_t::interrupt_handler(6);
          linux_thread_pool_t::interrupt_handler(0);
        });
        console.join();
        cond.wait_lazily_unordered();
        EXPECT_EQ("Shutdown Event", cond.get_source_signal_name());
        // The second event found nothing registered.
        EXPECT_EQ(nullptr, linux_thread_pool_t::get_thread_pool()->exchange_interrupt_message(nullptr));
      },
      2);
}

TEST(ThreadPoolTest, TheConditionPulsesOnItsHomeThread) {
  run_in_thread_pool(
      [] {
        // With two workers the function starts on thread 2, so moving first gives the condition a
        // home other than the function's own thread. Being declared later, the condition is also
        // destroyed before the move back.
        on_thread_t on_zero(0);
        os_signal_cond_t cond;
        std::thread console([] { linux_thread_pool_t::interrupt_handler(2); });
        console.join();
        cond.wait_lazily_unordered();
        EXPECT_EQ(0, get_thread_id());
        EXPECT_EQ("Close (End Task) Event", cond.get_source_signal_name());
      },
      2);
}

TEST(ThreadPoolTest, AnUnpulsedConditionUnregistersWhenDestroyed) {
  run_in_thread_pool(
      [] {
        { os_signal_cond_t cond; }
        EXPECT_EQ(nullptr, linux_thread_pool_t::get_thread_pool()->exchange_interrupt_message(nullptr));
      },
      1);
}

// In a child: waits for a console event on an os_signal_cond_t (at most a few seconds) and prints what came.
void serve_until_console_event(int ready_fd) {
  // The condition is registered before the pid is written, so a signal sent on reading the pid
  // finds it. A negative descriptor means that nobody waits for the pid. The last line is printed
  // only after the pool has stopped, so callers that match both lines also check the shutdown.
  run_in_thread_pool(
      [ready_fd] {
        os_signal_cond_t cond;
        if (ready_fd >= 0) {
          const pid_t pid = getpid();
          if (write(ready_fd, &pid, sizeof(pid)) != sizeof(pid))
            abort();
        }
        // Bounds the wait: a lost event prints "nothing" after five seconds instead of hanging the
        // child.
        signal_timer_t give_up(5000);
        wait_any_t either(&cond, &give_up);
        either.wait_lazily_unordered();
        printf("stopped by: %s\n", cond.is_pulsed() ? cond.get_source_signal_name().c_str() : "nothing");
      },
      1);
  printf("pool ended\n");
}

TEST(ThreadPoolTest, ARealSigintStopsTheServingFunctionCleanly) {
  int ready[2];
  ASSERT_EQ(0, pipe(ready));
  // The sender waits for the child to say it is ready, then interrupts it. The child is forked only once the
  // sender has started, so that it cannot inherit a lock the starting thread held.
  std::atomic<bool> sender_started(false);
  std::thread sender([&] {
    sender_started = true;
    pid_t child = 0;
    // Blocks until the child writes its pid. At end of file the read is short and no signal is
    // sent.
    if (read(ready[0], &child, sizeof(child)) == sizeof(child))
      kill(child, SIGINT);
  });
  while (!sender_started) std::this_thread::yield();
  test_support::child_result_t r = test_support::run_in_child([&] {
    close(ready[0]);
    serve_until_console_event(ready[1]);
  });
  // Must come before the join: if the child ended without writing, closing this last write end is
  // what lets the sender's read return. The read end is closed only after the sender has finished
  // with it.
  close(ready[1]);
  sender.join();
  close(ready[0]);
  EXPECT_TRUE(r.exited && r.exit_code == 0) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("stopped by: Control-C\npool ended\n")) << r.out;
}

TEST(ThreadPoolTest, AConsoleEventDuringStartUpWaitsForItToComplete) {
  test_support::child_result_t r = test_support::run_in_child([] {
    // The event arrives before any pool runs; the handler waits, and delivers it once the pool is up.
    std::atomic<pid_t> console_thread{0};
    std::thread console([&] {
      console_thread = test_support::current_thread_id();
      console_thread.notify_one();
      linux_thread_pool_t::interrupt_handler(1);
    });
    // Returns once the id is no longer 0, also when it was stored before this call.
    console_thread.wait(0);
    // The pool may start only when the console thread is asleep in the handler. Otherwise the
    // event could arrive after start-up, and the waiting would go untested.
    if (!test_support::wait_until_asleep(console_thread.load())) {
      fprintf(stderr, "the console handler never waited\n");
      // Ends the child at once, without destroying the thread object that is still joinable.
      // Status 2 then fails the parent's check.
      _exit(2);
    }
    serve_until_console_event(-1);
    // The join has to follow the serving call, because the handler is waiting for the pool which
    // that call starts.
    console.join();
  });
  EXPECT_TRUE(r.exited && r.exit_code == 0) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("Caught signal. Waiting for initialization to complete before closing..."))
      << r.out;
  EXPECT_NE(std::string::npos, r.out.find("stopped by: Control-Break\npool ended\n")) << r.out;
}

// A start-up that never completes: after about ten seconds the handler gives up and ends the process with status 1,
// through the quick exit, as the start-up's threads may still be running.
TEST(ThreadPoolTest, AConsoleEventDuringAStartUpThatNeverCompletesEndsTheProcessQuickly) {
  test_support::child_result_t r = test_support::run_in_child([] {
    // The two handlers tell the ways out apart: exit() runs the first kind, quick_exit() only the
    // second. They use write() because a quick exit does not flush stdio buffers.
    atexit([] {
      static const char text[] = "atexit handler ran\n";
      if (write(1, text, sizeof(text) - 1) < 0) abort();
    });
    at_quick_exit([] {
      static const char text[] = "quick-exit handler ran\n";
      if (write(1, text, sizeof(text) - 1) < 0) abort();
    });
    std::thread console([] { linux_thread_pool_t::interrupt_handler(0); });
    console.join();
  });
  EXPECT_TRUE(r.exited && r.exit_code == 1) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("Caught signal. Waiting for initialization to complete before closing..."))
      << r.out;
  EXPECT_NE(std::string::npos, r.out.find("Waiting for initilization timed out. Stopping Quillmoor.")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("quick-exit handler ran\n")) << r.out;
  EXPECT_EQ(std::string::npos, r.out.find("atexit handler ran\n")) << r.out;
}

TEST(ThreadPoolTest, SourceSignalNames) {
  run_in_thread_pool(
      [] {
        const struct {
          int event;
          const char *name;
        } cases[] = {{0, "Control-C"},    {1, "Control-Break"},  {2, "Close (End Task) Event"},
                     {5, "Logoff Event"}, {6, "Shutdown Event"}, {3, "console signal 3d"}};
        for (const auto &c : cases) {
          // Each case needs a fresh condition, since a registration is used up by one event. Event
          // 3 has no name of its own in the table and shows the numbered form.
          os_signal_cond_t cond;
          std::thread console([&] { linux_thread_pool_t::interrupt_handler(c.event); });
          console.join();
          cond.wait_lazily_unordered();
          EXPECT_EQ(c.name, cond.get_source_signal_name());
        }
      },
      1);
}

}  // namespace thread_pool_test
}  // namespace
