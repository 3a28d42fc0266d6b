// Reading HTTP Basic credentials out of an Authorization header value.
#include "frontend/driver/http_basic_credentials.hpp"

#include <strings.h>

#include "core/crypto/base64.hpp"
#include "core/crypto/error.hpp"

namespace {

bool is_space(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::optional<http_basic_credentials_t> parse_http_basic_credentials(const std::string &header_value) {
  static const std::string scheme = "Basic";
  size_t begin = 0;
  while (begin < header_value.size() && is_space(header_value[begin])) ++begin;
  // At least one character must follow the scheme, so a bare "Basic" or an all-blank value ends
  // here, and the index in the last test stays inside the string.
  if (header_value.size() - begin <= scheme.size() ||
      strncasecmp(header_value.c_str() + begin, scheme.c_str(), scheme.size()) != 0 ||
      !is_space(header_value[begin + scheme.size()]))
    return std::nullopt;
  begin += scheme.size();
  while (begin < header_value.size() && is_space(header_value[begin])) ++begin;
  size_t end = header_value.size();
  while (end > begin && is_space(header_value[end - 1])) --end;

  std::string text;
  // The decoder reports a malformed token by throwing; the caller gets the same empty result as
  // for a wrong scheme.
  try {
    text = crypto::base64_decode(header_value.substr(begin, end - begin));
  } catch (const crypto::error_t &) {
    return std::nullopt;
  }
  const size_t colon = text.find(':');
  // The password may be empty: "ann:" gives user "ann" and an empty password, while ":pw" and
  // "ann" are refused.
  if (colon == std::string::npos || colon == 0)
    return std::nullopt;
  return http_basic_credentials_t{text.substr(0, colon), text.substr(colon + 1)};
}
