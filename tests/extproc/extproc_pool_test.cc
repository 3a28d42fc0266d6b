// Jobs on real worker processes (this test executable started as its own worker): reuse of one process, a fresh one
// after a kill, the resynchronisation's time limit, interruptions, broken workers, the pool's order of waiters and
// its shutdown, a worker taken back for another user, the retirement rule, what a worker writes in the log, its
// data limit, and that every process that was started is reaped.

#include "extproc/extproc_pool.hpp"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/archive/archive.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/timing.hpp"
#include "extproc/extproc_job.hpp"
#include "extproc/extproc_spawner.hpp"
#include "extproc/extproc_worker_exc.hpp"
#include "extproc/test_routines.hpp"
#include "runtime/thread_pool.hpp"
#include "support/captured_log.hpp"
#include "support/little_endian.hpp"
#include "support/thread_state.hpp"

namespace {
namespace extproc_pool_test {

// Sleeps without an interruptor.
void nap(int64_t ms) {
  cond_t never;
  sleep_interruptible(ms, &never);
}

using test_support::routine_id;

// The worker's answer to the pid routine.
pid_t job_pid(extproc_job_t *job) {
  unsigned char b[4];
  EXPECT_EQ(4, force_read(job->read_stream(), b, 4));
  return static_cast<pid_t>(b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24);
}

pid_t pid_of_a_job(extproc_pool_t *pool) {
  extproc_job_t job(pool, routine_id(test_support::pid_routine), nullptr);
  const pid_t pid = job_pid(&job);
  EXPECT_EQ(pid, job.worker_pid());
  return pid;
}

// A process of ours that has ended and was reaped is gone: waiting for it says it is no child.
bool reaped(pid_t pid) {
  errno = 0;
  return waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// A child that has ended and waits to be reaped.
bool ended(pid_t pid) { return test_support::process_state(pid) == 'Z'; }

bool has_line(const test_support::captured_log_t &log, const std::string &text) {
  for (const auto &line : log.lines)
    if (line.second.find(text) != std::string::npos)
      return true;
  return false;
}

// Jobs that expect their worker back wait this long for its resynchronisation, so that a loaded machine does not
// turn a slow answer into a new process.
constexpr int64_t patient_resync_ms = 10000;

const char *const resync_failure = "worker process failed to resynchronize with main process";

TEST(ExtprocPool, OneUserKeepsOneProcessAndEveryProcessIsReaped) {
  std::vector<pid_t> pids;
  run_in_thread_pool(
      [&] {
        extproc_pool_t pool(get_thread_count(), patient_resync_ms);
        for (int i = 0; i < 3; ++i)
          pids.push_back(pid_of_a_job(&pool));
        // An echo of something larger than the socket buffers goes both ways.
        extproc_job_t job(&pool, routine_id(test_support::echo_routine), nullptr);
        const std::string body(1 << 20, 'e');
        std::string request = test_support::le32(body.size());
        request.append(body);
        ASSERT_EQ(static_cast<int64_t>(request.size()), job.write_stream()->write(request.data(), request.size()));
        std::string reply(body.size(), '\0');
        EXPECT_EQ(static_cast<int64_t>(body.size()), force_read(job.read_stream(), reply.data(), reply.size()));
        EXPECT_EQ(body, reply);
        EXPECT_EQ(pids[0], job.worker_pid());
      },
      2);
  EXPECT_EQ(pids[0], pids[1]);
  EXPECT_EQ(pids[0], pids[2]);
  EXPECT_TRUE(reaped(pids[0]));
}

TEST(ExtprocPool, AKilledWorkerIsReplacedAndLeavesNoZombie) {
  run_in_thread_pool(
      [] {
        extproc_pool_t pool(1, patient_resync_ms);
        struct case_t {
          const char *name;
          // What happens in the job to the worker with that pid.
          std::function<void(extproc_job_t *, pid_t)> during;
          bool logged;
        } cases[] = {
            {"flagged as broken", [](extproc_job_t *job, pid_t) { job->set_worker_broken(); }, false},
            {"dies during the job",
             [](extproc_job_t *job, pid_t pid) {
               kill(pid, SIGKILL);
               char c;
               EXPECT_EQ(0, job->read_stream()->read(&c, 1));
             },
             true},
        };
        for (const case_t &c : cases) {
          SCOPED_TRACE(c.name);
          test_support::captured_log_t log;
          pid_t pid;
          {
            extproc_job_t job(&pool, routine_id(test_support::pid_routine), nullptr);
            pid = job_pid(&job);
            c.during(&job, pid);
          }
          EXPECT_TRUE(reaped(pid));
          EXPECT_EQ(c.logged, has_line(log, resync_failure));
          EXPECT_NE(pid, pid_of_a_job(&pool));
        }
      },
      1);
}

TEST(ExtprocPool, AnIdleWorkerThatDiedIsReplacedAtTheNextJob) {
  run_in_thread_pool(
      [] {
        extproc_pool_t pool(1, patient_resync_ms);
        const pid_t before = pid_of_a_job(&pool);
        kill(before, SIGKILL);
        for (int i = 0; i < 500 && !ended(before); ++i)
          nap(10);
        ASSERT_TRUE(ended(before));
        // The next job does not fail on the dead worker: it gets a new one, and the dead one is reaped.
        EXPECT_NE(before, pid_of_a_job(&pool));
        EXPECT_TRUE(reaped(before));
      },
      1);
}

TEST(ExtprocPool, ALateResynchronisationKillsTheWorker) {
  run_in_thread_pool(
      [] {
        extproc_pool_t pool(1);
        const pid_t before = pid_of_a_job(&pool);
        test_support::captured_log_t log;
        {
          extproc_job_t job(&pool, routine_id(test_support::slow_routine), nullptr);
          char c;
          EXPECT_EQ(1, force_read(job.read_stream(), &c, 1));
        }
        EXPECT_TRUE(has_line(log, resync_failure));
        EXPECT_TRUE(reaped(before));
        EXPECT_NE(before, pid_of_a_job(&pool));
      },
      1);
}

TEST(ExtprocPool, AnInterruptedJobKillsItsBusyWorkerQuietly) {
  run_in_thread_pool(
      [] {
        extproc_pool_t pool(1, patient_resync_ms);
        test_support::captured_log_t log;
        cond_t interruptor;
        pid_t pid;
        {
          extproc_job_t job(&pool, routine_id(test_support::hang_routine), &interruptor);
          pid = job.worker_pid();
          char c;
          EXPECT_EQ(1, force_read(job.read_stream(), &c, 1));
          coro_t::spawn_sometime([&] { interruptor.pulse(); });
          EXPECT_THROW(force_read(job.read_stream(), &c, 1), interrupted_exc_t);
        }
        EXPECT_TRUE(reaped(pid));
        EXPECT_FALSE(has_line(log, resync_failure));
        EXPECT_NE(pid, pid_of_a_job(&pool));
      },
      1);
}

TEST(ExtprocPool, ASixthJobOnFiveThreadsWaitsAndWaitersAreServedInOrder) {
  run_in_thread_pool(
      [] {
        ASSERT_EQ(5, get_thread_count());
        extproc_pool_t pool(get_thread_count(), patient_resync_ms);
        std::vector<std::unique_ptr<extproc_job_t>> held;
        std::set<pid_t> pids;
        for (int i = 0; i < 5; ++i) {
          held.push_back(std::make_unique<extproc_job_t>(&pool, routine_id(test_support::pid_routine), nullptr));
          pids.insert(job_pid(held.back().get()));
        }
        EXPECT_EQ(5u, pids.size());

        // Three more jobs on other threads wait, one after another.
        std::vector<int> served;
        cond_t all_served;
        for (int i = 0; i < 3; ++i) {
          coro_t::spawn_sometime([&, i] {
            on_thread_t thread(static_cast<threadnum_t>(i + 1));
            nap(30 * (i + 1));
            extproc_job_t job(&pool, routine_id(test_support::pid_routine), nullptr);
            served.push_back(i);
            pids.insert(job_pid(&job));
            if (served.size() == 3)
              all_served.pulse();
          });
        }
        nap(200);
        EXPECT_TRUE(served.empty());
        // The last worker given back is the first handed out.
        const pid_t last = held.back()->worker_pid();
        held.pop_back();
        all_served.wait_lazily_unordered();
        EXPECT_EQ(std::vector<int>({0, 1, 2}), served);
        EXPECT_EQ(5u, pids.size());
        EXPECT_EQ(last, pid_of_a_job(&pool));
        held.clear();
      },
      4);
}

TEST(ExtprocPool, WaitingForAWorkerEndsWithTheCallerOrThePool) {
  run_in_thread_pool(
      [] {
        // The caller's interruptor.
        {
          extproc_pool_t pool(1, patient_resync_ms);
          auto held = std::make_unique<extproc_job_t>(&pool, routine_id(test_support::pid_routine), nullptr);
          const pid_t pid = job_pid(held.get());
          cond_t interruptor;
          coro_t::spawn_sometime([&] { interruptor.pulse(); });
          EXPECT_THROW(extproc_job_t(&pool, routine_id(test_support::pid_routine), &interruptor),
                       interrupted_exc_t);
          held.reset();
          EXPECT_EQ(pid, pid_of_a_job(&pool));
        }
        // The pool goes while a job waits.
        auto pool = std::make_unique<extproc_pool_t>(1, patient_resync_ms);
        auto held = std::make_unique<extproc_job_t>(pool.get(), routine_id(test_support::pid_routine), nullptr);
        job_pid(held.get());
        bool interrupted = false;
        cond_t waiter_ended;
        coro_t::spawn_sometime([&] {
          on_thread_t thread(1);
          try {
            extproc_job_t job(pool.get(), routine_id(test_support::pid_routine), nullptr);
          } catch (const interrupted_exc_t &) {
            interrupted = true;
          }
          waiter_ended.pulse();
        });
        nap(50);
        coro_t::spawn_sometime([&] {
          waiter_ended.wait_lazily_unordered();
          held.reset();
        });
        pool.reset();
        EXPECT_TRUE(interrupted);
      },
      1);
}

// The pool's destruction waits for the jobs that hold workers, and the retirement timer still rings meanwhile; a
// ring then has no pump to notify and does nothing.
TEST(ExtprocPool, ARingWhileThePoolWaitsForAHeldWorkerOnItsWayOutDoesNothing) {
  run_in_thread_pool(
      [] {
        auto pool = std::make_unique<extproc_pool_t>(1, patient_resync_ms);
        auto held = std::make_unique<extproc_job_t>(pool.get(), routine_id(test_support::pid_routine), nullptr);
        job_pid(held.get());
        coro_t::spawn_sometime([&] {
          nap(extproc_pool_t::retirement_period_ms + 500);
          held.reset();
        });
        pool.reset();
        EXPECT_EQ(nullptr, held);
      },
      1);
}

TEST(ExtprocPool, RetirementKillsAtMostOneIdleProcessPerRunWhenTheDispatchCountFell) {
  struct case_t {
    int32_t previous, current, retired;
  } cases[] = {{0, 0, 0}, {3, 3, 0}, {4, 3, 0}, {5, 3, 1}, {6, 3, 1}, {3, 6, 0}, {-2, -5, 1}, {-1, -5, 2}};
  for (const case_t &c : cases)
    EXPECT_EQ(c.retired, extproc_pool_t::workers_to_retire(c.previous, c.current)) << c.previous << " " << c.current;

  run_in_thread_pool(
      [] {
        extproc_pool_t pool(1, patient_resync_ms);
        const pid_t pid = pid_of_a_job(&pool);
        // The count reads the same as before: nothing is killed.
        cond_t never;
        pool.retire_idle_workers(&never);
        EXPECT_EQ(pid, pid_of_a_job(&pool));
      },
      1);
}

TEST(ExtprocPool, AReclaimableJobGivesItsWorkerToAUserWhoHasNone) {
  run_in_thread_pool(
      [] {
        extproc_pool_t pool(2, patient_resync_ms);
        for (const bool in_exchange : {false, true}) {
          SCOPED_TRACE(in_exchange ? "in an exchange" : "between exchanges");
          // A generous bound on the waits, so that a worker never taken back fails the test instead of stopping it.
          signal_timer_t patience;
          patience.start(60000);
          // a holds both workers; the newer job is reclaimable.
          extproc_job_t first(&pool, routine_id(test_support::pid_routine), nullptr, "a");
          const pid_t first_pid = job_pid(&first);
          extproc_job_t held(&pool, routine_id(test_support::hang_routine), &patience, "a",
                             extproc_reclaim_t::for_fairness);
          const pid_t held_pid = held.worker_pid();
          char c;
          ASSERT_EQ(1, force_read(held.read_stream(), &c, 1));
          bool interrupted = false;
          cond_t exchange_ended;
          if (in_exchange) {
            coro_t::spawn_now_dangerously([&] {
              extproc_job_t::exchange_t exchange(&held);
              try {
                force_read(held.read_stream(), &c, 1);
              } catch (const interrupted_exc_t &) {
                interrupted = true;
              }
              exchange_ended.pulse();
            });
          } else {
            exchange_ended.pulse();
          }
          // b holds no worker and waits: a's is taken back and killed, and b's job gets a new process.
          try {
            extproc_job_t other(&pool, routine_id(test_support::pid_routine), &patience, "b");
            EXPECT_NE(held_pid, job_pid(&other));
            EXPECT_TRUE(reaped(held_pid));
          } catch (const interrupted_exc_t &) {
            ADD_FAILURE() << "b got no worker";
          }
          exchange_ended.wait_lazily_unordered();
          EXPECT_EQ(in_exchange, interrupted);
          EXPECT_TRUE(held.reclaimed());
          EXPECT_EQ(0, held.worker_pid());
          EXPECT_EQ(-1, held.read_stream()->read(&c, 1));
          EXPECT_EQ(-1, held.write_stream()->write("x", 1));
          EXPECT_EQ(first_pid, first.worker_pid());
        }
      },
      1);
}

TEST(ExtprocPool, WhatAWorkerWritesIsLoggedMarkedAsItsOwn) {
  run_in_thread_pool(
      [] {
        extproc_pool_t pool(1, patient_resync_ms);
        test_support::captured_log_t log;
        pid_t pid;
        {
          extproc_job_t job(&pool, routine_id(test_support::crash_routine), nullptr);
          pid = job.worker_pid();
          char c;
          ASSERT_EQ(1, force_read(job.read_stream(), &c, 1));
          EXPECT_EQ(0, job.read_stream()->read(&c, 1));
          job.set_worker_broken();
        }
        // Once the job has ended the worker is reaped and all it wrote is in the log, every line marked, at the level
        // that stays off the server's console.
        const std::string mark = "worker process " + std::to_string(pid) + ": ";
        std::vector<std::string> report;
        for (const auto &line : log.lines) {
          // The worker has no log file of its own, and that is no failure.
          EXPECT_EQ(std::string::npos, line.second.find("may not have been written")) << line.second;
          if (line.second.find("Exiting.") != std::string::npos ||
              line.second.find("Guarantee failed") != std::string::npos) {
            EXPECT_EQ(0u, line.second.find(mark)) << line.second;
            EXPECT_EQ(log_level_info, line.first) << line.second;
            report.push_back(line.second);
          }
        }
        ASSERT_EQ(2u, report.size());
        EXPECT_NE(std::string::npos, report[0].find("Guarantee failed: [out == nullptr] the test worker crashes"));
        EXPECT_NE(std::string::npos, report[1].find("Exiting."));
      },
      1);
}

TEST(ExtprocPool, AWorkersDataIsLimited) {
#ifdef QM_SANITIZED
  GTEST_SKIP() << "a sanitizer build leaves a worker's data unbounded";
#endif
  run_in_thread_pool(
      [] {
        extproc_pool_t pool(1, patient_resync_ms);
        const pid_t pid = pid_of_a_job(&pool);
        std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
        std::string line;
        std::string data_limit;
        while (std::getline(limits, line))
          if (line.rfind("Max data size", 0) == 0)
            data_limit = line;
        std::istringstream fields(data_limit.substr(strlen("Max data size")));
        std::string soft, hard;
        fields >> soft >> hard;
        EXPECT_EQ(std::to_string(extproc_worker_data_limit_bytes), soft) << data_limit;
        EXPECT_EQ(std::to_string(extproc_worker_data_limit_bytes), hard) << data_limit;
      },
      1);
}

}  // namespace extproc_pool_test
}  // namespace
