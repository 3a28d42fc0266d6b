// The blocking-thread pool: job order, where each half of a job runs (the owner's loop or that of the completions a
// job is handed with), which thread a job wakes, and destruction with jobs still queued or with completion posts
// still on their way to the owner's loop.

#include "runtime/blocker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"
#include "runtime/threading.hpp"
#include "support/thread_state.hpp"

namespace {
namespace blocker_pool_test {

// Records where and in which order its two halves ran.
class recording_job_t : public blocker_pool_t::job_t {
 public:
  recording_job_t(int id, std::vector<int> *run_order, std::vector<int> *done_order, int *outstanding,
                  coro_t *waiter)
      : id_(id), run_order_(run_order), done_order_(done_order), outstanding_(outstanding), waiter_(waiter) {}

  void run() override {
    run_in_blocker_thread = in_blocker_pool_thread();
    run_thread_id = get_thread_id();
    // Only one blocking thread runs these, so the shared log needs no lock.
    run_order_->push_back(id_);
  }
  void done() override {
    done_in_blocker_thread = in_blocker_pool_thread();
    done_thread_id = get_thread_id();
    done_order_->push_back(id_);
    if (--*outstanding_ == 0) waiter_->notify_sometime();
  }

  bool run_in_blocker_thread = false;
  bool done_in_blocker_thread = true;
  int run_thread_id = -2;
  int done_thread_id = -2;

 private:
  int id_;
  std::vector<int> *run_order_;
  std::vector<int> *done_order_;
  int *outstanding_;
  coro_t *waiter_;
};

TEST(BlockerPoolTest, OneThreadRunsJobsInOrderAndCompletesThemOnTheOwner) {
  run_in_thread_pool(
      [] {
        blocker_pool_t pool(1, &linux_thread_pool_t::get_thread()->queue);
        std::vector<int> run_order, done_order;
        int outstanding = 20;
        std::vector<std::unique_ptr<recording_job_t>> jobs;
        for (int i = 0; i < 20; ++i) {
          jobs.emplace_back(new recording_job_t(i, &run_order, &done_order, &outstanding, coro_t::self()));
          pool.do_job(jobs.back().get());
        }
        coro_t::wait();
        std::vector<int> expected;
        for (int i = 0; i < 20; ++i) expected.push_back(i);
        EXPECT_EQ(expected, done_order);
        for (const auto &job : jobs) {
          EXPECT_TRUE(job->run_in_blocker_thread);
          EXPECT_EQ(-1, job->run_thread_id);
          EXPECT_FALSE(job->done_in_blocker_thread);
          EXPECT_EQ(get_thread_id(), job->done_thread_id);
        }
        EXPECT_EQ(expected, run_order);
        // One completion post per job, most of which find nothing left to complete; they all precede this one,
        // so once it has run none is on its way to the pool any more.
        class resume_t : public linux_event_callback_t {
         public:
          explicit resume_t(coro_t *c) : coro_(c) {}
          void on_event(int) override { coro_->notify_sometime(); }

         private:
          coro_t *coro_;
        } resume(coro_t::self());
        linux_thread_pool_t::get_thread()->queue.post(&resume);
        coro_t::wait();
      },
      1);
}

TEST(BlockerPoolTest, JobsHandedWithCompletionsOfAnotherThreadCompleteThere) {
  run_in_thread_pool(
      [] {
        blocker_pool_t pool(1, &linux_thread_pool_t::get_thread()->queue);
        const threadnum_t home = get_thread_id();
        const threadnum_t other = home == 0 ? 1 : 0;
        std::vector<int> run_order, done_here, done_there;
        std::vector<std::unique_ptr<recording_job_t>> jobs;
        int outstanding_here = 3;
        for (int i = 0; i < 3; ++i) {
          jobs.emplace_back(new recording_job_t(i, &run_order, &done_here, &outstanding_here, coro_t::self()));
          pool.do_job(jobs.back().get());
        }
        coro_t::wait();
        {
          on_thread_t there(other);
          blocker_pool_t::completions_t completions(&linux_thread_pool_t::get_thread()->queue);
          int outstanding_there = 3;
          for (int i = 3; i < 6; ++i) {
            jobs.emplace_back(new recording_job_t(i, &run_order, &done_there, &outstanding_there, coro_t::self()));
            pool.do_job(jobs.back().get(), &completions);
          }
          coro_t::wait();
          // The completions go with their jobs done, before the pool does.
        }
        EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5}), run_order);
        EXPECT_EQ((std::vector<int>{0, 1, 2}), done_here);
        EXPECT_EQ((std::vector<int>{3, 4, 5}), done_there);
        for (size_t i = 0; i < jobs.size(); ++i) {
          EXPECT_TRUE(jobs[i]->run_in_blocker_thread);
          EXPECT_EQ(i < 3 ? home : other, jobs[i]->done_thread_id);
        }
      },
      2);
}

// A job that records the thread it ran on and, when given a count to reach, waits until that many jobs have
// arrived at once (for at most ten seconds, so that a thread that was never woken fails the test and hangs nothing).
class meeting_job_t : public blocker_pool_t::job_t {
 public:
  meeting_job_t(std::atomic<int> *arrived, int to_meet, int *outstanding, coro_t *waiter)
      : arrived_(arrived), to_meet_(to_meet), outstanding_(outstanding), waiter_(waiter) {}
  void run() override {
    ran_on = test_support::current_thread_id();
    arrived_->fetch_add(1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (arrived_->load() < to_meet_ && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    met = arrived_->load() >= to_meet_;
  }
  void done() override {
    if (--*outstanding_ == 0) waiter_->notify_sometime();
  }
  pid_t ran_on = 0;
  bool met = false;

 private:
  std::atomic<int> *arrived_;
  int to_meet_;
  int *outstanding_;
  coro_t *waiter_;
};

// Runs the jobs made by make_job in the pool at once and waits for their completions.
template <class make_t>
std::vector<std::unique_ptr<meeting_job_t>> run_together(blocker_pool_t *pool, int n, const make_t &make_job) {
  int outstanding = n;
  std::vector<std::unique_ptr<meeting_job_t>> jobs;
  for (int i = 0; i < n; ++i) jobs.push_back(make_job(&outstanding));
  for (const auto &job : jobs) pool->do_job(job.get());
  coro_t::wait();
  return jobs;
}

TEST(BlockerPoolTest, JobsWakeEveryIdleThreadAndThenTheOneIdleLast) {
  run_in_thread_pool(
      [] {
        constexpr int threads = 8;
        blocker_pool_t pool(threads, &linux_thread_pool_t::get_thread()->queue);
        // Jobs that can only finish once all of them run at once: each idle thread is woken by one of them.
        std::atomic<int> arrived{0};
        std::vector<std::unique_ptr<meeting_job_t>> together = run_together(&pool, threads, [&](int *outstanding) {
          return std::make_unique<meeting_job_t>(&arrived, threads, outstanding, coro_t::self());
        });
        std::set<pid_t> distinct;
        for (const auto &job : together) {
          EXPECT_TRUE(job->met);
          distinct.insert(job->ran_on);
        }
        EXPECT_EQ(static_cast<size_t>(threads), distinct.size());

        // One job at a time, each after the thread of the one before has gone idle again: the thread idle last
        // takes every one, where waking the one idle longest would go round all of them.
        std::map<pid_t, int> runs;
        for (int i = 0; i < 20; ++i) {
          std::atomic<int> alone{0};
          std::vector<std::unique_ptr<meeting_job_t>> one = run_together(&pool, 1, [&](int *outstanding) {
            return std::make_unique<meeting_job_t>(&alone, 1, outstanding, coro_t::self());
          });
          ++runs[one[0]->ran_on];
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        int most = 0;
        for (const auto &entry : runs) most = std::max(most, entry.second);
        EXPECT_GE(most, 18);
      },
      1);
}

// A loop's parent that stops it after the number of passes it is given.
class passes_parent_t : public linux_queue_parent_t {
 public:
  void pump() override { --passes_left; }
  bool should_shut_down() override { return passes_left <= 0; }
  int passes_left = 0;
};

// Posted after a pool has gone: one pass that handles it shows that nothing of the pool's came before it.
class sentinel_t : public linux_event_callback_t {
 public:
  void on_event(int) override { ran = true; }
  bool ran = false;
};

TEST(BlockerPoolTest, DestructionLetsTheRunningJobFinishAndDropsTheQueuedOnes) {
  class gated_job_t : public blocker_pool_t::job_t {
   public:
    void run() override {
      started = true;
      while (!gate.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ran = true;
    }
    void done() override { completed = true; }
    std::atomic<bool> gate{false}, started{false}, ran{false}, completed{false};
  };

  passes_parent_t parent;
  sentinel_t sentinel;
  iocp_event_queue_t queue(&parent);
  gated_job_t first, second, third;
  std::thread opener;
  const pid_t destroying_thread = test_support::current_thread_id();
  {
    blocker_pool_t pool(1, &queue);
    pool.do_job(&first);
    pool.do_job(&second);
    pool.do_job(&third);
    while (!first.started.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    second.gate = third.gate = true;
    // The first job finishes once the destruction below waits for it.
    opener = std::thread([&] {
      EXPECT_TRUE(test_support::wait_until_asleep(destroying_thread));
      first.gate = true;
    });
  }
  opener.join();
  EXPECT_TRUE(first.ran.load());
  EXPECT_FALSE(second.started.load());
  EXPECT_FALSE(third.started.load());
  // The running job's completion never reaches the pool: the first thing in the queue is what is posted now.
  queue.post(&sentinel);
  parent.passes_left = 1;
  queue.run();
  EXPECT_TRUE(sentinel.ran);
  EXPECT_FALSE(first.completed.load());
}

// Two jobs that finish before the owner's loop wakes leave two posts; the first wake-up completes both, and an owner
// that then destroys the pool must not have the second post reach it.
TEST(BlockerPoolTest, CompletionPostsLeftInTheQueueDieWithThePool) {
  class job_t : public blocker_pool_t::job_t {
   public:
    void run() override {
      started = true;
      started.notify_all();
    }
    void done() override { completed = true; }
    std::atomic<bool> started{false};
    bool completed = false;
  };
  passes_parent_t parent;
  sentinel_t sentinel;
  iocp_event_queue_t queue(&parent);
  job_t first, second, marker;
  auto pool = std::make_unique<blocker_pool_t>(1, &queue);
  pool->do_job(&first);
  pool->do_job(&second);
  pool->do_job(&marker);
  // The one thread posts each finished job before it takes the next: once the marker runs, both posts are queued.
  marker.started.wait(false);

  parent.passes_left = 1;
  queue.run();
  EXPECT_TRUE(first.completed);
  EXPECT_TRUE(second.completed);

  pool.reset();
  queue.post(&sentinel);
  parent.passes_left = 1;
  queue.run();
  EXPECT_TRUE(sentinel.ran);
}

}  // namespace blocker_pool_test
}  // namespace
