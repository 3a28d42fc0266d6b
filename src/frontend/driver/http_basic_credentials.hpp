#pragma once
// The user name and password of an HTTP "Authorization: Basic ..." header: the Base64 of "user:password", split at
// the first colon (a password may contain colons, a user name cannot).

#include <optional>
#include <string>

struct http_basic_credentials_t {
  std::string user;
  std::string password;
};

// None unless the value is the scheme "Basic" (in any case) and a well-formed Base64 token, with optional white
// space around it, whose text holds a colon after a non-empty user name.
std::optional<http_basic_credentials_t> parse_http_basic_credentials(const std::string &header_value);
