// Binding, listening and the accept loops of TCP listeners; accepted sockets and the accept back-off.

#include "io/network/tcp_listener.hpp"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/log_rate_limit.hpp"
#include "base/logger.hpp"
#include "base/utils.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/pmap.hpp"
#include "core/timing.hpp"
#include "runtime/coroutines.hpp"

namespace {

// Turns a set of local addresses and a port into listening sockets and hands each accepted socket
// to a callback in its own coroutine. Binding comes first, with retries and a fallback to IPv4,
// then listening, then one accept loop per address. A reservation stops after the binding, and the
// throwing listener can later take its sockets over and go on from there. The sockets, their event
// watchers and the address set are matched by position, so a change to the set calls for new
// sockets. An accepted descriptor has one owner at a time, which closes it unless a connection
// takes it.
constexpr int listen_backlog = 256;
constexpr int port_zero_bind_attempts = 20;

// Clients can make every accept fail for a while (by using up the descriptors), so the failures are logged at most
// once a minute.
log_rate_limit_t accept_failure_log(60000);

}  // namespace

// The switch below names only EAGAIN: a second case label of the same value would not compile, and
// a different value would need its own case.
static_assert(EWOULDBLOCK == EAGAIN);

// Running out of descriptors (EMFILE) falls to the default, so the accept loop logs it and backs
// off instead of waiting for the next event.
bool accept_error_is_transient(int error) {
  switch (error) {
    case EAGAIN:
    case EINTR:
    case ECONNABORTED:
    // The network errors Linux passes on from the connection just taken; they are to be treated like EAGAIN.
    case ENETDOWN:
    case EPROTO:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

linux_tcp_conn_descriptor_t::linux_tcp_conn_descriptor_t(int fd) : fd_(fd) { guarantee(fd != -1); }

linux_tcp_conn_descriptor_t::~linux_tcp_conn_descriptor_t() {
  if (fd_ != -1 && close(fd_) != 0)
    logERR("Could not close socket: %s", errno_string(errno).c_str());
}

void linux_tcp_conn_descriptor_t::make_conn(linux_tcp_conn_t **tcp_conn_out) {
  *tcp_conn_out = new linux_tcp_conn_t(fd_);
  // The connection has the descriptor now; -1 keeps the destructor from closing it underneath. A
  // descriptor object can therefore make only one connection, and peer_address returns false
  // afterwards.
  fd_ = -1;
}

void linux_tcp_conn_descriptor_t::make_conn(std::unique_ptr<linux_tcp_conn_t> *tcp_conn_out) {
  tcp_conn_out->reset(new linux_tcp_conn_t(fd_));
  fd_ = -1;
}

bool linux_tcp_conn_descriptor_t::peer_address(ip_address_t *out) const {
  sockaddr_storage addr;
  socklen_t addr_len = sizeof(addr);
  // sockaddr_storage has room for either family. The family is checked before the conversion, and
  // *out keeps its old value when the result is false.
  if (::getpeername(fd_, reinterpret_cast<sockaddr *>(&addr), &addr_len) != 0 ||
      (addr.ss_family != AF_INET && addr.ss_family != AF_INET6)) {
    return false;
  }
  *out = ip_address_t(reinterpret_cast<sockaddr *>(&addr));
  return true;
}

// With the accept loop's settings (10, 160, 2.0, 0.5) the first failure only yields and sets the
// delay to 10; the next ones sleep 10, 20, 40, 80 and then 160 ms each time. An interrupted sleep
// leaves the delay as it was.
void exponential_backoff_t::failure(const signal_t *interruptor) {
  if (backoff_ms_ == 0) {
    coro_t::yield();
    backoff_ms_ = min_backoff_ms_;
    return;
  }
  sleep_interruptible(backoff_ms_, interruptor);
  const uint64_t backoff_ms = backoff_ms_;
  const double fail_factor = fail_factor_;
  // The product is cut to a whole number, so a small factor could stop the growth: 10 * 1.05 gives
  // 10 again. The check is made before the cap, which may well leave the delay unchanged.
  guarantee(static_cast<uint64_t>(backoff_ms * fail_factor) > backoff_ms, "rounding screwed it up");
  backoff_ms_ = std::min(static_cast<uint64_t>(backoff_ms * fail_factor), max_backoff_ms_);
}

void exponential_backoff_t::success() {
  const uint64_t backoff_ms = backoff_ms_;
  const double success_factor = success_factor_;
  // The mirror of the check in failure: the delay must really shrink, except that zero stays zero.
  guarantee(static_cast<uint64_t>(backoff_ms * success_factor) < backoff_ms || backoff_ms == 0,
            "rounding screwed it up");
  backoff_ms_ = static_cast<uint64_t>(backoff_ms * success_factor);
  // With a minimum of 10 and a factor of 0.5, 40 goes to 20, then 10, then 5, which is below the
  // minimum and becomes 0. The next failure then only yields again.
  if (backoff_ms_ < min_backoff_ms_)
    backoff_ms_ = 0;
}

linux_nonthrowing_tcp_listener_t::linux_nonthrowing_tcp_listener_t(const std::set<ip_address_t> &bind_addresses,
                                                                   int port, const callback_t &callback)
    : callback_(callback), local_addresses_(bind_addresses), port_(port), bound_(false) {
  if (local_addresses_.empty()) {
    local_addresses_.insert(ip_address_t::any(AF_INET6));
    local_addresses_.insert(ip_address_t::any(AF_INET));
  }
}

// The drainer goes first, while the sockets, watchers and addresses used by the accept loops still
// exist. It is null, and this does nothing, if listening never began.
linux_nonthrowing_tcp_listener_t::~linux_nonthrowing_tcp_listener_t() { accept_loop_drainer_.reset(); }

// Makes a fresh, unbound socket for each address, so every binding round starts clean. Returns 0
// or the errno value of the first socket call that failed. Socket i belongs to the i-th address in
// the set's order, which bind_sockets and the accept loops rely on.
int linux_nonthrowing_tcp_listener_t::init_sockets() {
  // The watchers refer to the old descriptors, so they go before the array that holds those.
  event_watchers_.clear();
  socks_ = std::make_unique<scoped_fd_t[]>(local_addresses_.size());
  size_t i = 0;
  for (const ip_address_t &address : local_addresses_) {
    const int fd = socket(address.get_address_family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd == -1) {
      // Saved at once, since logging may change errno.
      const int error = errno;
      logERR("socket failed: %s", errno_string(error).c_str());
      return error;
    }
    socks_[i].reset(fd);
    event_watchers_.push_back(std::make_unique<event_watcher_t>(fd, this));

    const int sockoptval = 1;
    // Lets the port be bound while connections of an earlier listener on it are still in
    // TIME_WAIT.
    int res = setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &sockoptval, sizeof(sockoptval));
    guarantee_err(res != -1, "Could not set EXCLUSIVEADDRUSE option");
    res = setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &sockoptval, sizeof(sockoptval));
    guarantee_err(res != -1, "Could not set TCP_NODELAY option");
    if (address.is_ipv6()) {
      // So that the IPv4 wildcard can take the same port beside the IPv6 one.
      res = setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &sockoptval, sizeof(sockoptval));
      guarantee_err(res != -1, "Could not set IPV6_V6ONLY option");
    }
    ++i;
  }
  return 0;
}

int linux_nonthrowing_tcp_listener_t::bind_socket(int fd, const ip_address_t &address, int *port) {
  sockaddr_storage sa;
  // Fields not set below, such as the IPv6 flow information, must be zero.
  memset(&sa, 0, sizeof(sa));
  socklen_t sa_len;
  if (address.is_ipv4()) {
    sockaddr_in *sa4 = reinterpret_cast<sockaddr_in *>(&sa);
    sa4->sin_family = AF_INET;
    sa4->sin_port = htons(*port);
    sa4->sin_addr = address.get_ipv4_addr();
    sa_len = sizeof(sockaddr_in);
  } else {
    sockaddr_in6 *sa6 = reinterpret_cast<sockaddr_in6 *>(&sa);
    sa6->sin6_family = AF_INET6;
    sa6->sin6_port = htons(*port);
    sa6->sin6_addr = address.get_ipv6_addr();
    sa6->sin6_scope_id = address.get_ipv6_scope_id();
    sa_len = sizeof(sockaddr_in6);
  }
  if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sa_len) != 0) {
    const int error = errno;
    logWRN("bind failed: %s", errno_string(error).c_str());
    return error;
  }
  // Storing the kernel's choice makes the remaining addresses ask for the same port: if the first
  // address is given 40001, the second is bound to 40001 and not to another random port.
  if (*port == 0) {
    sockaddr_storage bound_sa;
    socklen_t bound_len = sizeof(bound_sa);
    const int res = getsockname(fd, reinterpret_cast<sockaddr *>(&bound_sa), &bound_len);
    guarantee_err(res != -1, "Could not determine socket local port number");
    *port = port_t(reinterpret_cast<sockaddr *>(&bound_sa)).value();
  }
  return 0;
}

void linux_nonthrowing_tcp_listener_t::fallback_to_ipv4(int error, int port) {
  bool removed_any = false;
  for (auto it = local_addresses_.begin(); it != local_addresses_.end();) {
    if (it->is_ipv6()) {
      if (it->is_any())
        local_addresses_.insert(ip_address_t::any(AF_INET));
      it = local_addresses_.erase(it);
      removed_any = true;
    } else {
      ++it;
    }
  }
  // Without an IPv6 address to drop, another round would meet the same error. This also limits
  // bind_sockets to one fallback per call.
  if (!removed_any)
    throw tcp_socket_exc_t(error, port);
  logERR("Failed to create sockets for listener on port %d, falling back to IPv4 only", port);
}

void linux_nonthrowing_tcp_listener_t::bind_sockets() {
  // A fixed port gets one try, as a new socket would meet the same conflict. With port 0, a port
  // that is free on one address may be taken on another, so new picks are worthwhile.
  int attempts = port_ == 0 ? port_zero_bind_attempts : 1;
  for (;;) {
    // Each round starts from the configured port, so with port 0 a pick that failed on some
    // address is forgotten.
    int chosen_port = port_;
    const int res = init_sockets();
    if (res == EAFNOSUPPORT) {
      fallback_to_ipv4(res, chosen_port);
      // Makes up for the decrement at the end of the round, so that the fallback does not use up
      // the single try of a fixed port.
      ++attempts;
    } else if (res != 0) {
      throw tcp_socket_exc_t(res, port_);
    } else {
      bool all_bound = true;
      size_t i = 0;
      for (const ip_address_t &address : local_addresses_) {
        const int bind_res = bind_socket(socks_[i].get(), address, &chosen_port);
        ++i;
        if (bind_res == 0)
          continue;
        all_bound = false;
        if (bind_res == EADDRNOTAVAIL) {
          fallback_to_ipv4(bind_res, chosen_port);
          ++attempts;
        } else if (bind_res != EADDRINUSE && bind_res != EACCES) {
          throw tcp_socket_exc_t(bind_res, port_);
        }
        // The loop must end here: the fallback may have erased the very address it stands on, and
        // the next round binds new sockets for the whole set anyway.
        break;
      }
      // Only a complete round changes the port and the bound flag.
      if (all_bound) {
        bound_ = true;
        port_ = chosen_port;
        return;
      }
    }
    --attempts;
    if (attempts <= 0)
      throw tcp_socket_exc_t(EADDRINUSE, port_);
  }
}

bool linux_nonthrowing_tcp_listener_t::begin_listening() {
  // A port the kernel picks here may be picked at the same moment for another socket with address reuse; both bind
  // it, and only the first to listen keeps it. The other picks again.
  const bool picks_its_port = !bound_ && port_ == 0;
  for (int attempt = 1;; ++attempt) {
    if (!bound_) {
      try {
        bind_sockets();
      } catch (const tcp_socket_exc_t &) {
        return false;
      }
    }
    const int listen_error = listen_on_every_socket();
    if (listen_error == 0)
      break;
    if (!picks_its_port || attempt >= port_zero_bind_attempts) {
      logWRN("listen failed: %s", errno_string(listen_error).c_str());
      return false;
    }
    // Makes the next round bind new sockets to a new pick; those that already listen on the lost
    // port are replaced with the rest.
    bound_ = false;
    port_ = 0;
  }
  accept_loop_drainer_ = std::make_unique<auto_drainer_t>();
  // The coroutine holds a drainer lock for as long as the accept loops run, and this is what the
  // destructor waits for.
  coro_t::spawn_sometime([this, lock = accept_loop_drainer_->lock()] { accept_loop(lock); });
  return true;
}

// When a later socket fails, the earlier ones are left listening; the caller either binds anew or
// gives up. Errors other than EADDRINUSE end in the guarantee.
int linux_nonthrowing_tcp_listener_t::listen_on_every_socket() {
  for (size_t i = 0; i < local_addresses_.size(); ++i) {
    const int res = listen(socks_[i].get(), listen_backlog);
    // Sockets with address reuse may all bind one port while none listens; only the first to listen keeps it.
    if (res != 0 && errno == EADDRINUSE)
      return EADDRINUSE;
    guarantee_err(res == 0, "Couldn't listen to the socket");
  }
  return 0;
}

void linux_nonthrowing_tcp_listener_t::accept_loop(const auto_drainer_t::lock_t &lock) {
  // Each loop receives its own copy, so failures on one address do not slow down the others.
  exponential_backoff_t backoff(10, 160, 2.0, 0.5);
  pmap(local_addresses_.size(), [&](int64_t i) { accept_loop_single(lock, backoff, i); });
}

void linux_nonthrowing_tcp_listener_t::accept_loop_single(const auto_drainer_t::lock_t &lock,
                                                          exponential_backoff_t backoff, size_t index) {
  const signal_t *drain_signal = lock.get_drain_signal();
  const int listen_fd = socks_[index].get();
  while (!drain_signal->is_pulsed()) {
    int new_sock = -1;
    overlapped_operation_t op(event_watchers_[index].get());
    // The callback tries to accept and returns false to go on waiting for input, or true once
    // there is a socket or a lasting error.
    op.start(poll_event_in, [listen_fd, &new_sock](size_t *, int *error) {
      const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd != -1) {
        new_sock = fd;
        return true;
      }
      if (accept_error_is_transient(errno))
        return false;
      *error = errno;
      return true;
    });
    op.wait_interruptible(drain_signal);
    // A connection may have been accepted just as draining began. No handler will get it, so it is
    // closed here.
    if (drain_signal->is_pulsed()) {
      if (new_sock != -1)
        close(new_sock);
      break;
    }
    if (op.error() != 0) {
      log_rate_limited(&accept_failure_log, log_level_error, "accept4 failed: %s", errno_string(op.error()).c_str());
      try {
        backoff.failure(drain_signal);
      } catch (const interrupted_exc_t &) {
        break;
      }
    } else {
      coro_t::spawn_now_dangerously([this, new_sock] { handle(new_sock); });
      backoff.success();
    }
  }
}

void linux_nonthrowing_tcp_listener_t::handle(int sock) {
  // The handler keeps its own copy of the callback: it may outlive the listener.
  const callback_t callback = callback_;
  // The callback may move the pointer out to keep the socket; whatever it leaves here is closed on
  // return.
  std::unique_ptr<linux_tcp_conn_descriptor_t> nconn(new linux_tcp_conn_descriptor_t(sock));
  callback(nconn);
}

linux_tcp_port_reservation_t::linux_tcp_port_reservation_t(const std::set<ip_address_t> &bind_addresses, int port)
    : listener_(new linux_nonthrowing_tcp_listener_t(bind_addresses, port,
                                                     [](std::unique_ptr<linux_tcp_conn_descriptor_t> &) {})) {
  // Binding without listening starts no accept loop, so the empty callback is not called before a
  // throwing listener replaces it.
  listener_->bind_sockets();
}

int linux_tcp_port_reservation_t::get_port() const { return listener_->get_port(); }

linux_throwing_tcp_listener_t::linux_throwing_tcp_listener_t(const std::set<ip_address_t> &bind_addresses, int port,
                                                             const callback_t &callback)
    : listener_(new linux_nonthrowing_tcp_listener_t(bind_addresses, port, callback)) {
  if (!listener_->begin_listening())
    throw address_in_use_exc_t("localhost", listener_->get_port());
}

// Takes the listener out of the reservation, whose pointer is null afterwards, so its get_port
// must not be called any more.
linux_throwing_tcp_listener_t::linux_throwing_tcp_listener_t(linux_tcp_port_reservation_t *reservation,
                                                             const callback_t &callback)
    : listener_(std::move(reservation->listener_)) {
  // Set before listening starts, because the handlers copy the callback as soon as connections
  // arrive.
  listener_->callback_ = callback;
  if (!listener_->begin_listening())
    throw address_in_use_exc_t("localhost", listener_->get_port());
}
