// Non-blocking calls that wait for readiness: completion, calls that took everything, both directions,
// cancellation, errors, moved handles.

#include "io/event_watcher.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "core/concurrency/interruptor.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"

namespace {
namespace event_watcher_test {

// A connected pair of non-blocking stream sockets.
struct socket_pair_t {
  socket_pair_t() {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) abort();
  }
  ~socket_pair_t() {
    for (int fd : fds) {
      if (fd != -1) close(fd);
    }
  }
  void close_end(int i) {
    close(fds[i]);
    fds[i] = -1;
  }
  int fds[2];
};

// One recv into the buffer, as the call of an operation.
overlapped_operation_t::attempt_t reader(int fd, char *buf, size_t size, int *attempt_thread = nullptr) {
  return [=](size_t *bytes, int *error) {
    if (attempt_thread != nullptr) *attempt_thread = get_thread_id();
    ssize_t res = recv(fd, buf, size, 0);
    if (res < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    *bytes = res < 0 ? 0 : res;
    *error = res < 0 ? errno : 0;
    return true;
  };
}

overlapped_operation_t::attempt_t sender(int fd, const std::string &data) {
  return [=](size_t *bytes, int *error) {
    ssize_t res = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (res < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    *bytes = res < 0 ? 0 : res;
    *error = res < 0 ? errno : 0;
    return true;
  };
}

// Counts the error reports of a watcher.
class error_counter_t : public linux_event_callback_t {
 public:
  void on_event(int mask) override {
    ++calls;
    last_mask = mask;
  }
  int calls = 0;
  int last_mask = 0;
};

void write_all(int fd, const std::string &data) {
  if (write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) abort();
}

TEST(EventWatcherTest, ACallThatMustWaitCompletesWhenTheHandleIsReady) {
  run_in_thread_pool(
      [] {
        socket_pair_t sp;
        error_counter_t errors;
        event_watcher_t watcher(sp.fds[0], &errors);
        char buf[16];
        overlapped_operation_t op(&watcher);
        op.start(poll_event_in, reader(sp.fds[0], buf, sizeof(buf)));
        EXPECT_FALSE(op.has_result());
        coro_t::spawn_sometime([&] { write_all(sp.fds[1], "hello"); });
        op.wait_interruptible(nullptr);
        EXPECT_EQ(5u, op.bytes());
        EXPECT_EQ(0, op.error());
        EXPECT_EQ("hello", std::string(buf, 5));

        // Data already there: the result is in when start returns.
        write_all(sp.fds[1], "again");
        overlapped_operation_t op2(&watcher);
        op2.start(poll_event_in, reader(sp.fds[0], buf, sizeof(buf)));
        EXPECT_TRUE(op2.has_result());
        EXPECT_EQ(5u, op2.bytes());

        // The other end closes while a read waits: end of stream, 0 bytes and no error.
        overlapped_operation_t op3(&watcher);
        op3.start(poll_event_in, reader(sp.fds[0], buf, sizeof(buf)));
        coro_t::spawn_sometime([&] { sp.close_end(1); });
        op3.wait_interruptible(nullptr);
        EXPECT_EQ(0u, op3.bytes());
        EXPECT_EQ(0, op3.error());
        EXPECT_EQ(0, errors.calls);
      },
      1);
}

TEST(EventWatcherTest, ACallThatTookEverythingLeavesTheNextToTheReport) {
  run_in_thread_pool(
      [] {
        socket_pair_t sp;
        event_watcher_t watcher(sp.fds[0], nullptr);
        char buf[16];
        int attempts = 0;
        // A reader that counts its platform calls and says so when a read is short.
        auto noting_reader = [&](overlapped_operation_t *op) {
          return [&, op](size_t *bytes, int *error) {
            ++attempts;
            if (!reader(sp.fds[0], buf, sizeof(buf))(bytes, error)) return false;
            if (*bytes < sizeof(buf)) op->note_drained();
            return true;
          };
        };
        write_all(sp.fds[1], "ab");
        overlapped_operation_t first(&watcher);
        first.start(poll_event_in, noting_reader(&first));
        ASSERT_TRUE(first.has_result());
        EXPECT_EQ(2u, first.bytes());

        // Bytes sent after the short read are not tried for at once, but the report of them completes the call.
        write_all(sp.fds[1], "cd");
        attempts = 0;
        overlapped_operation_t second(&watcher);
        second.start(poll_event_in, noting_reader(&second));
        EXPECT_FALSE(second.has_result());
        EXPECT_EQ(0, attempts);
        second.wait_interruptible(nullptr);
        EXPECT_EQ(2u, second.bytes());
        EXPECT_EQ("cd", std::string(buf, 2));

        // A read that filled its buffer took only part: the rest is read at once, with no report between.
        write_all(sp.fds[1], std::string(sizeof(buf) + 3, 'x'));
        overlapped_operation_t third(&watcher);
        third.start(poll_event_in, noting_reader(&third));
        third.wait_interruptible(nullptr);
        EXPECT_EQ(sizeof(buf), third.bytes());
        overlapped_operation_t fourth(&watcher);
        fourth.start(poll_event_in, noting_reader(&fourth));
        EXPECT_TRUE(fourth.has_result());
        EXPECT_EQ(3u, fourth.bytes());

        // The peer's last bytes and its close come in one report: after the short read the end of the stream is
        // there at once, though no report will come for it.
        overlapped_operation_t fifth(&watcher);
        fifth.start(poll_event_in, noting_reader(&fifth));
        write_all(sp.fds[1], "ef");
        shutdown(sp.fds[1], SHUT_WR);
        fifth.wait_interruptible(nullptr);
        EXPECT_EQ(2u, fifth.bytes());
        overlapped_operation_t sixth(&watcher);
        sixth.start(poll_event_in, noting_reader(&sixth));
        const bool at_once = sixth.has_result();
        sixth.abort();
        EXPECT_TRUE(at_once);
        EXPECT_EQ(0u, sixth.bytes());
        EXPECT_EQ(0, sixth.error());
      },
      1);
}

TEST(EventWatcherTest, ReadsAndWritesWaitIndependently) {
  run_in_thread_pool(
      [] {
        socket_pair_t sp;
        event_watcher_t watcher(sp.fds[0], nullptr);
        // Fill the send buffer so that a write has to wait too.
        const std::string chunk(65536, 'x');
        while (send(sp.fds[0], chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
        }
        char buf[8];
        overlapped_operation_t read_op(&watcher), write_op(&watcher);
        read_op.start(poll_event_in, reader(sp.fds[0], buf, sizeof(buf)));
        write_op.start(poll_event_out, sender(sp.fds[0], "tail"));
        EXPECT_FALSE(read_op.has_result());
        EXPECT_FALSE(write_op.has_result());

        // The peer drains what was sent, which lets the write through; the read still waits.
        coro_t::spawn_sometime([&] {
          char sink[65536];
          while (read(sp.fds[1], sink, sizeof(sink)) > 0) {
          }
        });
        write_op.wait_interruptible(nullptr);
        EXPECT_EQ(4u, write_op.bytes());
        EXPECT_FALSE(read_op.has_result());

        coro_t::spawn_sometime([&] { write_all(sp.fds[1], "ping"); });
        read_op.wait_interruptible(nullptr);
        EXPECT_EQ(4u, read_op.bytes());
        EXPECT_EQ("ping", std::string(buf, 4));
      },
      1);
}

TEST(EventWatcherTest, InterruptionCancelsTheCallWithoutReportingAnError) {
  run_in_thread_pool(
      [] {
        socket_pair_t sp;
        error_counter_t errors;
        event_watcher_t watcher(sp.fds[0], &errors);
        char buf[8];
        {
          cond_t interruptor;
          overlapped_operation_t op(&watcher);
          op.start(poll_event_in, reader(sp.fds[0], buf, sizeof(buf)));
          coro_t::spawn_sometime([&] { interruptor.pulse(); });
          op.wait_interruptible(&interruptor);
          EXPECT_EQ(0u, op.bytes());
          EXPECT_EQ(ECANCELED, op.error());
        }
        EXPECT_EQ(0, errors.calls);

        // The throwing form.
        {
          cond_t interruptor;
          overlapped_operation_t op(&watcher);
          op.start(poll_event_in, reader(sp.fds[0], buf, sizeof(buf)));
          interruptor.pulse();
          EXPECT_THROW(op.wait_interruptible_or_throw(&interruptor), interrupted_exc_t);
          EXPECT_EQ(ECANCELED, op.error());
        }
        EXPECT_EQ(0, errors.calls);

        // A withdrawn call leaves nothing behind: data that arrives later waits for the next read.
        write_all(sp.fds[1], "late");
        overlapped_operation_t op(&watcher);
        op.start(poll_event_in, reader(sp.fds[0], buf, sizeof(buf)));
        EXPECT_TRUE(op.has_result());
        EXPECT_EQ(4u, op.bytes());
      },
      1);
}

TEST(EventWatcherTest, AFailedCallReportsItsErrno) {
  run_in_thread_pool(
      [] {
        socket_pair_t sp;
        error_counter_t errors;
        event_watcher_t watcher(sp.fds[0], &errors);
        sp.close_end(1);
        overlapped_operation_t op(&watcher);
        op.start(poll_event_out, sender(sp.fds[0], "nobody listens"));
        op.wait_interruptible(nullptr);
        EXPECT_EQ(EPIPE, op.error());
        EXPECT_EQ(1, errors.calls);
      },
      1);
}

TEST(EventWatcherTest, AHandleGivenToAnotherThreadIsServedThere) {
  run_in_thread_pool(
      [] {
        socket_pair_t sp;
        event_watcher_t *watcher = nullptr;
        {
          on_thread_t on_zero(0);
          watcher = new event_watcher_t(sp.fds[0], nullptr);
          watcher->set_owning_thread(-1);
        }
        {
          on_thread_t on_one(1);
          watcher->set_owning_thread(1);
          EXPECT_EQ(1, watcher->owning_thread());
          {
            char buf[8];
            int attempt_thread = -2;
            overlapped_operation_t op(watcher);
            op.start(poll_event_in, reader(sp.fds[0], buf, sizeof(buf), &attempt_thread));
            coro_t::spawn_sometime([&] { write_all(sp.fds[1], "moved"); });
            op.wait_interruptible(nullptr);
            EXPECT_EQ(5u, op.bytes());
            EXPECT_EQ(0, op.error());
            EXPECT_EQ(1, attempt_thread);
          }
          delete watcher;
        }
      },
      2);
}

}  // namespace event_watcher_test
}  // namespace
