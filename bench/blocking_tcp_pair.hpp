#pragma once
// The yardstick of the network benchmarks: a loopback TCP connection over plain blocking sockets, served by a
// plain thread that answers every request of `request` bytes with `reply` bytes (none: the requests are a plain
// stream). The bare system calls by intent.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

class blocking_tcp_pair_t {
 public:
  blocking_tcp_pair_t(size_t request, size_t reply) : out_(request, 'q'), in_(reply) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), len) != 0 ||
        listen(listen_fd_, 1) != 0 || getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
      abort();
    }
    server_ = std::thread([this, request, reply] {
      const int fd = accept(listen_fd_, nullptr, nullptr);
      if (fd < 0)
        abort();
      set_nodelay(fd);
      std::vector<char> in(request), out(reply, 'r');
      while (recv_all(fd, in.data(), in.size())) send_all(fd, out.data(), out.size());
      close(fd);
    });
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr *>(&addr), len) != 0)
      abort();
    set_nodelay(fd_);
  }

  // Closes the connection and waits until the server has read every request.
  ~blocking_tcp_pair_t() { finish(); }

  blocking_tcp_pair_t(const blocking_tcp_pair_t &) = delete;
  blocking_tcp_pair_t &operator=(const blocking_tcp_pair_t &) = delete;

  // One request, and its reply when there is one.
  void exchange() {
    send_all(fd_, out_.data(), out_.size());
    if (!in_.empty() && !recv_all(fd_, in_.data(), in_.size()))
      abort();
  }

  void finish() {
    if (fd_ < 0)
      return;
    shutdown(fd_, SHUT_WR);
    server_.join();
    close(fd_);
    close(listen_fd_);
    fd_ = -1;
  }

 private:
  static void send_all(int fd, const char *p, size_t n) {
    while (n > 0) {
      const ssize_t res = send(fd, p, n, MSG_NOSIGNAL);
      if (res <= 0)
        abort();
      p += res;
      n -= res;
    }
  }

  // False when the other end closed.
  static bool recv_all(int fd, char *p, size_t n) {
    while (n > 0) {
      const ssize_t res = recv(fd, p, n, 0);
      if (res == 0)
        return false;
      if (res < 0)
        abort();
      p += res;
      n -= res;
    }
    return true;
  }

  static void set_nodelay(int fd) {
    const int one = 1;
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)) != 0)
      abort();
  }

  std::vector<char> out_, in_;
  int listen_fd_ = -1;
  int fd_ = -1;
  std::thread server_;
};
