// Checking and building names.

#include "base/containers/name_string.hpp"

#include "base/containers/printf_buffer.hpp"

namespace {

bool is_name_char(char c) {
  // Explicit ranges keep the test independent of the locale; the bytes of multi-byte UTF-8
  // characters fail it.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

const char *const name_string_t::valid_char_msg = "Use A-Za-z0-9_ only";

name_string_t name_string_t::guarantee_valid(const char *name) {
  name_string_t result;
  const bool ok = result.assign_value(name);
  guarantee(ok, "The name `%s` is not valid.", name);
  return result;
}

bool name_string_t::assign_value(const std::string &text) {
  if (text.empty())
    return false;
  for (char c : text) {
    if (!is_name_char(c))
      return false;
  }
  // Stored only after every character has passed, so a refused text leaves the former name in
  // place: "my_db1" is taken, while "my-db" and an empty text return false.
  str_ = text;
  return true;
}

void debug_print(printf_buffer_t *buf, const name_string_t &name) { debug_print(buf, name.str()); }
