// Percent-encoding and decoding.

#include "frontend/http/url_escape.hpp"

#include <utility>

namespace {

// Returns 0 to 15, or -1 for a character that is no hexadecimal digit, which callers must test
// before combining two digits.
int hex_digit_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

}  // namespace

// The ranges are spelled out so that the answer does not depend on the locale, as isalnum's would.
bool is_url_unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string percent_escape(const std::string &text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    if (is_url_unreserved(c)) {
      result.push_back(c);
    } else {
      // Where char is signed, a byte from 0x80 up is negative and would index before the digits.
      // As unsigned, 0xE9 splits into 14 and 9 and gives "%E9".
      const unsigned char byte = static_cast<unsigned char>(c);
      result.push_back('%');
      result.push_back(digits[byte >> 4]);
      result.push_back(digits[byte & 0xF]);
    }
  }
  return result;
}

bool percent_unescape(const std::string &text, std::string *out) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text: "%4" has size 2, so index 2 is refused, while "%41"
      // has size 3 and decodes to 4 * 16 + 1 = 65, "A".
      if (i + 2 >= text.size()) {
        return false;
      }
      const int high = hex_digit_value(text[i + 1]);
      const int low = hex_digit_value(text[i + 2]);
      if (high < 0 || low < 0) {
        return false;
      }
      result.push_back(static_cast<char>(high * 16 + low));
      // Skips the two digits; the loop's own increment skips the "%".
      i += 2;
    } else if (is_url_unreserved(c)) {
      result.push_back(c);
    } else {
      return false;
    }
  }
  *out = std::move(result);
  return true;
}
