// The pool disk manager: the blocking file operations and their results (short transfers, end of file, the real
// error numbers of failed calls, each failed call named in the log), the bound on actions handed to the blocking
// threads, and its argument checks.

#include "disk/pool.hpp"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdint.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/os/file_calls.hpp"
#include "core/concurrency/queue/unlimited_fifo.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"
#include "support/child_process.hpp"
#include "support/expect_stop.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace pool_test {

// Feeds disk actions to the pool through a queue and checks what each one reports, what it leaves
// in the file and what it logs. An action is filled in by one of its make functions, pushed into
// the source, run on a blocking thread, and handed back through the done function, which wakes the
// waiting coroutine. Actions, buffers and descriptors belong to the tests and must last until
// their action is done. To force short and interrupted writes, a scripted table of file calls is
// put under the pool for a while. Cases that log or stop the process run apart from the test
// itself.
typedef unlimited_fifo_queue_t<pool_diskmgr_action_t *> action_queue_t;

// Runs actions through a pool with the given number of threads and waits until all are done.
class pool_runner_t {
 public:
  // Has to be constructed on a thread of the thread pool, whose queue both inner pools are given.
  // The done function is set here, before any action can be submitted.
  explicit pool_runner_t(int threads)
      : blocking_threads_(threads, &linux_thread_pool_t::get_thread()->queue),
        pool_(&linux_thread_pool_t::get_thread()->queue, &source_, threads, &blocking_threads_) {
    pool_.done_fun = [this](pool_diskmgr_action_t *action) {
      done_order.push_back(action);
      // Compares for equality, so the wake-up comes at exactly the awaited count. The waiter is
      // cleared before it is notified, so later completions do not notify it again.
      if (waiter_ != nullptr && done_order.size() == expected_) {
        coro_t *waiter = waiter_;
        waiter_ = nullptr;
        waiter->notify_sometime();
      }
    };
  }

  // Takes no ownership: the action must live until it is done. The pool may take it from the queue
  // during the push, so it need not show up in queued() afterwards.
  void submit(pool_diskmgr_action_t *action) { source_.push(action); }
  size_t queued() const { return source_.size(); }

  // The number counts completions since the runner was made, not since the last wait. Counts
  // already reached return at once, because the done function would never meet them again. One
  // coroutine can wait at a time, as there is a single waiter field.
  void wait_for(size_t n) {
    if (done_order.size() >= n)
      return;
    expected_ = n;
    waiter_ = coro_t::self();
    coro_t::wait();
  }

  std::vector<pool_diskmgr_action_t *> done_order;

 private:
  // The pool holds pointers to the queue and the blocking threads, so it is declared after them:
  // built last and destroyed first.
  action_queue_t source_;
  blocker_pool_t blocking_threads_;
  pool_diskmgr_t pool_;
  coro_t *waiter_ = nullptr;
  size_t expected_ = 0;
};

// Records a test failure when the open fails and returns -1 to the caller instead of ending the
// process. The 0644 mode only has an effect when the flags create the file.
int open_or_die(const std::string &path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0) << path << ": " << strerror(errno);
  return fd;
}

TEST(PoolDiskmgrTest, ResultsOfTheFileOperations) {
  test_support::temp_dir_t dir;
  const std::string path = dir.path() + "/data";
  const std::string written_path = dir.path() + "/written";
  const std::string gathered_path = dir.path() + "/gathered";
  const std::string many_path = dir.path() + "/many";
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
        const int gathered = open_or_die(gathered_path, O_RDWR | O_CREAT);
        const int many = open_or_die(many_path, O_RDWR | O_CREAT);
        // More buffers than one gathered call takes, one byte each.
        std::string many_bytes;
        // The bytes are complete before any piece points at them, as appending may move the
        // string's storage.
        for (int i = 0; i < IOV_MAX + 3; ++i) many_bytes += static_cast<char>('a' + i % 26);
        std::vector<iovec> many_pieces;
        for (char &byte : many_bytes) many_pieces.push_back(iovec{&byte, 1});
        // Every write to this device fails with ENOSPC, which stands in for a disk that is full.
        const int full = open_or_die("/dev/full", O_WRONLY);
        // Each read that can move bytes gets its own part of this buffer, starting at 0, 500 and
        // 1000, because the actions run at the same time.
        char buf[2048];
        const char payload[] = "0123456789";
        auto pieces = [&] {
          // 3 + 0 + 10 bytes make 13: "012" followed by "0123456789". The empty piece with a null
          // pointer must be passed over without ending the write early.
          return std::vector<iovec>{{const_cast<char *>(payload), 3}, {nullptr, 0}, {const_cast<char *>(payload), 10}};
        };

        struct case_t {
          const char *what;
          std::unique_ptr<pool_diskmgr_action_t> action;
          // The number of bytes moved, or the negated errno of the failed call.
          int64_t expected;
        };
        std::vector<case_t> cases;
        // Each action sits behind a pointer of its own, so the address returned here stays valid
        // while the vector grows.
        auto add = [&](const char *what, int64_t expected) -> pool_diskmgr_action_t * {
          cases.push_back(case_t{what, std::unique_ptr<pool_diskmgr_action_t>(new pool_diskmgr_action_t), expected});
          return cases.back().action.get();
        };
        add("read inside the file", 500)->make_read(rw, buf, 500, 100);
        // 200 bytes come, then the end of file: the whole action fails.
        add("read across the end", -EINVAL)->make_read(rw, buf + 500, 400, 800);
        add("read behind the end", -EINVAL)->make_read(rw, buf + 1000, 10, 5000);
        // Writing 10 bytes at offset 2000 into an empty file leaves a hole before them and a
        // length of 2010, which is checked further down.
        add("write with syncs around it", 10)->make_write(written, payload, 10, 2000, true, true);
        add("write on a full device", -ENOSPC)->make_write(full, payload, 10, 0, false, false);
        add("write through a read-only descriptor", -EBADF)->make_write(ro, payload, 10, 0, false, false);
        // Linux refuses to truncate through a read-only descriptor with EINVAL, whereas a write
        // through the same descriptor gives EBADF.
        add("resize through a read-only descriptor", -EINVAL)->make_resize(ro, 1000, 4096, false);
        add("empty read", 0)->make_read(rw, buf, 0, 0);
        add("gathered write", 13)->make_writev(gathered, pieces(), 50);
        add("gathered write on a full device", -ENOSPC)->make_writev(full, pieces(), 0);
        add("gathered write through a read-only descriptor", -EBADF)->make_writev(ro, pieces(), 0);
        add("gathered write of nothing", 0)->make_writev(gathered, {}, 0);
        add("gathered write of more buffers than a call takes", IOV_MAX + 3)
            ->make_writev(many, std::move(many_pieces), 0);

        pool_runner_t runner(4);
        for (case_t &c : cases) runner.submit(c.action.get());
        runner.wait_for(cases.size());
        for (case_t &c : cases) {
          EXPECT_EQ(c.expected, c.action->get_io_result()) << c.what;
          // An action has succeeded only if its result equals its full count. That makes the empty
          // read, 0 of 0 bytes, a success.
          EXPECT_EQ(c.expected == static_cast<int64_t>(c.action->get_count()), c.action->get_succeeded()) << c.what;
        }
        EXPECT_EQ(std::string(500, 'x'), std::string(buf, 500));

        std::ifstream gathered_in(gathered_path);
        // The write began at offset 50 of an empty file, so 50 zero bytes come before the 13
        // written ones.
        std::string gathered_expected(63, '\0');
        gathered_expected.replace(50, 13, "0120123456789");
        EXPECT_EQ(gathered_expected,
                  std::string(std::istreambuf_iterator<char>(gathered_in), std::istreambuf_iterator<char>()));
        std::ifstream many_in(many_path);
        EXPECT_EQ(many_bytes, std::string(std::istreambuf_iterator<char>(many_in), std::istreambuf_iterator<char>()));

        // The file grew to hold the write; a resize then cuts it back.
        EXPECT_EQ(2010u, std::filesystem::file_size(written_path));
        pool_diskmgr_action_t shrink;
        shrink.make_resize(written, 2010, 1500, true);
        runner.submit(&shrink);
        // One more than before, since the runner goes on counting from the first batch.
        runner.wait_for(cases.size() + 1);
        EXPECT_EQ(0, shrink.get_io_result());
        EXPECT_TRUE(shrink.get_succeeded());
        EXPECT_EQ(1500u, std::filesystem::file_size(written_path));
        ::close(written);
        ::close(gathered);
        ::close(many);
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
  // The descriptors are opened before any child starts, and the cases use them from inside the
  // children.
  const int ro = open_or_die(path, O_RDONLY);
  const int wo = open_or_die(path, O_WRONLY);
  int pipe_ends[2];
  ASSERT_EQ(0, pipe2(pipe_ends, O_CLOEXEC));
  const char payload[] = "0123456789";
  char buf[16];
  struct case_t {
    const char *what;
    // A function rather than a finished action, so the action is built inside the child that runs
    // it.
    std::function<void(pool_diskmgr_action_t *)> make;
    const char *logged;
  };
  // The expected text includes the level: failed reads and writes are logged as errors, a failed
  // sync or resize as a warning. The pipe is there because fdatasync cannot sync one and answers
  // EINVAL.
  const case_t cases[] = {
      {"read through a write-only descriptor", [&](pool_diskmgr_action_t *a) { a->make_read(wo, buf, 10, 0); },
       "error: pread failed: Bad file descriptor\n"},
      {"write through a read-only descriptor",
       [&](pool_diskmgr_action_t *a) { a->make_write(ro, payload, 10, 0, false, false); },
       "error: pwrite failed: Bad file descriptor\n"},
      {"gathered write through a read-only descriptor",
       [&](pool_diskmgr_action_t *a) {
         a->make_writev(ro, {{const_cast<char *>(payload), 4}, {const_cast<char *>(payload), 6}}, 0);
       },
       "error: pwritev failed: Bad file descriptor\n"},
      {"sync of a pipe", [&](pool_diskmgr_action_t *a) { a->make_write(pipe_ends[1], payload, 10, 0, true, true); },
       "warn: fdatasync failed: Invalid argument\n"},
      {"resize through a read-only descriptor", [&](pool_diskmgr_action_t *a) { a->make_resize(ro, 100, 4096, false); },
       "warn: ftruncate failed: Invalid argument\n"},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.what);
    // Every case has its own child, so the captured output holds the log of that case alone.
    test_support::child_result_t r = test_support::run_in_child([&] {
      run_in_thread_pool(
          [&] {
            pool_diskmgr_action_t action;
            c.make(&action);
            pool_runner_t runner(1);
            runner.submit(&action);
            runner.wait_for(1);
          },
          1);
    });
    EXPECT_TRUE(r.exited) << r.err;
    // Looks for the line anywhere in the output, so other log lines around it do no harm.
    EXPECT_NE(std::string::npos, r.err.find(c.logged)) << r.err;
  }
  for (int fd : {ro, wo, pipe_ends[0], pipe_ends[1]}) ::close(fd);
}

// The plain Linux calls, except that the writes made through it follow a script: each write call takes the next
// step (fail with an error number, move at most so many bytes, or do the whole call), and every write call is
// recorded. Installed for its lifetime.
class scripted_writes_t {
 public:
  struct step_t {
    int error;  // 0: no failure
    // 0 makes a call that succeeds without moving anything.
    size_t at_most;
  };
  static constexpr step_t whole_call{0, SIZE_MAX};

  // Holds what the caller asked for, before the script shortens it, so bytes is the request and
  // not the amount moved.
  struct call_t {
    bool gathered;
    int64_t offset;
    size_t buffers;
    size_t bytes;
    bool operator==(const call_t &) const = default;
  };

  explicit scripted_writes_t(std::vector<step_t> steps) : steps_(std::move(steps)) {
    // The table takes plain function pointers, which cannot carry an object, so the replacements
    // find theirs through this static pointer. Only one instance can therefore exist at a time,
    // and the pointer is set before the table is installed.
    instance_ = this;
    // Starts from the real calls and replaces just the two write calls; everything else goes
    // straight through.
    table_ = linux_file_calls();
    table_.pwrite = [](int fd, const void *buf, size_t count, off_t offset) -> ssize_t {
      // A plain write is wrapped as a single buffer, so both kinds share one path and differ only
      // in the recorded flag.
      const iovec one{const_cast<void *>(buf), count};
      return instance_->write(false, fd, &one, 1, offset);
    };
    table_.pwritev = [](int fd, const iovec *iov, int iovcnt, off_t offset) -> ssize_t {
      return instance_->write(true, fd, iov, iovcnt, offset);
    };
    replaced_ = install_file_calls(&table_);
  }
  ~scripted_writes_t() {
    // The former table goes back first. Clearing the pointer before that would let a write reach
    // the replacements with no object behind them.
    install_file_calls(replaced_);
    instance_ = nullptr;
  }

  std::vector<call_t> calls() {
    // The calls are recorded on a blocking thread and read from another, hence the lock and the
    // returned copy.
    std::lock_guard<std::mutex> hold(mutex_);
    return calls_;
  }

 private:
  ssize_t write(bool gathered, int fd, const iovec *iov, int iovcnt, off_t offset) {
    // Works on a copy because the buffer list is the caller's, who still needs the true lengths to
    // continue after a short write.
    std::vector<iovec> cut(iov, iov + iovcnt);
    size_t bytes = 0;
    for (const iovec &piece : cut) bytes += piece.iov_len;
    step_t step = whole_call;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      calls_.push_back(call_t{gathered, offset, cut.size(), bytes});
      // The size already includes this call, so the first call takes step 0. Calls beyond the end
      // of the script are done whole.
      if (calls_.size() <= steps_.size())
        step = steps_[calls_.size() - 1];
    }
    // An injected failure writes nothing, as with a real call that is interrupted before it
    // starts.
    if (step.error != 0) {
      errno = step.error;
      return -1;
    }
    // What falls beyond at_most is left out.
    size_t room = step.at_most;
    // With at_most 700, buffers of 100, 3000 and 996 bytes are cut to 100, 600 and 0.
    for (iovec &piece : cut) {
      piece.iov_len = std::min(piece.iov_len, room);
      room -= piece.iov_len;
    }
    // Calls the system directly rather than through the installed table, which would lead back
    // here.
    return ::pwritev(fd, cut.data(), static_cast<int>(cut.size()), offset);
  }

  static scripted_writes_t *instance_;
  std::vector<step_t> steps_;
  file_calls_t table_;
  const file_calls_t *replaced_;
  std::mutex mutex_;
  std::vector<call_t> calls_;
};

scripted_writes_t *scripted_writes_t::instance_ = nullptr;

// A gathered write that is interrupted or moves only part of its bytes goes on with the rest from where it
// stopped, gathered while more than one buffer is left; one that stops moving bytes means a full disk.
TEST(PoolDiskmgrTest, ShortAndInterruptedGatheredWritesAreContinued) {
  typedef scripted_writes_t::call_t call_t;
  const scripted_writes_t::step_t whole = scripted_writes_t::whole_call;
  test_support::temp_dir_t dir;
  const std::string a(100, 'a'), b(3000, 'b'), c(996, 'c');
  struct case_t {
    const char *what;
    std::vector<scripted_writes_t::step_t> steps;
    int64_t expected;
    std::vector<call_t> calls;
  };
  // In the first row the interrupted call is repeated unchanged. Then 700 bytes move, all 100 of a
  // and 600 of b, so the next call starts at 8 + 700 = 708 with 2 buffers and 4096 - 700 = 3396
  // bytes. In the second row 3500 bytes end 400 into c, leaving one buffer of 596 at 3508, hence
  // the plain write. After a call that moves nothing or fails with EIO, no further call is
  // expected.
  const case_t cases[] = {
      {"interrupted, then short, then the rest",
       {{EINTR, 0}, {0, 700}, whole},
       4096,
       {{true, 8, 3, 4096}, {true, 8, 3, 4096}, {true, 708, 2, 3396}}},
      {"short into the last buffer: the rest is a plain write",
       {{0, 3500}, {EINTR, 0}, whole},
       4096,
       {{true, 8, 3, 4096}, {false, 3508, 1, 596}, {false, 3508, 1, 596}}},
      {"short twice within one buffer",
       {{0, 1}, {0, 1}, whole},
       4096,
       {{true, 8, 3, 4096}, {true, 9, 3, 4095}, {true, 10, 3, 4094}}},
      {"short, then nothing moves", {{0, 700}, {0, 0}}, -ENOSPC, {{true, 8, 3, 4096}, {true, 708, 2, 3396}}},
      {"short, then an error", {{0, 700}, {EIO, 0}}, -EIO, {{true, 8, 3, 4096}, {true, 708, 2, 3396}}},
  };
  for (const case_t &cs : cases) {
    SCOPED_TRACE(cs.what);
    const std::string path = dir.path() + "/data";
    // A fresh file for each row, so the 8 bytes before the write offset read as zeros and nothing
    // from the row before can pass for written data.
    std::filesystem::remove(path);
    std::vector<call_t> calls;
    run_in_thread_pool(
        [&] {
          const int fd = open_or_die(path, O_RDWR | O_CREAT);
          // Declared before the action and the runner, so the scripted calls stay installed until
          // the runner is gone.
          scripted_writes_t script(cs.steps);
          pool_diskmgr_action_t action;
          action.make_writev(fd,
                             {{const_cast<char *>(a.data()), a.size()},
                              {const_cast<char *>(b.data()), b.size()},
                              {const_cast<char *>(c.data()), c.size()}},
                             8);
          pool_runner_t runner(1);
          runner.submit(&action);
          runner.wait_for(1);
          EXPECT_EQ(cs.expected, action.get_io_result());
          // Copied out here because the script does not outlive this function, while the
          // comparison is made outside the pool.
          calls = script.calls();
          ::close(fd);
        },
        1);
    EXPECT_EQ(cs.calls, calls);
    // Rows that end in an error leave part of the data behind, so contents are compared only after
    // a complete write.
    if (cs.expected > 0) {
      std::ifstream in(path);
      EXPECT_EQ(std::string(8, '\0') + a + b + c,
                std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
  }
}

// One thread allows 2 actions at the blocking pool, so of 5 submitted actions 3 must stay in the
// queue.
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
        for (int i = 0; i < 5; ++i) {
          actions.emplace_back(new pool_diskmgr_action_t);
          // Action i reads bytes 512 * i up to 512 * (i + 1) into its own slice, so no two reads
          // share memory.
          actions.back()->make_read(fd, bufs.data() + 512 * i, 512, 512 * i);
          runner.submit(actions.back().get());
        }
        // Two taken at the first availability, the rest left with the source until slots come free.
        EXPECT_EQ(3u, runner.queued());
        // Each finished action frees a slot for one from the queue, so waiting for all 5 also
        // shows that the remaining 3 were fetched.
        runner.wait_for(5);
        EXPECT_EQ(0u, runner.queued());
        // With one thread the actions run, and come back, in the order taken.
        for (int i = 0; i < 5; ++i) EXPECT_EQ(actions[i].get(), runner.done_order[i]);
        ::close(fd);
      },
      1);
}

// Zero and negative counts fail the lower bound and a million fails the upper one. Each message
// names its condition, so a stop for another reason does not pass.
TEST(PoolDiskmgrTest, RefusesThreadCountsOutOfRange) {
  struct case_t {
    int threads;
    const char *message;
  };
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
                action_queue_t source;
                // This pool gets a valid count of 1, so only the count passed to the disk manager
                // can cause the stop.
                blocker_pool_t blocking_threads(1, &linux_thread_pool_t::get_thread()->queue);
                pool_diskmgr_t pool(&linux_thread_pool_t::get_thread()->queue, &source, c.threads, &blocking_threads);
              },
              1);
        },
        c.message))
        << c.threads;
  }
}

}  // namespace pool_test
}  // namespace
