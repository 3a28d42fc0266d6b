// The cap on a port's open client connections: the places taken and given back as connections begin and end, the
// connections past the cap closed at once, and one log line for a burst of refusals.

#include "arch/io/network/connection_cap.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/captured_log.hpp"

namespace {

using callback_t = linux_nonthrowing_tcp_listener_t::callback_t;

// A socket pair: the server's end goes into a descriptor as an accepted socket would, the client's end stays here.
struct accepted_t {
  accepted_t() {
    int fds[2];
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    descriptor = std::make_unique<linux_tcp_conn_descriptor_t>(fds[0]);
    client_fd = fds[1];
  }
  ~accepted_t() { close(client_fd); }

  // Whether the server's end is closed: the client reads the end of the stream at once.
  bool closed() const {
    char byte;
    return recv(client_fd, &byte, 1, MSG_DONTWAIT) == 0;
  }

  std::unique_ptr<linux_tcp_conn_descriptor_t> descriptor;
  int client_fd;
};

TEST(ConnectionCap, ConnectionsPastTheCapAreClosedAtOnceUntilOneEnds) {
  test_support::captured_log_t log;
  // Each served connection runs its step while it is open; the nesting stands for connections open at once.
  std::function<void()> steps[2];
  size_t served = 0;
  const callback_t capped = cap_connections(2, "driver", [&](std::unique_ptr<linux_tcp_conn_descriptor_t> &d) {
    ASSERT_NE(nullptr, d.get());
    const size_t index = served++;
    if (index < 2)
      steps[index]();
  });
  accepted_t first, second, third, fourth, fifth, sixth;
  steps[0] = [&] {
    capped(second.descriptor);
    // The second one ended: there is a place again.
    capped(fifth.descriptor);
  };
  steps[1] = [&] {
    // Two are open: the next two are refused.
    capped(third.descriptor);
    capped(fourth.descriptor);
  };
  capped(first.descriptor);
  EXPECT_EQ(3u, served);
  EXPECT_TRUE(third.closed());
  EXPECT_TRUE(fourth.closed());
  // A served connection's descriptor is left to the serving callback.
  EXPECT_FALSE(first.closed());
  EXPECT_NE(nullptr, first.descriptor.get());
  // Every connection ended, and their places are free.
  capped(sixth.descriptor);
  EXPECT_EQ(4u, served);

  ASSERT_EQ(1u, log.lines.size()) << "one line for the refusals of a minute";
  EXPECT_EQ(log_level_warn, log.lines[0].first);
  EXPECT_NE(std::string::npos,
            log.lines[0].second.find("Closed a new connection on the driver port at once: 2 client connections are "
                                     "open, the most that --max-client-connections allows."))
      << log.lines[0].second;
}

TEST(ConnectionCap, CopiesShareThePlaces) {
  test_support::captured_log_t log;
  size_t served = 0;
  callback_t copy;
  accepted_t first, second;
  const callback_t capped = cap_connections(1, "HTTP", [&](std::unique_ptr<linux_tcp_conn_descriptor_t> &) {
    if (++served == 1)
      copy(second.descriptor);
  });
  copy = capped;
  capped(first.descriptor);
  EXPECT_EQ(1u, served);
  EXPECT_TRUE(second.closed());
  ASSERT_EQ(1u, log.lines.size());
  EXPECT_NE(std::string::npos, log.lines[0].second.find("on the HTTP port")) << log.lines[0].second;
}

}  // namespace
