// The worker channel: messages both ways between the waiting end and the blocking end, the other end's close read
// as the end of the stream, a closed channel refusing writes, and an interrupted wait.

#include "arch/io/socket_stream.hpp"

#include <errno.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "arch/runtime/coroutines.hpp"
#include "arch/runtime/thread_pool.hpp"
#include "concurrency/interruptor.hpp"
#include "containers/archive/stl_types.hpp"

namespace {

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

}  // namespace
