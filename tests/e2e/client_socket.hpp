#pragma once
// The client side of the end-to-end tests: a TCP connection to the server on the loopback address whose every wait
// has a time-out, with the byte forms of the driver protocol (version magics, response frames) and one
// HTTP request with its parsed reply.

#include <stdint.h>

#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/little_endian.hpp"

namespace e2e {

// What a wait that ran out, a connection refused or a connection closed too early throws.
class client_error_t : public std::runtime_error {
 public:
  explicit client_error_t(const std::string &what) : std::runtime_error(what) {}
};

class client_socket_t {
 public:
  // Connects to 127.0.0.1 at the port, from the local address `from` of the loopback network when it is not empty;
  // each later wait gives up after `wait`.
  explicit client_socket_t(int port, std::chrono::seconds wait = std::chrono::seconds(60),
                           const std::string &from = "");
  ~client_socket_t();
  client_socket_t(const client_socket_t &) = delete;
  client_socket_t &operator=(const client_socket_t &) = delete;

  void send(const std::string &bytes);
  std::string read_exactly(size_t count);
  // The bytes before the next NUL byte, which is read too.
  std::string read_until_nul();
  // Everything until the server ends the stream.
  std::string read_to_end();
  // Closes both directions at once.
  void close_now();

 private:
  // Up to `limit` bytes, at least one; none at the end of the stream.
  size_t read_some(char *buffer, size_t limit);

  int fd_;
  const std::chrono::seconds wait_;
};

using test_support::le32;
using test_support::le64;

// The magic numbers of the handshakes.
constexpr uint32_t version_v0_3 = 0x5f75e83e;
constexpr uint32_t version_v0_4 = 0x400c2d20;
constexpr uint32_t version_v1_0 = 0x34c2bdc3;
constexpr uint32_t protocol_json = 0x7e6970c7;

struct response_frame_t {
  int64_t token;
  std::string json;
};
// One response frame, read whole.
response_frame_t read_response(client_socket_t *socket);
// A response frame's bytes taken apart; a frame whose length field does not match throws.
response_frame_t parse_response(const std::string &bytes);

struct http_reply_t {
  int status = 0;
  // Names in lower case.
  std::map<std::string, std::string> headers;
  std::string body;

  // The header's value; empty when there is none.
  std::string header(const std::string &lower_case_name) const {
    const auto it = headers.find(lower_case_name);
    return it == headers.end() ? "" : it->second;
  }
};
// One request on a connection of its own; the reply is read until the server closes the connection.
http_reply_t http_request(int port, const std::string &method, const std::string &target,
                          const std::vector<std::string> &header_lines, const std::string &body);

// "Authorization: Basic ..." for the user and password.
std::string basic_authorization(const std::string &user, const std::string &password);

}  // namespace e2e
