#pragma once
// A TCP proxy for the end-to-end tests: listens on a loopback port and forwards each accepted connection to a
// target port, both ways, on a thread of its own. Forwarding can be stalled (bytes are held, the connections stay
// open) and resumed, so that a test can cut the link between two servers without either of them seeing a close.

#include <atomic>
#include <thread>

namespace e2e {

class tcp_proxy_t {
 public:
  explicit tcp_proxy_t(int target_port);
  // Closes every connection and stops the thread.
  ~tcp_proxy_t();
  tcp_proxy_t(const tcp_proxy_t &) = delete;
  tcp_proxy_t &operator=(const tcp_proxy_t &) = delete;

  int port() const { return port_; }

  void stall() { stalled_ = true; }
  void resume() { stalled_ = false; }

 private:
  void run();

  const int target_port_;
  int listen_fd_;
  int port_;
  int wake_fds_[2];
  std::atomic<bool> stalled_;
  std::thread thread_;
};

}  // namespace e2e
