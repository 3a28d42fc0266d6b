// The pool disk manager: the blocking file operations and their results (short transfers, end of file, the real
// error numbers of failed calls, each failed call named in the log), the bound on actions handed to the blocking
// threads, and its argument checks.

#include "arch/io/disk/pool.hpp"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "arch/runtime/coroutines.hpp"
#include "arch/runtime/thread_pool.hpp"
#include "concurrency/queue/unlimited_fifo.hpp"
#include "support/child_process.hpp"
#include "support/expect_stop.hpp"
#include "support/temp_dir.hpp"

namespace {

// Drives the pool with real files and checks what each action reports. A test fills in actions,
// pushes them into the queue that the pool takes from, and sleeps until enough have come back
// through done_fun. The queue holds bare pointers, so the tests own the actions and must keep
// them, and their buffers, alive until they are done. Cases that log or stop the process run
// through the child process helpers, where the output or the message can be checked.
typedef unlimited_fifo_queue_t<pool_diskmgr_action_t *> action_queue_t;

// Runs actions through a pool with the given number of threads and waits until all are done.
class pool_runner_t {
 public:
  // The pool gets the address of source_, which is declared before pool_ and so is built earlier
  // and destroyed later. The callback is set before anything can be submitted.
  explicit pool_runner_t(int threads) : pool_(&linux_thread_pool_t::get_thread()->queue, &source_, threads) {
    pool_.done_fun = [this](pool_diskmgr_action_t *action) {
      done_order.push_back(action);
      // Waking happens at the exact count, and waiter_ is cleared first, so a sleeping coroutine
      // is notified once. No lock guards these members: the callback and the waiter have to run on
      // the same thread.
      if (waiter_ != nullptr && done_order.size() == expected_) {
        coro_t *waiter = waiter_;
        waiter_ = nullptr;
        waiter->notify_sometime();
      }
    };
  }

  void submit(pool_diskmgr_action_t *action) { source_.push(action); }
  size_t queued() const { return source_.size(); }

  // The count covers all actions since construction, not those since the last call. There is room
  // for one waiting coroutine only.
  void wait_for(size_t n) {
    if (done_order.size() >= n)
      return;
    // Both members must be set before the wait, since the callback reads them to decide whether to
    // wake anyone.
    expected_ = n;
    waiter_ = coro_t::self();
    coro_t::wait();
  }

  std::vector<pool_diskmgr_action_t *> done_order;

 private:
  action_queue_t source_;
  pool_diskmgr_t pool_;
  coro_t *waiter_ = nullptr;
  size_t expected_ = 0;
};

// A failed open is recorded as a test failure and -1 is returned. The mode counts only when the
// flags contain O_CREAT.
int open_or_die(const std::string &path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0) << path << ": " << strerror(errno);
  return fd;
}

TEST(PoolDiskmgrTest, ResultsOfTheFileOperations) {
  test_support::temp_dir_t dir;
  const std::string path = dir.path() + "/data";
  const std::string written_path = dir.path() + "/written";
  {
    std::ofstream out(path);
    out << std::string(1000, 'x');
  }
  run_in_thread_pool(
      [&] {
        // The actions run at the same time, so the one that changes a file has a file of its own.
        const int rw = open_or_die(path, O_RDWR);
        const int ro = open_or_die(path, O_RDONLY);
        const int written = open_or_die(written_path, O_RDWR | O_CREAT);
        // Linux fails each write to this device with ENOSPC, so no disk has to be filled.
        const int full = open_or_die("/dev/full", O_WRONLY);
        char buf[2048];
        const char payload[] = "0123456789";

        struct case_t {
          const char *what;
          std::unique_ptr<pool_diskmgr_action_t> action;
          int64_t expected;
        };
        std::vector<case_t> cases;
        // The vector may move its elements as it grows, but the action behind the unique_ptr stays
        // put, so the returned pointer remains valid.
        auto add = [&](const char *what, int64_t expected) -> pool_diskmgr_action_t * {
          cases.push_back(case_t{what, std::unique_ptr<pool_diskmgr_action_t>(new pool_diskmgr_action_t), expected});
          return cases.back().action.get();
        };
        // Arguments are descriptor, buffer, count and offset. The reads run at once, so each
        // nonempty one has its own part of buf: from 0, 500 and 1000.
        add("read inside the file", 500)->make_read(rw, buf, 500, 100);
        // 200 bytes come, then the end of file: the whole action fails.
        add("read across the end", -EINVAL)->make_read(rw, buf + 500, 400, 800);
        add("read behind the end", -EINVAL)->make_read(rw, buf + 1000, 10, 5000);
        add("write with syncs around it", 10)->make_write(written, payload, 10, 2000, true);
        add("write on a full device", -ENOSPC)->make_write(full, payload, 10, 0, false);
        add("write through a read-only descriptor", -EBADF)->make_write(ro, payload, 10, 0, false);
        add("resize through a read-only descriptor", -EINVAL)->make_resize(ro, 1000, 4096, false);
        add("empty read", 0)->make_read(rw, buf, 0, 0);

        pool_runner_t runner(4);
        for (case_t &c : cases) runner.submit(c.action.get());
        runner.wait_for(cases.size());
        for (case_t &c : cases) {
          EXPECT_EQ(c.expected, c.action->get_io_result()) << c.what;
          // Success means that the result equals the full count. The empty read therefore succeeds
          // with 0, and a negative result never does.
          EXPECT_EQ(c.expected == static_cast<int64_t>(c.action->get_count()), c.action->get_succeeded()) << c.what;
        }
        EXPECT_EQ(std::string(500, 'x'), std::string(buf, 500));

        // The file grew to hold the write; a resize then cuts it back.
        EXPECT_EQ(2010u, std::filesystem::file_size(written_path));
        pool_diskmgr_action_t shrink;
        shrink.make_resize(written, 2010, 1500, true);
        runner.submit(&shrink);
        // Eight actions are already counted, so waiting for one more means waiting for nine.
        runner.wait_for(cases.size() + 1);
        EXPECT_EQ(0, shrink.get_io_result());
        EXPECT_TRUE(shrink.get_succeeded());
        EXPECT_EQ(1500u, std::filesystem::file_size(written_path));
        ::close(written);
        ::close(rw);
        ::close(ro);
        ::close(full);
      },
      1);
}

TEST(PoolDiskmgrTest, AFailedCallIsLoggedUnderItsOwnName) {
  test_support::temp_dir_t dir;
  const std::string path = dir.path() + "/data";
  {
    std::ofstream out(path);
    out << std::string(100, 'z');
  }
  const int ro = open_or_die(path, O_RDONLY);
  const int wo = open_or_die(path, O_WRONLY);
  int pipe_ends[2];
  // fdatasync does not support pipes and fails with EINVAL, which gives the sync case its error.
  ASSERT_EQ(0, pipe2(pipe_ends, O_CLOEXEC));
  const char payload[] = "0123456789";
  char buf[16];
  struct case_t {
    const char *what;
    // A function rather than a finished action, because the action is created inside the child, on
    // the descriptors opened above.
    std::function<void(pool_diskmgr_action_t *)> make;
    const char *logged;
  };
  const case_t cases[] = {
      {"read through a write-only descriptor", [&](pool_diskmgr_action_t *a) { a->make_read(wo, buf, 10, 0); },
       "error: pread failed: Bad file descriptor\n"},
      {"write through a read-only descriptor",
       [&](pool_diskmgr_action_t *a) { a->make_write(ro, payload, 10, 0, false); },
       "error: pwrite failed: Bad file descriptor\n"},
      {"sync of a pipe", [&](pool_diskmgr_action_t *a) { a->make_write(pipe_ends[1], payload, 10, 0, true); },
       "warn: fdatasync failed: Invalid argument\n"},
      {"resize through a read-only descriptor", [&](pool_diskmgr_action_t *a) { a->make_resize(ro, 100, 4096, false); },
       "warn: ftruncate failed: Invalid argument\n"},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.what);
    test_support::child_result_t r = test_support::run_in_child([&] {
      run_in_thread_pool(
          [&] {
            pool_diskmgr_action_t action;
            c.make(&action);
            // Declared after the action, so the runner and its pool are gone before the action is.
            pool_runner_t runner(1);
            runner.submit(&action);
            runner.wait_for(1);
          },
          1);
    });
    EXPECT_TRUE(r.exited) << r.err;
    // Searched for, not compared whole, as the child may write other lines too. The expected text
    // includes the level: error for reads and writes, warn for syncs and resizes.
    EXPECT_NE(std::string::npos, r.err.find(c.logged)) << r.err;
  }
  for (int fd : {ro, wo, pipe_ends[0], pipe_ends[1]}) ::close(fd);
}

TEST(PoolDiskmgrTest, HandsAtMostTwiceItsThreadsToTheBlockingPool) {
  test_support::temp_dir_t dir;
  const std::string path = dir.path() + "/data";
  {
    std::ofstream out(path);
    out << std::string(4096, 'y');
  }
  run_in_thread_pool(
      [&] {
        const int fd = open_or_die(path, O_RDONLY);
        std::vector<char> bufs(5 * 512);
        std::vector<std::unique_ptr<pool_diskmgr_action_t>> actions;
        pool_runner_t runner(1);
        // With one thread the bound is two, so three of the five actions stay queued. The loop
        // does not wait, so no completion can free a slot before the count is checked.
        for (int i = 0; i < 5; ++i) {
          actions.emplace_back(new pool_diskmgr_action_t);
          actions.back()->make_read(fd, bufs.data() + 512 * i, 512, 512 * i);
          runner.submit(actions.back().get());
        }
        // Two taken at the first availability, the rest left with the source until slots come free.
        EXPECT_EQ(3u, runner.queued());
        runner.wait_for(5);
        EXPECT_EQ(0u, runner.queued());
        // With one thread the actions run, and come back, in the order taken.
        for (int i = 0; i < 5; ++i) EXPECT_EQ(actions[i].get(), runner.done_order[i]);
        ::close(fd);
      },
      1);
}

TEST(PoolDiskmgrTest, RefusesThreadCountsOutOfRange) {
  struct case_t {
    int threads;
    const char *message;
  };
  // Zero and negative counts fail the lower check, and a million fails the upper one.
  const case_t cases[] = {
      {0, "Guarantee failed: [max_concurrent_io_requests > 0] "},
      {-3, "Guarantee failed: [max_concurrent_io_requests > 0] "},
      {1000000, "Guarantee failed: [max_concurrent_io_requests < MAXIMUM_MAX_CONCURRENT_IO_REQUESTS] "},
  };
  for (const case_t &c : cases) {
    EXPECT_TRUE(test_support::stops_with(
        [&] {
          run_in_thread_pool(
              [&] {
                // Nothing is submitted: the constructor alone has to stop the process.
                action_queue_t source;
                pool_diskmgr_t pool(&linux_thread_pool_t::get_thread()->queue, &source, c.threads);
              },
              1);
        },
        c.message))
        << c.threads;
  }
}

}  // namespace
