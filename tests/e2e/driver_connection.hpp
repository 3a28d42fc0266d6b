#pragma once
// A driver's connection to a real server for the end-to-end tests: logged in as one user, either through the
// authorization key of the older protocol or through SCRAM, it runs one query at a time and returns each answer's
// frame as JSON text.

#include <stdint.h>

#include <chrono>
#include <memory>
#include <string>

#include "e2e/client_socket.hpp"

namespace e2e {

class driver_t {
 public:
  // The administrator, through the authorization key of the older protocol.
  driver_t(int port, const std::string &key, std::chrono::seconds wait = std::chrono::seconds(60));
  // Any user, through SCRAM.
  driver_t(int port, const std::string &user, const std::string &user_password);

  // The answer to the term as a START query with these global options.
  std::string run(const std::string &term, const std::string &optargs = "{}");

 private:
  std::unique_ptr<client_socket_t> socket_;
  int64_t token_ = 0;
};

}  // namespace e2e
