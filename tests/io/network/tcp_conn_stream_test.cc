// Archive streams over TCP connections: messages both ways, reads of nothing, the results once a half is closed,
// buffered writes through the wrapper, the keep-alive observer, and the scoped move to another thread.

#include "io/network/tcp_conn_stream.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/archive/stl_types.hpp"
#include "io/network/loopback_pair.hpp"
#include "runtime/thread_pool.hpp"
#include "runtime/threading.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace tcp_conn_stream_test {

using network_test::make_loopback_pair;

// Drives both ends of a loopback connection inside a thread pool, wrapping each connection in an
// archive stream. One coroutine writes at one end and then reads at the other, so payloads must
// stay small enough for a write to finish before anyone reads it. Failures come back as values: -1
// from a write on a closed half, 0 from a read at the end. W is the version for both serialize and
// deserialize, which must agree on it.
constexpr cluster_version_t W = cluster_version_t::CLUSTER;

void make_stream_pair(std::unique_ptr<tcp_conn_stream_t> *client, std::unique_ptr<tcp_conn_stream_t> *server) {
  std::unique_ptr<linux_tcp_conn_t> c, s;
  make_loopback_pair(&c, &s);
  // release() hands the connection over, so it outlives c and s, which are destroyed on return.
  client->reset(new tcp_conn_stream_t(c.release()));
  server->reset(new tcp_conn_stream_t(s.release()));
}

// Plain ints are enough because the test using it runs its pool with one worker.
class counting_keepalive_t : public keepalive_tcp_conn_stream_t::keepalive_callback_t {
 public:
  void keepalive_read() override { ++reads; }
  void keepalive_write() override { ++writes; }
  int reads = 0;
  int writes = 0;
};

TEST(ArchiveTcpConnStream, MessagesRoundTripAndClosedHalvesGiveResults) {
  run_in_thread_pool(
      [] {
        std::unique_ptr<tcp_conn_stream_t> client, server;
        make_stream_pair(&client, &server);

        const std::map<std::string, std::vector<int64_t>> value = {{"a", {1, 2}}, {std::string(9000, 'b'), {-3}}};
        write_message_t wm;
        serialize<W>(&wm, value);
        // Both values travel in one message, so the first deserialize must stop exactly at its own
        // last byte for "second" to be readable later.
        serialize<W>(&wm, std::string("second"));
        ASSERT_EQ(0, send_write_message(client.get(), &wm));

        std::map<std::string, std::vector<int64_t>> read_value;
        std::string second;
        ASSERT_EQ(archive_result_t::SUCCESS, deserialize<W>(server.get(), &read_value));
        EXPECT_EQ(value, read_value);
        // A read of nothing leaves the connection's data alone.
        char c;
        EXPECT_EQ(0, server->read(&c, 0));
        ASSERT_EQ(archive_result_t::SUCCESS, deserialize<W>(server.get(), &second));
        EXPECT_EQ("second", second);

        // Buffered writes go out at the flush, in order.
        make_buffered_tcp_conn_stream_wrapper_t buffered(server.get());
        write_message_t reply;
        serialize<W>(&reply, std::string(20000, 'r'));
        ASSERT_EQ(0, send_write_message(&buffered, &reply));
        // Goes to the stream itself rather than the wrapper, yet must arrive after the 20000-byte
        // reply.
        EXPECT_EQ(3, server->write_buffered("end", 3));
        EXPECT_TRUE(server->flush_buffer());
        std::string read_reply;
        ASSERT_EQ(archive_result_t::SUCCESS, deserialize<W>(client.get(), &read_reply));
        EXPECT_EQ(std::string(20000, 'r'), read_reply);
        char end[3];
        EXPECT_EQ(3, client->read(end, 3));
        EXPECT_EQ("end", std::string(end, 3));

        // A message cut short by the peer's close reads as the end of the stream.
        EXPECT_EQ(4, client->write("\x05\x00\x00\x00", 4));
        client->shutdown_write();
        EXPECT_FALSE(client->is_write_open());
        EXPECT_EQ(-1, client->write("x", 1));
        EXPECT_EQ(-1, client->write_buffered("x", 1));
        EXPECT_FALSE(client->flush_buffer());
        // A uint64_t is eight bytes wide and only four were sent, so deserialize meets the end
        // halfway.
        uint64_t big;
        EXPECT_EQ(archive_result_t::SOCK_EOF, deserialize<W>(server.get(), &big));
        // Meeting the end closed the server's read half, so the next read gives 0 again while its
        // write half stays open.
        EXPECT_FALSE(server->is_read_open());
        EXPECT_EQ(0, server->read(&c, 1));
        EXPECT_TRUE(server->is_write_open());
        server->shutdown_read();
      },
      1);
}

TEST(ArchiveTcpConnStream, KeepaliveObserverSeesTraffic) {
  run_in_thread_pool(
      [] {
        std::unique_ptr<linux_tcp_conn_t> c, s;
        make_loopback_pair(&c, &s);
        keepalive_tcp_conn_stream_t client(c.release()), server(s.release());
        // Without an observer it is the plain stream.
        EXPECT_EQ(2, client.write("hi", 2));
        char buf[4];
        EXPECT_EQ(2, server.read(buf, 2));

        counting_keepalive_t client_seen, server_seen;
        client.set_keepalive_callback(&client_seen);
        server.set_keepalive_callback(&server_seen);
        EXPECT_EQ(2, client.write("ab", 2));
        EXPECT_EQ(2, client.write_buffered("cd", 2));
        EXPECT_TRUE(client.flush_buffer());
        // One each for write, write_buffered and flush_buffer; the earlier "hi" came before the
        // observer was set.
        EXPECT_EQ(3, client_seen.writes);
        EXPECT_EQ(0, client_seen.reads);
        EXPECT_EQ(4, server.read(buf, 4));
        EXPECT_EQ("abcd", std::string(buf, 4));
        EXPECT_EQ(0, server.read(buf, 0));
        // The four-byte read counts once, the read of nothing not at all.
        EXPECT_EQ(1, server_seen.reads);

        client.shutdown_write();
        EXPECT_EQ(0, server.read(buf, 1));
        // A read that only finds the end is not counted as traffic.
        EXPECT_EQ(1, server_seen.reads);
        // A write on a closed half still counts as an attempt to talk.
        EXPECT_EQ(-1, client.write("x", 1));
        EXPECT_EQ(4, client_seen.writes);
      },
      1);
}

TEST(ArchiveTcpConnStream, RethreaderMovesTheConnectionAndBack) {
  run_in_thread_pool(
      [] {
        std::unique_ptr<tcp_conn_stream_t> client, server;
        make_stream_pair(&client, &server);
        const threadnum_t home = get_thread_id();
        {
          // -1 stands for no thread. A connection may only move through that state, so the path is
          // home, -1, other thread, -1, home. Each rethreader undoes its own step when destroyed.
          tcp_conn_stream_rethreader_t away(server.get(), -1);
          EXPECT_EQ(-1, server->home_thread());
          on_thread_t there(home == 0 ? 1 : 0);
          // Declaration order matters: at the closing brace arrive detaches the stream while still
          // on the other thread, then there switches back, and last away attaches the stream to
          // home.
          tcp_conn_stream_rethreader_t arrive(server.get(), get_thread_id());
          EXPECT_EQ(6, server->write("remote", 6));
        }
        EXPECT_EQ(home, server->home_thread());
        char buf[6];
        EXPECT_EQ(6, client->read(buf, 6));
        EXPECT_EQ("remote", std::string(buf, 6));
        EXPECT_EQ(5, server->write("local", 5));
        EXPECT_EQ(5, client->read(buf, 5));
      },
      2);
}

TEST(ArchiveTcpConnStream, NegativeReadLengthsCrash) {
  EXPECT_TRUE(test_support::stops_with(
      [] {
        run_in_thread_pool(
            [] {
              std::unique_ptr<tcp_conn_stream_t> client, server;
              make_stream_pair(&client, &server);
              char c;
              // The client has sent nothing, so the stop comes from the length check and not from
              // data.
              server->read(&c, -1);
            },
            1);
      },
      "Guarantee failed: [n >= 0]"));
}

}  // namespace tcp_conn_stream_test
}  // namespace
