// The cap on a port's open client connections: the places taken and given back as connections begin and end, the
// connections past the cap closed at once, one log line for a burst of refusals, and each address's share of the
// places once half of them are taken.

#include "io/network/connection_cap.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/captured_log.hpp"

namespace {
namespace connection_cap_test {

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

// A TCP connection to a listening socket on 127.0.0.1 from a local address of the loopback network: the server's
// end goes into a descriptor, as the listener's accept would put it.
class tcp_accepted_t {
 public:
  tcp_accepted_t(int listener, const sockaddr_in &to, const char *from) {
    client_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    EXPECT_EQ(0, bind(client_fd_, reinterpret_cast<const sockaddr *>(&local), sizeof(local)));
    EXPECT_EQ(0, connect(client_fd_, reinterpret_cast<const sockaddr *>(&to), sizeof(to)));
    const int fd = accept(listener, nullptr, nullptr);
    EXPECT_LE(0, fd);
    descriptor = std::make_unique<linux_tcp_conn_descriptor_t>(fd);
  }
  ~tcp_accepted_t() { close(client_fd_); }

  std::unique_ptr<linux_tcp_conn_descriptor_t> descriptor;

 private:
  int client_fd_;
};

// Connections offered one after the other while every one served so far is still open: the callback of a served
// connection offers the next one before it returns.
TEST(ConnectionCap, OnceHalfThePlacesAreTakenAnAddressHoldsOnlyItsShare) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  socklen_t length = sizeof(to);
  ASSERT_EQ(0, bind(listener, reinterpret_cast<const sockaddr *>(&to), sizeof(to)));
  ASSERT_EQ(0, listen(listener, 64));
  ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr *>(&to), &length));

  // A cap of 16: the share is 2, and the cap is near once 8 are open.
  struct offer_t {
    const char *from;
    bool served;
  };
  const std::vector<offer_t> offers = {
      {"127.0.0.1", true},
      {"127.0.0.1", true},
      {"127.0.0.1", true},
      {"127.0.0.1", true},
      {"127.0.0.1", true},
      {"127.0.0.1", true},
      {"127.0.0.2", true},
      {"127.0.0.1", true},
      // Eight are open: an address that holds its share or more is refused, the others are not.
      {"127.0.0.1", false},
      {"127.0.0.2", true},
      {"127.0.0.2", false},
      {"127.0.0.3", true},
      {"127.0.0.3", true},
      {"127.0.0.3", false},
      {"127.0.0.4", true},
      {"127.0.0.5", true},
      {"127.0.0.5", true},
      {"127.0.0.6", true},
      {"127.0.0.7", true},
      // Sixteen are open: the cap refuses everyone.
      {"127.0.0.9", false},
  };
  std::vector<std::unique_ptr<tcp_accepted_t>> accepted;
  std::vector<bool> served;
  size_t next = 0;
  std::function<void()> offer_the_rest;
  const callback_t capped = cap_connections(16, "driver", [&](std::unique_ptr<linux_tcp_conn_descriptor_t> &) {
    served[next - 1] = true;
    offer_the_rest();
  });
  offer_the_rest = [&] {
    while (next < offers.size()) {
      accepted.push_back(std::make_unique<tcp_accepted_t>(listener, to, offers[next].from));
      const size_t index = next++;
      capped(accepted.back()->descriptor);
      if (served[index])
        return;
    }
  };
  // The second time, every place of the first has been given back.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    test_support::captured_log_t log;
    accepted.clear();
    served.assign(offers.size(), false);
    next = 0;
    offer_the_rest();
    for (size_t i = 0; i < offers.size(); ++i) {
      EXPECT_EQ(offers[i].served, served[i]) << i << " from " << offers[i].from;
    }
    if (round == 0) {
      // One line for the refusals of shares, one for the refusal of the cap.
      ASSERT_EQ(2u, log.lines.size());
      EXPECT_EQ(
          "Closed a new connection from 127.0.0.1 on the driver port at once: one address may hold only 2 client "
          "connections while half of the 16 that --max-client-connections allows are open.",
          log.lines[0].second);
    }
  }
  close(listener);
}

}  // namespace connection_cap_test
}  // namespace
