// TCP listeners: one chosen port over several addresses, the wildcard pair, fixed ports in use, reservations,
// descriptors that nobody converts, the end of accepting at destruction, and the accept back-off.

#include "io/network/tcp_listener.hpp"

#include <errno.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/concurrency/interruptor.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"

namespace {
namespace tcp_listener_test {

// Accepts connections and keeps them; the server's ends answer nothing but can be read from.
struct acceptor_t {
  linux_nonthrowing_tcp_listener_t::callback_t callback() {
    return [this](std::unique_ptr<linux_tcp_conn_descriptor_t> &descriptor) {
      std::unique_ptr<linux_tcp_conn_t> conn;
      descriptor->make_conn(&conn);
      conns.push_back(std::move(conn));
      accepted.pulse_if_not_already_pulsed();
    };
  }
  // Waits for the next accepted connection.
  linux_tcp_conn_t *next() {
    accepted.wait_lazily_unordered();
    accepted.reset();
    return conns.back().get();
  }
  std::vector<std::unique_ptr<linux_tcp_conn_t>> conns;
  cond_t accepted;
};

// Sends text from a new connection to addr:port and checks that the acceptor's new connection reads it.
void expect_exchange(acceptor_t *acceptor, const std::string &addr, int port) {
  SCOPED_TRACE(addr + ":" + std::to_string(port));
  cond_t never;
  linux_tcp_conn_t client(ip_address_t(addr), port, &never);
  client.write(addr.data(), addr.size(), &never);
  linux_tcp_conn_t *server = acceptor->next();
  std::string got(addr.size(), '\0');
  server->read_exactly(got.data(), got.size(), &never);
  EXPECT_EQ(addr, got);
}

void in_pool(const std::function<void()> &body) { run_in_thread_pool(body, 1); }

TEST(TcpListener, PortZeroBindsEveryAddressToOnePort) {
  in_pool([] {
    acceptor_t acceptor;
    linux_nonthrowing_tcp_listener_t listener({ip_address_t("127.0.0.1"), ip_address_t("::1")}, 0, acceptor.callback());
    EXPECT_EQ(0, listener.get_port());
    ASSERT_TRUE(listener.begin_listening());
    EXPECT_TRUE(listener.is_bound());
    const int port = listener.get_port();
    EXPECT_NE(0, port);
    expect_exchange(&acceptor, "127.0.0.1", port);
    expect_exchange(&acceptor, "::1", port);
    // Listening on chosen addresses leaves the others alone.
    cond_t never;
    EXPECT_THROW(linux_tcp_conn_t(ip_address_t("127.0.0.2"), port, &never), linux_tcp_conn_t::connect_failed_exc_t);
  });
}

TEST(TcpListener, NoAddressesMeansBothWildcards) {
  in_pool([] {
    acceptor_t acceptor;
    linux_throwing_tcp_listener_t listener({}, 0, acceptor.callback());
    expect_exchange(&acceptor, "127.0.0.1", listener.get_port());
    expect_exchange(&acceptor, "127.0.0.2", listener.get_port());
    expect_exchange(&acceptor, "::1", listener.get_port());
  });
}

TEST(TcpListener, AFixedPortInUseIsReported) {
  in_pool([] {
    acceptor_t acceptor;
    linux_throwing_tcp_listener_t first({ip_address_t("127.0.0.1")}, 0, acceptor.callback());
    const int port = first.get_port();

    linux_nonthrowing_tcp_listener_t second({ip_address_t("127.0.0.1")}, port, acceptor.callback());
    EXPECT_FALSE(second.begin_listening());
    EXPECT_FALSE(second.is_bound());
    try {
      linux_throwing_tcp_listener_t third({ip_address_t("127.0.0.1")}, port, acceptor.callback());
      ADD_FAILURE() << "bound a port in use";
    } catch (const address_in_use_exc_t &e) {
      EXPECT_EQ("The address at localhost:" + std::to_string(port) + " is reserved or already in use",
                std::string(e.what()));
    }
    // The wildcard of the family takes the same port too.
    linux_nonthrowing_tcp_listener_t wildcard({ip_address_t("0.0.0.0")}, port, acceptor.callback());
    EXPECT_FALSE(wildcard.begin_listening());
    EXPECT_THROW(linux_tcp_port_reservation_t({ip_address_t("127.0.0.1")}, port), tcp_socket_exc_t);

    // The first listener still serves.
    expect_exchange(&acceptor, "127.0.0.1", port);
  });
}

TEST(TcpListener, AReservationHoldsThePortUntilTheListenerTakesIt) {
  in_pool([] {
    linux_tcp_port_reservation_t reservation({ip_address_t("127.0.0.1")}, 0);
    const int port = reservation.get_port();
    EXPECT_NE(0, port);
    // Bound but not listening: connects are refused.
    cond_t never;
    EXPECT_THROW(linux_tcp_conn_t(ip_address_t("127.0.0.1"), port, &never), linux_tcp_conn_t::connect_failed_exc_t);

    acceptor_t acceptor;
    linux_throwing_tcp_listener_t listener(&reservation, acceptor.callback());
    EXPECT_EQ(port, listener.get_port());
    expect_exchange(&acceptor, "127.0.0.1", port);

    // Address reuse lets two reservations bind one port while neither listens; the second to listen finds it
    // taken and reports so instead of failing hard.
    linux_tcp_port_reservation_t first_claim({ip_address_t("127.0.0.1")}, 0);
    linux_tcp_port_reservation_t second_claim({ip_address_t("127.0.0.1")}, first_claim.get_port());
    linux_throwing_tcp_listener_t winner(&first_claim, acceptor.callback());
    EXPECT_THROW(linux_throwing_tcp_listener_t(&second_claim, acceptor.callback()), address_in_use_exc_t);
    expect_exchange(&acceptor, "127.0.0.1", winner.get_port());
  });
}

TEST(TcpListener, ADescriptorNobodyTakesIsClosed) {
  in_pool([] {
    int calls = 0;
    linux_throwing_tcp_listener_t listener({ip_address_t("127.0.0.1")}, 0,
                                           [&](std::unique_ptr<linux_tcp_conn_descriptor_t> &) { ++calls; });
    cond_t never;
    linux_tcp_conn_t client(ip_address_t("127.0.0.1"), listener.get_port(), &never);
    char c;
    EXPECT_THROW(client.read_exactly(&c, 1, &never), tcp_conn_read_closed_exc_t);
    EXPECT_EQ(1, calls);
  });
}

TEST(TcpListener, AHandlerMayOutliveItsListener) {
  in_pool([] {
    cond_t entered, release, finished;
    std::string seen;
    auto listener = std::make_unique<linux_throwing_tcp_listener_t>(
        std::set<ip_address_t>{ip_address_t("127.0.0.1")}, 0,
        [&, text = std::string(100, 'h')](std::unique_ptr<linux_tcp_conn_descriptor_t> &) {
          entered.pulse();
          release.wait_lazily_unordered();
          seen = text;
          finished.pulse();
        });
    cond_t never;
    linux_tcp_conn_t client(ip_address_t("127.0.0.1"), listener->get_port(), &never);
    entered.wait_lazily_unordered();
    listener.reset();
    release.pulse();
    finished.wait_lazily_unordered();
    EXPECT_EQ(std::string(100, 'h'), seen);
  });
}

TEST(TcpListener, DestructionStopsAccepting) {
  in_pool([] {
    acceptor_t acceptor;
    int port;
    {
      linux_throwing_tcp_listener_t listener({ip_address_t("127.0.0.1")}, 0, acceptor.callback());
      port = listener.get_port();
      expect_exchange(&acceptor, "127.0.0.1", port);
    }
    cond_t never;
    EXPECT_THROW(linux_tcp_conn_t(ip_address_t("127.0.0.1"), port, &never), linux_tcp_conn_t::connect_failed_exc_t);
    // A connection accepted before lives on.
    linux_tcp_conn_t *server = acceptor.conns.back().get();
    EXPECT_TRUE(server->is_read_open());
    EXPECT_TRUE(server->is_write_open());
  });
}

// The accept loop waits for the next connection after these, as after EAGAIN; any other error is logged and delays
// the next accept.
TEST(TcpListener, AcceptErrorsThatOnlyMeanNoConnectionNow) {
  const struct {
    int error;
    const char *name;
    bool transient;
  } cases[] = {
      {EAGAIN, "EAGAIN", true},
      {EWOULDBLOCK, "EWOULDBLOCK", true},
      {EINTR, "EINTR", true},
      {ECONNABORTED, "ECONNABORTED", true},
      {EPROTO, "EPROTO", true},
      {ENETDOWN, "ENETDOWN", true},
      {ENOPROTOOPT, "ENOPROTOOPT", true},
      {EHOSTDOWN, "EHOSTDOWN", true},
      {ENONET, "ENONET", true},
      {EHOSTUNREACH, "EHOSTUNREACH", true},
      {EOPNOTSUPP, "EOPNOTSUPP", true},
      {ENETUNREACH, "ENETUNREACH", true},
      {EMFILE, "EMFILE", false},
      {ENFILE, "ENFILE", false},
      {ENOBUFS, "ENOBUFS", false},
      {ENOMEM, "ENOMEM", false},
      {EPERM, "EPERM", false},
      {EBADF, "EBADF", false},
      {EINVAL, "EINVAL", false},
      {ENOTSOCK, "ENOTSOCK", false},
      {EFAULT, "EFAULT", false},
      {0, "0", false},
  };
  for (const auto &c : cases) EXPECT_EQ(c.transient, accept_error_is_transient(c.error)) << c.name;
}

TEST(ExponentialBackoff, GrowsOnFailuresAndShrinksOnSuccesses) {
  in_pool([] {
    exponential_backoff_t backoff(10, 160, 2.0, 0.5);
    cond_t never;
    std::vector<uint64_t> after_failures;
    for (int i = 0; i < 6; ++i) {
      backoff.failure(&never);
      after_failures.push_back(backoff.backoff_ms());
    }
    EXPECT_EQ((std::vector<uint64_t>{10, 20, 40, 80, 160, 160}), after_failures);
    std::vector<uint64_t> after_successes;
    for (int i = 0; i < 6; ++i) {
      backoff.success();
      after_successes.push_back(backoff.backoff_ms());
    }
    EXPECT_EQ((std::vector<uint64_t>{80, 40, 20, 10, 0, 0}), after_successes);

    // An interrupted sleep leaves the delay as it was.
    backoff.failure(&never);
    cond_t pulsed;
    pulsed.pulse();
    EXPECT_THROW(backoff.failure(&pulsed), interrupted_exc_t);
    EXPECT_EQ(10u, backoff.backoff_ms());
  });
}

}  // namespace tcp_listener_test
}  // namespace
