// Coroutines: the spawn and notify forms, moves between threads, the free list, priorities, stack space, and the
// memory accounts and depths of stack extensions, which refuse, when asked to, rather than stop the process when no
// stack can be mapped.

#include "runtime/coroutines.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/memory_account.hpp"
#include "runtime/runtime_utils.hpp"
#include "runtime/thread_pool.hpp"
#include "support/child_process.hpp"
#include "support/expect_stop.hpp"
#include "support/thread_state.hpp"

namespace {
namespace coroutines_test {

// A message that logs when it runs.
class log_msg_t : public linux_thread_message_t {
 public:
  log_msg_t(std::vector<std::string> *log, std::string text) : log_(log), text_(std::move(text)) {}
  void on_thread_switch() override { log_->push_back(text_); }

 private:
  std::vector<std::string> *log_;
  std::string text_;
};

TEST(CoroutinesTest, SpawnFormsRunNowOrAfterTheSpawnerWaits) {
  std::vector<std::string> log;
  run_in_thread_pool(
      [&] {
        log_msg_t queued_before(&log, "message sent before");
        call_later_on_this_thread(&queued_before);
        coro_t::spawn_sometime([&] { log.push_back("sometime"); });
        coro_t::spawn_later_ordered([&] { log.push_back("later ordered"); });
        coro_t::spawn_now_dangerously([&] {
          log.push_back("now: start");
          coro_t::yield();
          log.push_back("now: after yield");
        });
        log.push_back("spawner continues");
        // Everything queued so far runs before this coroutine is back.
        coro_t::yield();
        log.push_back("spawner after yield");
        coro_t::yield();
      },
      1);
  // The unordered spawn and the ordered messages share priority 0 and run in the order sent.
  EXPECT_EQ((std::vector<std::string>{"now: start", "spawner continues", "message sent before", "sometime",
                                      "later ordered", "now: after yield", "spawner after yield"}),
            log);
}

TEST(CoroutinesTest, NotifyNowSwitchesAtOnceAndComesBackWhenTheTargetWaits) {
  std::vector<std::string> log;
  run_in_thread_pool(
      [&] {
        coro_t *waiter = nullptr;
        coro_t::spawn_now_dangerously([&] {
          waiter = coro_t::self();
          coro_t::wait();
          log.push_back("B resumed");
          coro_t::wait();
          log.push_back("B resumed again");
        });
        coro_t *self = coro_t::self();
        log.push_back("A notifies B now");
        waiter->notify_now();
        log.push_back("A continues");
        EXPECT_EQ(self, coro_t::self());
        waiter->notify_sometime();
        log.push_back("A after notify sometime");
        coro_t::yield();
        log.push_back("A after yield");
      },
      1);
  EXPECT_EQ((std::vector<std::string>{"A notifies B now", "B resumed", "A continues", "A after notify sometime",
                                      "B resumed again", "A after yield"}),
            log);
}

TEST(CoroutinesTest, MoveToThreadContinuesThereAndFinishedCoroutinesGoHome) {
  run_in_thread_pool(
      [] {
        const threadnum_t home = get_thread_id();
        EXPECT_EQ(2, home);

        // To the current thread: no message, so a coroutine queued just before has not run yet.
        bool other_ran = false;
        coro_t::spawn_sometime([&] { other_ran = true; });
        coro_t::move_to_thread(home);
        EXPECT_FALSE(other_ran);

        coro_t::move_to_thread(0);
        EXPECT_EQ(0, get_thread_id());
        EXPECT_EQ(0, coro_t::self()->current_thread());
        coro_t::move_to_thread(1);
        EXPECT_EQ(1, get_thread_id());
        coro_t::move_to_thread(home);
        EXPECT_EQ(home, get_thread_id());
        // Messages on different roads keep no order among themselves, but the queued coroutine was in this
        // thread's hands long before this yield.
        coro_t::yield();
        EXPECT_TRUE(other_ran);

        // A coroutine spawned here that finishes on thread 0 comes back to this thread's free list: the next
        // spawn here makes no new coroutine, while a spawn on thread 0 has to.
        std::atomic<bool> done(false);
        coro_t::spawn_sometime([&] {
          coro_t::move_to_thread(0);
          done = true;
        });
        while (!done.load()) coro_t::yield();
        {
          // Passing through thread 0 after the coroutine ended there: its way home was sent earlier on the same
          // road and arrives here first.
          on_thread_t on_zero(0);
        }
        int64_t allocated = coro_t::allocated_count();
        coro_t::spawn_now_dangerously([] {});
        EXPECT_EQ(allocated, coro_t::allocated_count());
        {
          on_thread_t on_zero(0);
          coro_t::spawn_now_dangerously([&] { EXPECT_EQ(allocated + 1, coro_t::allocated_count()); });
        }
      },
      2);
}

TEST(CoroutinesTest, TheFreeListKeepsTheLast64FinishedCoroutines) {
  run_in_thread_pool(
      [] {
        const int64_t base_allocated = coro_t::allocated_count();
        const int64_t base_active = coro_t::active_count();
        std::vector<coro_t *> waiting;
        for (int i = 0; i < 100; ++i) {
          coro_t::spawn_now_dangerously([&] {
            waiting.push_back(coro_t::self());
            coro_t::wait();
          });
        }
        EXPECT_EQ(base_allocated + 100, coro_t::allocated_count());
        EXPECT_EQ(base_active + 100, coro_t::active_count());
        for (coro_t *c : waiting) c->notify_sometime();
        coro_t::yield();
        EXPECT_EQ(base_active, coro_t::active_count());
        EXPECT_EQ(base_allocated + 64, coro_t::allocated_count());

        // The most recently finished one is handed out first, and 64 spawns construct nothing.
        coro_t *last = waiting.back();
        coro_t *reused = nullptr;
        coro_t::spawn_now_dangerously([&] { reused = coro_t::self(); });
        EXPECT_EQ(last, reused);
        std::vector<coro_t *> again;
        for (int i = 0; i < 65; ++i) {
          coro_t::spawn_now_dangerously([&] {
            again.push_back(coro_t::self());
            coro_t::wait();
          });
        }
        EXPECT_EQ(base_allocated + 65, coro_t::allocated_count());
        for (coro_t *c : again) c->notify_sometime();
        coro_t::yield();
      },
      1);
  // Stopping the threads deletes every free coroutine.
  EXPECT_EQ(0, coro_t::allocated_count());
  EXPECT_EQ(0, coro_t::active_count());
}

TEST(CoroutinesTest, SpawnedCoroutinesInheritTheSpawnersPriority) {
  run_in_thread_pool(
      [] {
        EXPECT_EQ(0, coro_t::self()->get_priority());
        int seen = -10;
        {
          with_priority_t raised(1);
          coro_t::spawn_now_dangerously([&] { seen = coro_t::self()->get_priority(); });
          EXPECT_EQ(1, seen);
        }
        EXPECT_EQ(0, coro_t::self()->get_priority());

        // Spawned from the loop (a plain message, outside every coroutine): the default priority.
        class spawner_t : public linux_thread_message_t {
         public:
          explicit spawner_t(int *seen) : seen_(seen) {}
          void on_thread_switch() override {
            coro_t::spawn_now_dangerously([this] { *seen_ = coro_t::self()->get_priority(); });
          }

         private:
          int *seen_;
        } spawner(&seen);
        call_later_on_this_thread(&spawner);
        coro_t::yield();
        EXPECT_EQ(0, seen);
      },
      1);
}

TEST(CoroutinesTest, LargeActionsAndStackSpace) {
  run_in_thread_pool(
      [] {
        // An action larger than the inline storage lives on the heap.
        char big[512] = {};
        big[511] = 7;
        int seen = 0;
        coro_t::spawn_now_dangerously([big, &seen] { seen = big[511]; });
        EXPECT_EQ(7, seen);

        EXPECT_TRUE(coro_t::has_free_stack_space(4096));
        EXPECT_FALSE(coro_t::has_free_stack_space(get_coro_stack_size()));
        // Recursion that stops when the stack runs low ends well before the guard page. The frame is read after the
        // call, so that the call is no tail call and every level takes stack.
        struct deep_t {
          static int recurse(int depth) {
            volatile char frame[1024];
            frame[0] = static_cast<char>(depth);
            if (!coro_t::has_free_stack_space(16384)) return depth;
            const int deepest = recurse(depth + 1);
            return deepest + frame[0] - frame[0];
          }
        };
        EXPECT_GT(deep_t::recurse(0), 10);
      },
      1);
}

TEST(CoroutinesTest, StackSpaceOutsideACoroutineEndsTheProcess) {
  EXPECT_TRUE(test_support::stops_with([] { coro_t::has_free_stack_space(1); },
                                       "Guarantee failed: [current_coro != nullptr] "));
}

TEST(CoroutinesTest, StackExtensionsCarryTheAccountAndCountTheirDepth) {
  run_in_thread_pool(
      [] {
        memory_account_t account(1000);
        EXPECT_EQ(nullptr, coro_t::current_account());
        {
          with_memory_account_t accounted(&account);
          EXPECT_EQ(&account, coro_t::current_account());
          std::vector<std::pair<memory_account_t *, uint32_t>> seen;
          const auto note = [&] { seen.emplace_back(coro_t::current_account(), coro_t::extension_depth()); };
          EXPECT_TRUE(coro_t::spawn_stack_extension_now(
              [&] {
                note();
                EXPECT_TRUE(coro_t::spawn_stack_extension_now(note, false));
                // Other spawns start work of their own.
                coro_t::spawn_now_dangerously(note);
              },
              false));
          EXPECT_EQ((std::vector<std::pair<memory_account_t *, uint32_t>>{{&account, 1}, {&account, 2}, {nullptr, 0}}),
                    seen);
          EXPECT_EQ(0u, coro_t::extension_depth());
        }
        EXPECT_EQ(nullptr, coro_t::current_account());
      },
      1);
}

#ifndef QM_SANITIZED
// The address space of the process in bytes.
size_t mapped_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 7, "VmSize:") == 0)
      return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

// Waits until every other thread of the process sleeps: a thread of the pool that has not yet run sets up its signal
// stack when it starts, and under a lowered address-space limit that would fail in place of what the test means.
void wait_until_other_threads_sleep() {
  DIR *tasks = opendir("/proc/self/task");
  ASSERT_NE(nullptr, tasks);
  const pid_t self = test_support::current_thread_id();
  while (dirent *entry = readdir(tasks)) {
    const pid_t thread = static_cast<pid_t>(atol(entry->d_name));
    if (thread > 0 && thread != self) {
      EXPECT_TRUE(test_support::wait_until_asleep(thread));
    }
  }
  closedir(tasks);
}

// Nests stack extensions until one is refused, and gives how deep it got.
size_t nest_until_refused(size_t depth) {
  size_t deepest = depth;
  if (!coro_t::spawn_stack_extension_now([&] { deepest = nest_until_refused(depth + 1); }, true)) {
    return depth;
  }
  return deepest;
}

// With no address space left for a stack, an extension that may be refused is refused, and the process goes on;
// one that may not stops it, as every other spawn does.
TEST(CoroutinesTest, ExtensionsThatMayBeRefusedAreRefusedWhenNoStackCanBeMapped) {
  const auto with_little_address_space = [](const std::function<void()> &body) {
    return test_support::run_in_child([&] {
      run_in_thread_pool(
          [&] {
            wait_until_other_threads_sleep();
            const rlimit limit = {mapped_bytes() + (size_t{4} << 20), RLIM_INFINITY};
            setrlimit(RLIMIT_AS, &limit);
            body();
          },
          1);
    });
  };
  test_support::child_result_t refused = with_little_address_space([] {
    const size_t depth = nest_until_refused(0);
    // The refusal is what is checked: the output and the shutdown after it get their address space back, since a
    // thread's first thread-local value with a destructor needs memory that the nesting may have left nobody.
    const rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_AS, &unlimited);
    printf("refused at %zu\n", depth);
  });
  EXPECT_TRUE(refused.exited && refused.exit_code == 0) << refused.err;
  EXPECT_EQ(0u, refused.out.rfind("refused at ", 0)) << refused.out;

  test_support::child_result_t stopped = with_little_address_space([] {
    std::function<void()> nest = [&] { coro_t::spawn_stack_extension_now(nest, false); };
    nest();
  });
  EXPECT_TRUE(stopped.crashed());
  EXPECT_NE(std::string::npos, stopped.err.find("could not allocate a coroutine stack")) << stopped.err;
}
#endif

}  // namespace coroutines_test
}  // namespace
