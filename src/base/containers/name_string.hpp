#pragma once
// name_string_t: a database, table, server or index name known to keep the naming rule (at least one character,
// each an ASCII letter, an ASCII digit or '_'). Its archive form is a plain string, which reading does not check.

#include <compare>
#include <string>

#include "base/archive/stl_types.hpp"

class printf_buffer_t;

class name_string_t {
 public:
  // The rule, as shown to users whose name is refused.
  static const char *const valid_char_msg;

  // Empty, which is not a valid name.
  name_string_t() = default;

  // A name from a text known to be valid; an invalid one is a broken invariant.
  static name_string_t guarantee_valid(const char *name);

  // False, with the name unchanged, when the text breaks the rule.
  bool assign_value(const std::string &text);

  bool empty() const { return str_.empty(); }
  const std::string &str() const { return str_; }
  const char *c_str() const { return str_.c_str(); }

  bool operator==(const name_string_t &other) const = default;
  std::strong_ordering operator<=>(const name_string_t &other) const = default;

 private:
  template <cluster_version_t W>
  friend archive_result_t deserialize(read_stream_t *s, name_string_t *name);

  std::string str_;
};

// The name as a quoted, escaped string.
void debug_print(printf_buffer_t *buf, const name_string_t &name);

template <cluster_version_t W>
void serialize(write_message_t *wm, const name_string_t &name) {
  serialize<W>(wm, name.str());
}

template <cluster_version_t W>
archive_result_t deserialize(read_stream_t *s, name_string_t *name) {
  return deserialize<W>(s, &name->str_);
}

template <cluster_version_t W>
size_t serialized_size(const name_string_t &name) {
  return serialized_size<W>(name.str());
}
