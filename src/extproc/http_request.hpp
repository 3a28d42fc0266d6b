#pragma once
// The records of one outgoing HTTP request: the options the server sends a worker process and the result the worker
// sends back, with their defaults and their byte forms on the worker channel.

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "datum/configured_limits.hpp"
#include "datum/datum.hpp"
#include "datum/quql_version.hpp"
#include "extproc/http_destination.hpp"

class read_stream_t;
class write_message_t;
enum class archive_result_t : int;

enum class http_auth_type_t : uint8_t { NONE = 0, BASIC = 1, DIGEST = 2 };
enum class http_request_method_t : uint8_t { GET = 0, HEAD = 1, POST = 2, PUT = 3, PATCH = 4, DELETE = 5 };
enum class http_result_format_t : uint8_t { AUTO = 0, TEXT = 1, JSON = 2, JSONP = 3, BINARY = 4 };

// "GET" .. "DELETE"; any other value is "UNKNOWN".
const char *http_method_to_string(http_request_method_t method);

class http_request_spec_t {
 public:
  class auth_t {
   public:
    auth_t() : type(http_auth_type_t::NONE) {}
    void make_basic(const std::string &user, const std::string &pass);
    void make_digest(const std::string &user, const std::string &pass);

    http_auth_type_t type;
    std::string username;
    std::string password;
  };

  http_request_spec_t();

  auth_t auth;
  http_request_method_t method;
  http_result_format_t result_format;
  std::string proxy;
  std::string url;
  // An object whose values are numbers, strings or null.
  ql::datum_t url_params;
  // Whole header lines: name, colon, value.
  std::vector<std::string> header;
  // Lines loaded into the transfer's cookie store before the request.
  std::vector<std::string> cookies;
  std::string data;
  // When not empty, a POST sends these fields encoded in place of data.
  std::map<std::string, std::string> form_data;
  // For turning a JSON body into a value.
  ql::configured_limits_t limits;
  quql_version_t version;
  uint64_t timeout_ms;
  uint64_t attempts;
  uint32_t max_redirects;
  bool verify;
  // Where the transfer may connect; the defaults refuse local addresses.
  http_destinations_t destinations;
};

class http_request_result_t {
 public:
  http_request_result_t();

  // Null until response headers were parsed, then an object.
  ql::datum_t header;
  // Null until a body became a value.
  ql::datum_t body;
  std::vector<std::string> cookies;
  // Empty when the request succeeded.
  std::string error;
};

// The destinations follow the other fields: whether local addresses may be reached (1 byte), the own ports (a
// count and 2 bytes each) and the own addresses (a count and a string each).
void serialize_http_request_spec(write_message_t *wm, const http_request_spec_t &spec);
// Stops at the first field that fails; an enumeration byte out of its range is RANGE_ERROR.
archive_result_t deserialize_http_request_spec(read_stream_t *s, http_request_spec_t *spec);

void serialize_http_request_result(write_message_t *wm, const http_request_result_t &result);
archive_result_t deserialize_http_request_result(read_stream_t *s, http_request_result_t *result);
