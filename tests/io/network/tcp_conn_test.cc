// TCP connections over loopback: reads through and around the read buffer, the order of plain and buffered writes,
// half shutdowns from either side, closers, back-pressure of buffered writes on a peer that does not read,
// writes too large for one queued piece, failed and interrupted connects, peer addresses, keep-alive and moving a
// connection between threads, also with writes still queued.

#include "io/network/tcp_conn.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "base/utils.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/timing.hpp"
#include "io/network/loopback_pair.hpp"
#include "io/network/tcp_listener.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"
#include "runtime/threading.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace tcp_conn_test {

using network_test::make_loopback_pair;

// Bytes that show where they belong: the low byte of their position, mixed with a seed.
std::string pattern(size_t size, size_t seed = 0) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + seed) & 0xff);
  return s;
}

std::string read_string(linux_tcp_conn_t *conn, size_t size, const signal_t *closer) {
  std::string s(size, '\0');
  conn->read_exactly(s.data(), size, closer);
  return s;
}

void in_pool(const std::function<void()> &body, int workers = 1) { run_in_thread_pool(body, workers); }

TEST(TcpConn, ReadsThroughAndAroundTheReadBuffer) {
  in_pool([] {
    std::unique_ptr<linux_tcp_conn_t> client, server;
    make_loopback_pair(&client, &server);
    cond_t never;
    const std::string data = pattern(20000);
    client->write(data.data(), data.size(), &never);

    // A small peek reads one chunk and consumes nothing; a pop of what is buffered needs no I/O.
    auto peeked = server->peek(10, &never);
    EXPECT_EQ(data.substr(0, 10), std::string(peeked.first, peeked.second));
    auto all = server->peek();
    EXPECT_GE(all.second - all.first, 10);
    EXPECT_LE(all.second - all.first, 4096);
    server->pop(10, &never);
    EXPECT_EQ(data.substr(10, 5), read_string(server.get(), 5, &never));

    // read_some hands over what is buffered first, never more than asked.
    char some[3];
    EXPECT_EQ(3u, server->read_some(some, sizeof(some), &never));
    EXPECT_EQ(data.substr(15, 3), std::string(some, 3));

    // A read larger than the buffer takes the buffered rest, then reads straight into the caller's memory.
    EXPECT_EQ(data.substr(18, 9000), read_string(server.get(), 9000, &never));
    std::string rest(data.size() - 9018, '\0');
    server->read_exactly_direct(rest.data(), rest.size(), &never);
    EXPECT_EQ(data.substr(9018), rest);
    auto empty = server->peek();
    EXPECT_EQ(empty.first, empty.second);

    // A large read into an empty buffer reads ahead nothing.
    const std::string big = pattern(6000, 4);
    client->write(big.data(), big.size(), &never);
    EXPECT_EQ(big.substr(0, 5000), read_string(server.get(), 5000, &never));
    empty = server->peek();
    EXPECT_EQ(empty.first, empty.second);
    EXPECT_EQ(big.substr(5000), read_string(server.get(), 1000, &never));

    // read_more_buffered appends one platform read.
    client->write("xyz", 3, &never);
    server->read_more_buffered(&never);
    auto more = server->peek();
    EXPECT_EQ("xyz", std::string(more.first, more.second));
    server->read_exactly(nullptr, 0, &never);
    server->pop(3, &never);
  });
}

TEST(TcpConn, WritesLeaveInCallOrder) {
  in_pool([] {
    std::unique_ptr<linux_tcp_conn_t> client, server;
    make_loopback_pair(&client, &server);
    cond_t never;
    // 20000 buffered bytes are two full buffers, sent at once, and a rest that waits for the flush.
    const std::string first = pattern(20000, 9);
    client->write_buffered(first.data(), first.size(), &never);
    EXPECT_EQ(first.substr(0, 16384), read_string(server.get(), 16384, &never));
    client->flush_buffer(&never);
    EXPECT_EQ(first.substr(16384), read_string(server.get(), 3616, &never));

    // Buffered bytes go out before a later plain write.
    const std::string buffered = pattern(20000, 1);
    client->write_buffered(buffered.data(), buffered.size(), &never);
    client->write("|plain|", 7, &never);
    client->writef(&never, "%s-%d", "formatted", 42);
    client->write_buffered("tail", 4, &never);
    client->flush_buffer_eventually(&never);
    client->write_buffered("end", 3, &never);
    client->flush_buffer(&never);
    // A flush with nothing buffered only waits for the queue; a write of nothing sends nothing and closes nothing.
    client->flush_buffer(&never);
    client->write("", 0, &never);
    EXPECT_TRUE(client->is_write_open());
    const std::string expected = buffered + "|plain|" + "formatted-42" + "tail" + "end";
    EXPECT_EQ(expected, read_string(server.get(), expected.size(), &never));

    // Several coroutines writing at once never interleave the bytes of one write.
    const std::string a = pattern(300000, 2), b = pattern(300000, 3);
    cond_t a_done, b_done;
    coro_t::spawn_sometime([&] {
      client->write(a.data(), a.size(), &never);
      a_done.pulse();
    });
    coro_t::spawn_sometime([&] {
      client->write(b.data(), b.size(), &never);
      b_done.pulse();
    });
    const std::string got = read_string(server.get(), a.size() + b.size(), &never);
    a_done.wait_lazily_unordered();
    b_done.wait_lazily_unordered();
    EXPECT_TRUE(got == a + b || got == b + a);
  });
}

// A connection on one end of a socket pair whose platform writes only record the ranges they were given.
class recording_conn_t : public linux_tcp_conn_t {
 public:
  explicit recording_conn_t(int sock) : linux_tcp_conn_t(sock) {}
  std::vector<std::pair<const char *, size_t>> writes;

 private:
  void perform_write(const void *buf, size_t size) override {
    writes.emplace_back(static_cast<const char *>(buf), size);
  }
};

// Address space for ranges nobody touches: reserved, never backed by memory.
class reserved_range_t {
 public:
  explicit reserved_range_t(size_t size) : size_(size) {
    void *p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    base_ = p == MAP_FAILED ? nullptr : static_cast<const char *>(p);
  }
  ~reserved_range_t() {
    if (base_ != nullptr) munmap(const_cast<char *>(base_), size_);
  }
  const char *base() const { return base_; }

 private:
  size_t size_;
  const char *base_;
};

TEST(TcpConn, AWriteOfFourGibibytesOrMoreGoesOutWholeAndInOnePiece) {
  constexpr size_t gib = size_t{1} << 30;
  const size_t sizes[] = {4 * gib - 1, 4 * gib, 4 * gib + 5, 9 * gib + 3};
  reserved_range_t space(10 * gib);
  ASSERT_NE(nullptr, space.base());
  in_pool([&] {
    int socks[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, socks));
    close(socks[1]);
    recording_conn_t conn(socks[0]);
    cond_t never;
    for (size_t size : sizes) {
      SCOPED_TRACE(size);
      conn.writes.clear();
      // A second writer that comes while the large write is in progress goes after all of it.
      cond_t small_done;
      coro_t::spawn_sometime([&] {
        conn.write("x", 1, &never);
        small_done.pulse();
      });
      conn.write(space.base(), size, &never);
      small_done.wait_lazily_unordered();
      ASSERT_GE(conn.writes.size(), 2u);
      const char *next = space.base();
      for (size_t i = 0; i + 1 < conn.writes.size(); ++i) {
        EXPECT_EQ(next, conn.writes[i].first) << i;
        EXPECT_GT(conn.writes[i].second, 0u) << i;
        next += conn.writes[i].second;
      }
      EXPECT_EQ(space.base() + size, next);
      EXPECT_EQ(1u, conn.writes.back().second);
    }
  });
}

TEST(TcpConn, HalvesShutDownIndependently) {
  in_pool([] {
    std::unique_ptr<linux_tcp_conn_t> client, server;
    make_loopback_pair(&client, &server);
    cond_t never;

    // The client stops sending: the server reads what came, then sees the end, and can still answer.
    client->write("last words", 10, &never);
    client->shutdown_write();
    EXPECT_FALSE(client->is_write_open());
    EXPECT_TRUE(client->is_read_open());
    EXPECT_THROW(client->write("x", 1, &never), tcp_conn_write_closed_exc_t);
    EXPECT_THROW(client->write_buffered("x", 1, &never), tcp_conn_write_closed_exc_t);
    EXPECT_THROW(client->flush_buffer(&never), tcp_conn_write_closed_exc_t);

    EXPECT_EQ("last words", read_string(server.get(), 10, &never));
    char c;
    EXPECT_THROW(server->read_exactly(&c, 1, &never), tcp_conn_read_closed_exc_t);
    EXPECT_FALSE(server->is_read_open());
    EXPECT_TRUE(server->is_write_open());
    EXPECT_THROW(server->peek(), tcp_conn_read_closed_exc_t);
    EXPECT_THROW(server->read_some(&c, 1, &never), tcp_conn_read_closed_exc_t);

    server->write("reply", 5, &never);
    EXPECT_EQ("reply", read_string(client.get(), 5, &never));

    // Then the server closes its sending half too.
    server->shutdown_write();
    EXPECT_THROW(client->read_exactly(&c, 1, &never), tcp_conn_read_closed_exc_t);
    EXPECT_FALSE(client->is_read_open());
  });
}

TEST(TcpConn, BufferedBytesOutliveTheReadHalf) {
  in_pool([] {
    std::unique_ptr<linux_tcp_conn_t> client, server;
    make_loopback_pair(&client, &server);
    cond_t never;
    client->write("0123456789", 10, &never);
    auto got = server->peek(4, &never);
    EXPECT_EQ("0123", std::string(got.first, got.second));
    server->shutdown_read();
    // Only the sized peek still answers from what is buffered.
    got = server->peek(4, &never);
    EXPECT_EQ("0123", std::string(got.first, got.second));
    EXPECT_THROW(server->peek(), tcp_conn_read_closed_exc_t);
    EXPECT_THROW(server->pop(4, &never), tcp_conn_read_closed_exc_t);
    EXPECT_THROW(server->read_more_buffered(&never), tcp_conn_read_closed_exc_t);
    // Its writing half is not affected.
    server->write("ok", 2, &never);
    EXPECT_EQ("ok", read_string(client.get(), 2, &never));
  });
}

TEST(TcpConn, ACloserEndsTheCallAndClosesItsHalf) {
  in_pool([] {
    std::unique_ptr<linux_tcp_conn_t> client, server;
    make_loopback_pair(&client, &server);
    cond_t never;

    // A pending read: the pulse closes the read half, this read and every later one raise.
    cond_t read_closer;
    bool raised = false;
    cond_t read_ended;
    coro_t::spawn_sometime([&] {
      char buf[100];
      try {
        server->read_exactly(buf, sizeof(buf), &read_closer);
      } catch (const tcp_conn_read_closed_exc_t &) {
        raised = true;
      }
      read_ended.pulse();
    });
    client->write("partial", 7, &never);
    coro_t::yield();
    read_closer.pulse();
    read_ended.wait_lazily_unordered();
    EXPECT_TRUE(raised);
    EXPECT_FALSE(server->is_read_open());
    char c;
    EXPECT_THROW(server->read_exactly(&c, 1, &never), tcp_conn_read_closed_exc_t);
    // The write half stays open: an answer still goes out after the reading stopped.
    EXPECT_TRUE(server->is_write_open());
    server->write("answer", 6, &never);
    EXPECT_EQ("answer", read_string(client.get(), 6, &never));

    // A closer pulsed before the call closes the write half before anything is queued.
    cond_t pulsed;
    pulsed.pulse();
    EXPECT_TRUE(client->is_write_open());
    EXPECT_THROW(client->write("never sent", 10, &pulsed), tcp_conn_write_closed_exc_t);
    EXPECT_FALSE(client->is_write_open());
    EXPECT_TRUE(client->is_read_open());
    EXPECT_THROW(client->read_exactly(&c, 1, &pulsed), tcp_conn_read_closed_exc_t);
    EXPECT_FALSE(client->is_read_open());
  });
}

// A connection whose platform writes keep the bytes and, for the bytes "answer", let a coroutine pulse the closer: it
// runs after the write is done but before its caller resumes.
class closing_after_write_conn_t : public linux_tcp_conn_t {
 public:
  closing_after_write_conn_t(int sock, cond_t *closer) : linux_tcp_conn_t(sock), closer_(closer) {}
  std::string sent;
  // Whether the caller had returned when the closer was pulsed.
  bool caller_returned = false;
  bool caller_returned_at_pulse = true;

 private:
  void perform_write(const void *buf, size_t size) override {
    sent.append(static_cast<const char *>(buf), size);
    if (std::string(static_cast<const char *>(buf), size) != "answer")
      return;
    coro_t::spawn_sometime([this] {
      caller_returned_at_pulse = caller_returned;
      if (!closer_->is_pulsed())
        closer_->pulse();
    });
  }
  cond_t *closer_;
};

// A write whose bytes were handed over succeeds even when its closer is pulsed before the caller resumes: the half
// stays open and the next write goes out. A buffered byte ahead of it makes the write go through the write
// coroutine, after which its caller resumes.
TEST(TcpConn, ACloserPulsedOnceTheBytesAreHandedOverClosesNothing) {
  in_pool([] {
    int socks[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, socks));
    close(socks[1]);
    cond_t closer, never;
    closing_after_write_conn_t conn(socks[0], &closer);
    conn.write_buffered("<", 1, &never);
    EXPECT_NO_THROW(conn.write("answer", 6, &closer));
    conn.caller_returned = true;
    EXPECT_FALSE(conn.caller_returned_at_pulse);
    EXPECT_TRUE(closer.is_pulsed());
    EXPECT_TRUE(conn.is_write_open());
    conn.write("more", 4, &never);
    EXPECT_EQ("<answermore", conn.sent);
  });
}

// A connection whose first platform write keeps its bytes and then waits until it is let go, as a send to a full
// socket does.
class held_first_write_conn_t : public linux_tcp_conn_t {
 public:
  explicit held_first_write_conn_t(int sock) : linux_tcp_conn_t(sock) {}
  std::string sent;
  cond_t release;

 private:
  void perform_write(const void *buf, size_t size) override {
    sent.append(static_cast<const char *>(buf), size);
    if (++calls_ == 1)
      release.wait_lazily_unordered();
  }
  int calls_ = 0;
};

// A write with nothing ahead of it goes out from its caller; the writes, buffered flushes and waits that come while
// it is held go after it, in their order.
TEST(TcpConn, WritesThatComeWhileACallersOwnWriteIsHeldGoAfterIt) {
  in_pool([] {
    int socks[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, socks));
    close(socks[1]);
    cond_t never;
    held_first_write_conn_t conn(socks[0]);
    cond_t first_done, second_done, third_done;
    coro_t::spawn_sometime([&] {
      conn.write("first,", 6, &never);
      first_done.pulse();
    });
    coro_t::yield();
    EXPECT_EQ("first,", conn.sent);
    coro_t::spawn_sometime([&] {
      conn.write("second,", 7, &never);
      second_done.pulse();
    });
    coro_t::spawn_sometime([&] {
      conn.write_buffered("third", 5, &never);
      conn.flush_buffer(&never);
      third_done.pulse();
    });
    for (int i = 0; i < 10; ++i) coro_t::yield();
    EXPECT_EQ("first,", conn.sent);
    EXPECT_FALSE(first_done.is_pulsed() || second_done.is_pulsed() || third_done.is_pulsed());
    conn.release.pulse();
    first_done.wait_lazily_unordered();
    second_done.wait_lazily_unordered();
    third_done.wait_lazily_unordered();
    EXPECT_EQ("first,second,third", conn.sent);
    EXPECT_TRUE(conn.is_write_open());
  });
}

TEST(TcpConn, BufferedWritesWaitForASlowReader) {
  in_pool([] {
    std::unique_ptr<linux_tcp_conn_t> client, server;
    make_loopback_pair(&client, &server);
    cond_t never;
    // Far more than the socket buffers of both ends and the queue's bound together can hold.
    const size_t total = 32 * 1024 * 1024;
    const std::string chunk = pattern(8192, 5);
    size_t written = 0;
    cond_t writer_done;
    coro_t::spawn_sometime([&] {
      while (written < total) {
        client->write_buffered(chunk.data(), chunk.size(), &never);
        written += chunk.size();
      }
      client->flush_buffer(&never);
      writer_done.pulse();
    });
    // Until the writer stops making progress.
    size_t last = static_cast<size_t>(-1);
    while (written != last) {
      last = written;
      sleep_interruptible(50, &never);
    }
    EXPECT_LT(written, total);
    EXPECT_FALSE(writer_done.is_pulsed());

    // Reading lets it finish, with every byte in order.
    std::string buf(chunk.size(), '\0');
    for (size_t got = 0; got < total; got += buf.size()) {
      server->read_exactly(buf.data(), buf.size(), &never);
      ASSERT_EQ(chunk, buf) << "at " << got;
    }
    writer_done.wait_lazily_unordered();
    EXPECT_EQ(total, written);
  });
}

TEST(TcpConn, PeerCloseEndsReadsOnly) {
  in_pool([] {
    std::unique_ptr<linux_tcp_conn_t> client, server;
    make_loopback_pair(&client, &server);
    cond_t never;
    client->write("bye", 3, &never);
    client.reset();
    EXPECT_EQ("bye", read_string(server.get(), 3, &never));
    char c;
    EXPECT_THROW(server->read_exactly(&c, 1, &never), tcp_conn_read_closed_exc_t);
    EXPECT_FALSE(server->is_read_open());
    EXPECT_TRUE(server->is_write_open());
  });
}

TEST(TcpConn, ConnectFailuresAndInterruptions) {
  in_pool([] {
    // A bound port where nobody listens refuses the connection.
    linux_tcp_port_reservation_t reservation({ip_address_t("127.0.0.1")}, 0);
    cond_t never;
    try {
      linux_tcp_conn_t conn(ip_address_t("127.0.0.1"), reservation.get_port(), &never);
      ADD_FAILURE() << "connected";
    } catch (const linux_tcp_conn_t::connect_failed_exc_t &e) {
      EXPECT_EQ(EIO, e.error);
      EXPECT_EQ("Could not make connection: " + errno_string(EIO), e.what());
    }

    // An interruptor that is already pulsed wins over the connect.
    linux_throwing_tcp_listener_t listener({ip_address_t("127.0.0.1")}, 0,
                                           [](std::unique_ptr<linux_tcp_conn_descriptor_t> &) {});
    cond_t pulsed;
    pulsed.pulse();
    EXPECT_THROW(linux_tcp_conn_t(ip_address_t("127.0.0.1"), listener.get_port(), &pulsed), interrupted_exc_t);
  });
}

TEST(TcpConn, PeerNamesKeepAliveAndLocalPorts) {
  in_pool([] {
    std::unique_ptr<cond_t> accepted;
    std::unique_ptr<linux_tcp_conn_t> server;
    linux_throwing_tcp_listener_t listener({ip_address_t("::1")}, 0,
                                           [&](std::unique_ptr<linux_tcp_conn_descriptor_t> &descriptor) {
                                             descriptor->make_conn(&server);
                                             accepted->pulse();
                                           });
    // A chosen local port shows at the other end; a reservation finds one that is free. Another process may take
    // it between the reservation's end and the connection's bind (the connection then binds any port and warns),
    // so a few attempts are allowed.
    cond_t never;
    std::unique_ptr<linux_tcp_conn_t> client;
    int local_port = 0;
    ip_and_port_t peer;
    for (int attempt = 0; attempt < 10; ++attempt) {
      {
        linux_tcp_port_reservation_t free_port({ip_address_t("::1")}, 0);
        local_port = free_port.get_port();
      }
      accepted = std::make_unique<cond_t>();
      client = std::make_unique<linux_tcp_conn_t>(ip_address_t("::1"), listener.get_port(), &never, local_port);
      accepted->wait_lazily_unordered();
      ASSERT_TRUE(server->getpeername(&peer));
      if (peer == ip_and_port_t(ip_address_t("::1"), port_t(local_port))) {
        break;
      }
    }
    EXPECT_EQ(ip_and_port_t(ip_address_t("::1"), port_t(local_port)), peer);
    ASSERT_TRUE(client->getpeername(&peer));
    EXPECT_EQ(ip_and_port_t(ip_address_t("::1"), port_t(listener.get_port())), peer);

    client->enable_keepalive();
    server->enable_keepalive();
    client->write("ka", 2, &never);
    EXPECT_EQ("ka", read_string(server.get(), 2, &never));
  });
}

TEST(TcpConn, MovesBetweenThreadsInTwoSteps) {
  in_pool(
      [] {
        std::unique_ptr<linux_tcp_conn_t> client, server;
        make_loopback_pair(&client, &server);
        cond_t never;
        const threadnum_t home = get_thread_id();
        const threadnum_t other = home == 0 ? 1 : 0;
        client->write("question", 8, &never);
        server->rethread(-1);
        EXPECT_EQ(-1, server->home_thread());
        {
          on_thread_t there(other);
          server->rethread(other);
          EXPECT_EQ(other, server->home_thread());
          server->write("from the other thread", 21, &never);
          EXPECT_EQ("question", read_string(server.get(), 8, &never));
          server->rethread(-1);
        }
        // The client wrote while the server lived elsewhere.
        EXPECT_EQ("from the other thread", read_string(client.get(), 21, &never));
        server->rethread(home);
        server->write("home", 4, &never);
        EXPECT_EQ("home", read_string(client.get(), 4, &never));
      },
      2);
}

// A buffer queued on a thread is written by a coroutine of that thread, started only once the writer yields:
// leaving the thread right after queueing waits for it, with the write half open (the bytes reach the peer) or
// shut first, as at the end of a connection (the bytes are dropped and the peer sees the end).
TEST(TcpConn, LeavingAThreadWaitsForTheQueuedWrites) {
  struct case_t {
    const char *name;
    size_t size;  // a full buffer is queued by the buffered write itself, a partial one by the eventual flush
    bool shut_write_first;
  };
  const case_t cases[] = {
      {"a full buffer, write half open", 8192, false},
      {"a partly filled buffer, write half open", 100, false},
      {"a full buffer, write half shut", 8192, true},
  };
  in_pool(
      [&] {
        for (const case_t &c : cases) {
          SCOPED_TRACE(c.name);
          std::unique_ptr<linux_tcp_conn_t> client, server;
          make_loopback_pair(&client, &server);
          cond_t never;
          const threadnum_t home = get_thread_id();
          const std::string bytes = pattern(c.size, 3);
          server->rethread(-1);
          {
            on_thread_t there(home == 0 ? 1 : 0);
            server->rethread(get_thread_id());
            server->write_buffered(bytes.data(), bytes.size(), &never);
            server->flush_buffer_eventually(&never);
            if (c.shut_write_first) {
              server->shutdown_write();
            }
            server->rethread(-1);
          }
          server->rethread(home);
          if (c.shut_write_first) {
            char byte;
            EXPECT_THROW(client->read_exactly(&byte, 1, &never), tcp_conn_read_closed_exc_t);
          } else {
            EXPECT_EQ(bytes, read_string(client.get(), bytes.size(), &never));
          }
        }
      },
      2);
}

TEST(TcpConn, MovesOtherThanThroughNoThreadCrash) {
  EXPECT_TRUE(test_support::stops_with(
      [] {
        in_pool(
            [] {
              std::unique_ptr<linux_tcp_conn_t> client, server;
              make_loopback_pair(&client, &server);
              server->rethread(get_thread_id() == 0 ? 1 : 0);
            },
            2);
      },
      "linux_tcp_conn_t can be rethread()ed from no thread to the current thread or from the current "
      "thread to no thread, but no other combination is legal."));
}

}  // namespace tcp_conn_test
}  // namespace
