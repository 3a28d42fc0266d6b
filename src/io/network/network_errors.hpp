#pragma once
// The exceptions of listening-socket set-up: an address that cannot be bound, and a socket that cannot be created.

#include <exception>
#include <string>
#include <utility>

class address_in_use_exc_t : public std::exception {
 public:
  // Port 0 means that no single port could be found that is free on every selected address.
  address_in_use_exc_t(const char *hostname, int port);
  // Any text, such as another exception's text in the words of the service that could not bind.
  explicit address_in_use_exc_t(std::string info) : info_(std::move(info)) {}
  ~address_in_use_exc_t() throw() override {}
  const char *what() const throw() override { return info_.c_str(); }

 private:
  std::string info_;
};

class tcp_socket_exc_t : public std::exception {
 public:
  tcp_socket_exc_t(int error, int port);
  ~tcp_socket_exc_t() throw() override {}
  const char *what() const throw() override { return info_.c_str(); }

 private:
  std::string info_;
};
