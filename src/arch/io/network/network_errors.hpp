#pragma once
// The exceptions of listening-socket set-up: an address that cannot be bound, and a socket that cannot be created.

#include <exception>
#include <string>

class address_in_use_exc_t : public std::exception {
 public:
  // Port 0 means that no single port could be found that is free on every selected address.
  address_in_use_exc_t(const char *hostname, int port);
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
