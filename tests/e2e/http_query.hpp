#pragma once
// A connection of the HTTP query endpoint as a client sees it: opened with a user's Basic credentials, it runs one
// query a request, each answered with one response frame.

#include <stdint.h>

#include <string>

namespace e2e {

class http_query_client_t {
 public:
  // Opens a connection on the administrative HTTP port; a refusal throws client_error_t.
  http_query_client_t(int http_port, const std::string &user, const std::string &password);

  // The JSON of the answer to the term as a START query with no options.
  std::string run(const std::string &term);

 private:
  int port_;
  std::string target_;
  int64_t token_ = 0;
};

// A connection id, which is standard Base64, made safe for a query string.
std::string url_escaped(const std::string &id);

}  // namespace e2e
