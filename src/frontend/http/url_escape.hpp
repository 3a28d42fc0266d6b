#pragma once
// Percent-encoding of URL text over the unreserved bytes A-Z, a-z, 0-9, "-", ".", "_" and "~".

#include <string>

bool is_url_unreserved(char c);

// Unreserved bytes as they are, every other byte as "%" and two upper-case hexadecimal digits.
std::string percent_escape(const std::string &text);

// Decodes "%" and two hexadecimal digits (either case) and copies unreserved bytes; false, with *out untouched, at
// any other byte or at a "%" without two hexadecimal digits after it.
[[nodiscard]] bool percent_unescape(const std::string &text, std::string *out);
