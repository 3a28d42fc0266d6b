// The texts of the listening-socket exceptions.

#include "io/network/network_errors.hpp"

#include "base/containers/printf_buffer.hpp"
#include "base/utils.hpp"

// Builds the exception texts once, in the constructors, so that what() can return a pointer into
// the stored string; port 0 selects a message without host or port.
address_in_use_exc_t::address_in_use_exc_t(const char *hostname, int port) {
  if (port == 0) {
    info_ = "Could not establish sockets on all selected local addresses using the same port";
  } else {
    info_ = strprintf("The address at %s:%d is reserved or already in use", hostname, port);
  }
}

tcp_socket_exc_t::tcp_socket_exc_t(int error, int port)
    : info_(strprintf("TCP socket creation failed for port %d: %s", port, errno_string(error).c_str())) {}
