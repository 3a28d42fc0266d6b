#pragma once
// client_protocol::client_server_error_t, a refused handshake on the driver port: the message and the code that the
// client is told. Code -1 stands for every refusal of the older protocols and of the version check; 1 to 5 for the
// fields of the JSON handshake; 7, 8 and 9 for its message reader.

#include <stdint.h>

#include <stdexcept>
#include <string>

namespace client_protocol {

class client_server_error_t : public std::runtime_error {
 public:
  client_server_error_t(int32_t error_code, const std::string &message)
      : std::runtime_error(message), error_code_(error_code) {}

  int32_t error_code() const { return error_code_; }

 private:
  int32_t error_code_;
};

}  // namespace client_protocol
