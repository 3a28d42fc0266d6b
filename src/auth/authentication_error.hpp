#pragma once
// auth::authentication_error_t, the error of a failed login: a numeric code for the client and a message.

#include <stdint.h>

#include <stdexcept>
#include <string>

namespace auth {

class authentication_error_t : public std::runtime_error {
 public:
  authentication_error_t(int32_t error_code, const std::string &message)
      : std::runtime_error(message), error_code_(error_code) {}

  int32_t error_code() const { return error_code_; }

 private:
  int32_t error_code_;
};

}  // namespace auth
