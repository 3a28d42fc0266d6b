// The forwarding proxy of the end-to-end tests: one poll loop over the listener and every pair of sockets.

#include "e2e/tcp_proxy.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

#include "e2e/server_process.hpp"

namespace e2e {

namespace {

// How long a stalled loop waits before it looks at the flag again.
constexpr int stalled_poll_ms = 20;

struct link_t {
  int fds[2];
};

// Reads what one side has and writes all of it to the other; false when the link is over.
bool forward(int from, int to) {
  char buf[65536];
  const ssize_t n = read(from, buf, sizeof(buf));
  if (n <= 0) {
    return false;
  }
  for (ssize_t done = 0; done < n;) {
    const ssize_t w = write(to, buf + done, n - done);
    if (w <= 0) {
      return false;
    }
    done += w;
  }
  return true;
}

}  // namespace

tcp_proxy_t::tcp_proxy_t(int target_port) : target_port_(target_port), stalled_(false) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof(addr);
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
      listen(listen_fd_, 16) != 0 || getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
    ADD_FAILURE() << "the proxy could not listen";
  }
  port_ = ntohs(addr.sin_port);
  if (pipe2(wake_fds_, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "the proxy could not make its pipe";
  }
  thread_ = std::thread([this] { run(); });
}

tcp_proxy_t::~tcp_proxy_t() {
  const char stop = 's';
  if (write(wake_fds_[1], &stop, 1) != 1) {
    ADD_FAILURE() << "could not stop the proxy";
  }
  thread_.join();
  close(wake_fds_[0]);
  close(wake_fds_[1]);
  close(listen_fd_);
}

void tcp_proxy_t::run() {
  std::vector<link_t> links;
  while (true) {
    std::vector<pollfd> fds = {{wake_fds_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    const bool stalled = stalled_;
    if (!stalled) {
      for (const link_t &link : links) {
        fds.push_back({link.fds[0], POLLIN, 0});
        fds.push_back({link.fds[1], POLLIN, 0});
      }
    }
    if (poll(fds.data(), fds.size(), stalled ? stalled_poll_ms : 100) < 0) {
      continue;
    }
    if (fds[0].revents != 0) {
      break;
    }
    std::vector<link_t> kept;
    for (size_t i = 0; i < links.size(); ++i) {
      bool alive = true;
      if (!stalled) {
        for (int side = 0; side < 2 && alive; ++side) {
          const short events = fds[2 + 2 * i + side].revents;
          if (events != 0) {
            alive = forward(links[i].fds[side], links[i].fds[1 - side]);
          }
        }
      }
      if (alive) {
        kept.push_back(links[i]);
      } else {
        close(links[i].fds[0]);
        close(links[i].fds[1]);
      }
    }
    links = kept;
    // After the forwarding, whose poll entries stand for the links as they were.
    if (fds[1].revents & POLLIN) {
      const int accepted = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      const int outgoing = accepted >= 0 ? connect_to_loopback(target_port_) : -1;
      if (outgoing >= 0) {
        links.push_back({{accepted, outgoing}});
      } else if (accepted >= 0) {
        close(accepted);
      }
    }
  }
  for (const link_t &link : links) {
    close(link.fds[0]);
    close(link.fds[1]);
  }
}

}  // namespace e2e
