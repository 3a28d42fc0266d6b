#pragma once
// One HTTP request and one response as the server and its applications see them, and the interface of an
// application: it looks at a request's head before the body is read, answering at once what it can (a request without
// valid credentials above all), and fills the response of a request, waiting only on coroutine primitives.

#include <stdint.h>

#include <map>
#include <optional>
#include <string>

#include "core/concurrency/signal.hpp"
#include "frontend/http/resource.hpp"
#include "io/network/address.hpp"

// The request method, decoded from the exact method word.
enum class http_method_t {
  HEAD = 0,
  GET = 1,
  POST = 2,
  PUT = 3,
  DELETE = 4,
  TRACE = 5,
  OPTIONS = 6,
  CONNECT = 7,
  PATCH = 8
};

// The method of a case-sensitive method word; nothing for any other word.
std::optional<http_method_t> http_method_from_word(const std::string &word);

struct http_req_t {
  // The path is unset until the parser assigns it.
  http_req_t();
  // Throws std::invalid_argument unless the path is non-empty and begins with "/".
  explicit http_req_t(const std::string &resource_path);
  // The same request with a path that starts at `resource_start`, an iterator of other's path.
  http_req_t(const http_req_t &other, const http_resource_t::iterator &resource_start);

  // Lower-cases the name first, so the lookup is case-insensitive.
  std::optional<std::string> find_header_line(const std::string &name) const;
  bool has_header_line(const std::string &name) const;
  // The exact, case-sensitive name.
  std::optional<std::string> find_query_param(const std::string &name) const;
  // Stores the pair under the lower-cased name unless that name is present already.
  void add_header_line(const std::string &name, const std::string &value);

  http_resource_t resource;
  // Left at its default when the connection cannot tell.
  ip_and_port_t peer;
  http_method_t method;
  // Raw: nothing is percent-decoded; a name given twice keeps its first value.
  std::map<std::string, std::string> query_params;
  // The text after "HTTP/" on the request line; empty when the line has no such part.
  std::string version;
  std::map<std::string, std::string> header_lines;
  std::string body;
};

struct http_res_t {
  // No code yet: the application sets it.
  http_res_t();
  explicit http_res_t(int32_t code);
  http_res_t(int32_t code, const std::string &content_type, const std::string &body);

  // Stores the pair under the lower-cased name unless that name is present already.
  void add_header_line(const std::string &name, const std::string &value);
  // Adds Content-Type and Content-Length and stores the body; only on a response without either header and with
  // an empty body.
  void set_body(const std::string &content_type, const std::string &body);

  std::string version;
  int32_t code;
  std::map<std::string, std::string> header_lines;
  std::string body;
};

// What an application makes of a request's head (its request line and header lines), before the body is read.
struct http_head_decision_t {
  // The response is filled: the body is never read and the request is not handed to http_app_t::handle.
  static http_head_decision_t answered() { return {true, 0}; }
  // The request goes on to http_app_t::handle with at most max_body_size bytes of its body; the rest is never read.
  static http_head_decision_t read_body(int64_t max_body_size) { return {false, max_body_size}; }
  static http_head_decision_t read_whole_body() { return read_body(INT64_MAX); }

  bool is_answered;
  int64_t max_body_size;
};

class http_app_t {
 public:
  // The server asks this first, with a request whose body is still empty; a request that needs credentials is
  // refused here, so that a client without them cannot make the server hold a large body. May fill the response
  // only when it answers. By default every request goes on with its whole body.
  virtual http_head_decision_t handle_head(const http_req_t &head, http_res_t *result, const signal_t *interruptor);
  // Fills the response of a request that handle_head let through, with as much of the body as it asked for; called
  // without handle_head, it answers as the two together would. Gives up by throwing interrupted_exc_t when the
  // interruptor is pulsed.
  virtual void handle(const http_req_t &request, http_res_t *result, const signal_t *interruptor) = 0;
  virtual ~http_app_t() {}
};

// The reason phrase of a status code the server and its applications produce.
const char *http_status_phrase(int32_t code);

// A response of the code with the body as "application/text".
http_res_t http_error_res(const std::string &content, int32_t code);
