// The worker channel: messages both ways between the waiting end and the blocking end, the other end's close read
// as the end of the stream, a closed channel refusing writes, an interrupted wait, and the failed calls named in the
// log.

#include "io/socket_stream.hpp"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

#include "base/archive/stl_types.hpp"
#include "core/concurrency/interruptor.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"
#include "support/child_process.hpp"

namespace {
namespace socket_stream_test {

constexpr cluster_version_t W = cluster_version_t::CLUSTER;

TEST(SocketStream, CarriesMessagesBetweenTheEnds) {
  run_in_thread_pool(
      [] {
        scoped_fd_t server_end, worker_end;
        make_socket_pipe(&server_end, &worker_end);
        event_watcher_t watcher(server_end.get(), nullptr);
        socket_stream_t server(server_end.get(), &watcher);

        // The worker side blocks: it runs on a plain thread, echoing one message with a suffix.
        std::thread worker([fd = worker_end.get()] {
          socket_stream_t stream(fd, nullptr);
          std::string request;
          if (deserialize<W>(&stream, &request) != archive_result_t::SUCCESS)
            return;
          write_message_t wm;
          serialize<W>(&wm, request + " done");
          send_write_message(&stream, &wm);
        });

        // Larger than the socket buffers, so that both ends have to wait for each other.
        const std::string request(1 << 21, 'w');
        write_message_t wm;
        serialize<W>(&wm, request);
        ASSERT_EQ(0, send_write_message(&server, &wm));
        std::string reply;
        ASSERT_EQ(archive_result_t::SUCCESS, deserialize<W>(&server, &reply));
        EXPECT_EQ(request + " done", reply);
        worker.join();

        // The worker's end goes away: reads see the end, writes fail.
        worker_end.reset();
        char c;
        EXPECT_EQ(0, server.read(&c, 1));
        errno = 0;
        EXPECT_EQ(-1, server.write("x", 1));
        EXPECT_EQ(EIO, errno);
      },
      1);
}

TEST(SocketStream, AnInterruptorEndsAWait) {
  run_in_thread_pool(
      [] {
        scoped_fd_t server_end, worker_end;
        make_socket_pipe(&server_end, &worker_end);
        event_watcher_t watcher(server_end.get(), nullptr);
        socket_stream_t server(server_end.get(), &watcher);
        cond_t interruptor;
        server.set_interruptor(&interruptor);
        coro_t::spawn_sometime([&] { interruptor.pulse(); });
        char c;
        EXPECT_THROW(server.read(&c, 1), interrupted_exc_t);

        // Nothing was lost: the next read without interruptor gets the byte.
        server.set_interruptor(nullptr);
        socket_stream_t worker(worker_end.get(), nullptr);
        EXPECT_EQ(1, worker.write("k", 1));
        EXPECT_EQ(1, server.read(&c, 1));
        EXPECT_EQ('k', c);
      },
      1);
}

// Each direction's failure is logged under the socket call that failed: a stream over a pipe is no socket to
// either call.
TEST(SocketStream, AFailedCallIsLoggedUnderItsOwnName) {
  int pipe_ends[2];
  ASSERT_EQ(0, pipe2(pipe_ends, O_CLOEXEC));
  const struct {
    std::function<void()> body;
    const char *logged;
  } cases[] = {
      {[&] {
         socket_stream_t stream(pipe_ends[0], nullptr);
         char c;
         stream.read(&c, 1);
       },
       "warn: recv failed: Socket operation on non-socket\n"},
      {[&] {
         socket_stream_t stream(pipe_ends[1], nullptr);
         stream.write("x", 1);
       },
       "warn: send failed: Socket operation on non-socket\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.logged);
    const test_support::child_result_t r = test_support::run_in_child(c.body);
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.logged)) << r.err;
  }
  close(pipe_ends[0]);
  close(pipe_ends[1]);
}

}  // namespace socket_stream_test
}  // namespace
