// The whole disk stack: callbacks on the submitting thread, failures with their error numbers, what the two
// statistics stages count, the default failure handler, and the stacks of the threads of one service.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/concurrency/cond_var.hpp"
#include "disk/disk_io_service.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/runtime_utils.hpp"
#include "runtime/thread_pool.hpp"
#include "support/expect_stop.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace disk_manager_test {

// Records how and where the action ended, for a coroutine that waits for it.
class recording_cb_t : public linux_iocallback_t {
 public:
  void on_io_complete() override { finish(); }
  void on_io_failure(int errsv_, int64_t offset_, int64_t count_) override {
    failed = true;
    errsv = errsv_;
    offset = offset_;
    count = count_;
    finish();
  }
  void wait() { ended.wait_lazily_unordered(); }

  cond_t ended;
  bool failed = false;
  int thread = -2;
  int errsv = 0;
  int64_t offset = -1;
  int64_t count = -1;

 private:
  void finish() {
    thread = get_thread_id();
    ended.pulse();
  }
};

struct stack_fixture_t {
  explicit stack_fixture_t(const std::string &path) : service(BUFFERED_IO_MODE, 4) {
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    account = service.get_disk_manager()->create_account(1, -1);
  }
  ~stack_fixture_t() {
    delete account;
    ::close(fd);
  }

  // The "total" of one of the stack's duration samplers, as seen on this (the home) thread.
  double total(const char *sampler) {
    perfmon_collection_t *stats = service.get_stats();
    void *context = stats->begin_stats();
    stats->visit_stats(context);
    ql::datum_t value = stats->end_stats(context);
    return value.get_field(sampler).get_field("total").as_num();
  }

  disk_io_service_t service;
  int fd;
  lazy_disk_account_t *account;
};

void write_file(const std::string &path, const std::string &contents) {
  std::ofstream out(path);
  out << contents;
}

TEST(DiskManagerTest, CallbacksRunOnTheSubmittingThread) {
  test_support::temp_dir_t dir;
  write_file(dir.path() + "/data", std::string(8192, 'd'));
  run_in_thread_pool(
      [&] {
        stack_fixture_t f(dir.path() + "/data");
        const threadnum_t home = get_thread_id();
        for (threadnum_t thread = 0; thread < get_thread_count(); ++thread) {
          SCOPED_TRACE(thread);
          char buf[100];
          {
            on_thread_t there(thread);
            // The coroutine is on `thread` now: that is where the callback must wake it.
            recording_cb_t cb_there;
            f.service.get_disk_manager()->submit_read(f.fd, buf, sizeof(buf), 1000 * thread, f.account, &cb_there);
            cb_there.wait();
            EXPECT_FALSE(cb_there.failed);
            EXPECT_EQ(thread, cb_there.thread);
          }
          EXPECT_EQ(home, get_thread_id());
          EXPECT_EQ(std::string(sizeof(buf), 'd'), std::string(buf, sizeof(buf)));
        }
      },
      3);
}

TEST(DiskManagerTest, FailuresCarryTheErrorNumberOffsetAndCount) {
  test_support::temp_dir_t dir;
  write_file(dir.path() + "/data", std::string(1000, 'd'));
  run_in_thread_pool(
      [&] {
        stack_fixture_t f(dir.path() + "/data");
        char buf[10];
        {
          recording_cb_t cb;
          f.service.get_disk_manager()->submit_read(f.fd, buf, sizeof(buf), 5000, f.account, &cb);
          cb.wait();
          EXPECT_TRUE(cb.failed);
          EXPECT_EQ(EINVAL, cb.errsv);
          EXPECT_EQ(5000, cb.offset);
          EXPECT_EQ(10, cb.count);
        }
        {
          const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
          ASSERT_GE(full, 0);
          recording_cb_t cb;
          f.service.get_disk_manager()->submit_write(full, buf, sizeof(buf), 0, f.account, &cb, false, false);
          cb.wait();
          EXPECT_TRUE(cb.failed);
          EXPECT_EQ(ENOSPC, cb.errsv);
          // A gathered write fails as a whole, with its whole extent.
          recording_cb_t cb_gathered;
          f.service.get_disk_manager()->submit_writev(full, {{buf, 4}, {buf, 6}, {buf, 10}}, 4096, f.account,
                                                      &cb_gathered);
          cb_gathered.wait();
          EXPECT_TRUE(cb_gathered.failed);
          EXPECT_EQ(ENOSPC, cb_gathered.errsv);
          EXPECT_EQ(4096, cb_gathered.offset);
          EXPECT_EQ(20, cb_gathered.count);
          ::close(full);
        }
      },
      1);
}

TEST(DiskManagerTest, StatisticsStagesCountAtTheirDepths) {
  test_support::temp_dir_t dir;
  std::string contents;
  for (int i = 0; i < 4096; ++i) contents += static_cast<char>('a' + i % 26);
  write_file(dir.path() + "/data", contents);
  run_in_thread_pool(
      [&] {
        stack_fixture_t f(dir.path() + "/data");
        linux_disk_manager_t *manager = f.service.get_disk_manager();

        // Submitted on the home thread, so both enter the stack at once: the second waits behind the first and
        // is answered from its buffer.
        char first[512], second[512];
        recording_cb_t cb_first, cb_second;
        manager->submit_read(f.fd, first, sizeof(first), 1024, f.account, &cb_first);
        manager->submit_read(f.fd, second, sizeof(second), 1024, f.account, &cb_second);
        cb_first.wait();
        cb_second.wait();
        EXPECT_FALSE(cb_first.failed || cb_second.failed);
        EXPECT_EQ(contents.substr(1024, 512), std::string(second, sizeof(second)));

        recording_cb_t cb_resize;
        manager->submit_resize(f.fd, 4096, 10000, f.account, &cb_resize, true);
        cb_resize.wait();
        EXPECT_FALSE(cb_resize.failed);

        // A gathered write is one action however many buffers it has.
        char pieces[3][100] = {};
        recording_cb_t cb_gathered;
        manager->submit_writev(f.fd, {{pieces[0], 100}, {pieces[1], 100}, {pieces[2], 100}}, 5000, f.account,
                               &cb_gathered);
        cb_gathered.wait();
        EXPECT_FALSE(cb_gathered.failed);

        EXPECT_EQ(2, f.total("stack_read"));
        EXPECT_EQ(1, f.total("backend_read"));
        EXPECT_EQ(2, f.total("stack_write"));
        EXPECT_EQ(2, f.total("backend_write"));
      },
      1);
}

// Ends with the default failure handler of the action's callback.
void fail_with_default_handler(const std::string &path, int flags, int64_t offset, bool write) {
  run_in_thread_pool(
      [&] {
        class default_cb_t : public linux_iocallback_t {
         public:
          void on_io_complete() override {}
        } cb;
        disk_io_service_t service(BUFFERED_IO_MODE, 1);
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
        lazy_disk_account_t *account = service.get_disk_manager()->create_account(1, -1);
        char buf[10] = {};
        if (write) {
          service.get_disk_manager()->submit_write(fd, buf, sizeof(buf), offset, account, &cb, false, false);
        } else {
          service.get_disk_manager()->submit_read(fd, buf, sizeof(buf), offset, account, &cb);
        }
        coro_t::wait();
      },
      1);
}

TEST(DiskManagerTest, DefaultFailureHandlerEndsTheProcess) {
  test_support::temp_dir_t dir;
  write_file(dir.path() + "/data", std::string(1000, 'd'));

  EXPECT_TRUE(test_support::exits_with([] { fail_with_default_handler("/dev/full", O_WRONLY, 0, true); }, 1,
                                       "Ran out of disk space. (offset = 0, count = 10)"));

  EXPECT_TRUE(test_support::stops_with([&] { fail_with_default_handler(dir.path() + "/data", O_RDONLY, 5000, false); },
                                       "I/O operation failed. (Invalid argument) (offset = 5000, count = 10)"));
}

// Accounts given up on another thread reach the stack's thread before the stack is gone, and leave no message
// behind when the pool stops right after (the pool stops the process on a message left in a queue).
TEST(DiskManagerTest, AccountsGivenUpElsewhereAreDeletedBeforeTheStackGoes) {
  for (int round = 0; round < 50; ++round) {
    run_in_thread_pool(
        [] {
          auto service = std::make_unique<disk_io_service_t>(BUFFERED_IO_MODE, 2);
          linux_disk_manager_t *manager = service->get_disk_manager();
          std::atomic<int> given_up{0};
          for (int i = 0; i < 8; ++i) {
            lazy_disk_account_t *account = manager->create_account(1, -1);
            // Given up on another thread while this one goes straight on to destroy the stack.
            do_on_thread(1 + i % 2, [manager, account, &given_up] {
              manager->destroy_account(account);
              given_up.fetch_add(1);
            });
          }
          while (given_up.load() != 8) {
            coro_t::yield();
          }
          service.reset();
        },
        2);
  }
}

TEST(DiskManagerTest, EachThreadHasAStackOfItsOwnOnTheServicesBlockingThreads) {
  test_support::temp_dir_t dir;
  write_file(dir.path() + "/data", std::string(8192, 'd'));
  run_in_thread_pool(
      [&] {
        // One blocking thread for all the stacks: actions of every thread get done through it.
        auto service = std::make_unique<disk_io_service_t>(BUFFERED_IO_MODE, 1);
        const int fd = ::open((dir.path() + "/data").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(service->get_disk_manager(), service->disk_manager_of_this_thread());
        std::vector<linux_disk_manager_t *> stacks;
        for (threadnum_t thread = 0; thread < get_thread_count(); ++thread) {
          SCOPED_TRACE(thread);
          on_thread_t there(thread);
          linux_disk_manager_t *stack = service->disk_manager_of_this_thread();
          EXPECT_EQ(thread, stack->home_thread());
          EXPECT_EQ(stack, service->disk_manager_of_this_thread());
          stacks.push_back(stack);
          lazy_disk_account_t *account = stack->create_account(1, -1);
          const std::string mine(100, static_cast<char>('a' + thread));
          recording_cb_t written;
          stack->submit_write(fd, mine.data(), mine.size(), 1000 * thread, account, &written, false, false);
          written.wait();
          char buf[100];
          recording_cb_t read;
          stack->submit_read(fd, buf, sizeof(buf), 1000 * thread, account, &read);
          read.wait();
          EXPECT_FALSE(written.failed || read.failed);
          EXPECT_EQ(thread, read.thread);
          EXPECT_EQ(mine, std::string(buf, sizeof(buf)));
          stack->destroy_account(account);
        }
        const std::set<linux_disk_manager_t *> distinct(stacks.begin(), stacks.end());
        EXPECT_EQ(static_cast<size_t>(get_thread_count()), distinct.size());
        // The other threads' stacks go on their own threads.
        service.reset();
        ::close(fd);
      },
      3);
}

}  // namespace disk_manager_test
}  // namespace
