#pragma once
// auth::username_t, the never-empty name of a user; the name "admin" belongs to the built-in administrator.

#include <compare>
#include <string>

#include "base/archive/archive.hpp"

namespace auth {

class username_t {
 public:
  // The empty name; only a target for deserialization (std::map's reader builds its entries before reading them).
  username_t() = default;
  // Throws auth::authentication_error_t (18, "Empty username") for an empty text.
  explicit username_t(const std::string &name);

  bool is_admin() const;
  const std::string &to_string() const { return username_; }

  bool operator==(const username_t &other) const = default;
  std::strong_ordering operator<=>(const username_t &other) const = default;

 private:
  friend void serialize_username(write_message_t *wm, const username_t &x);
  friend archive_result_t deserialize_username(read_stream_t *s, username_t *x);

  std::string username_;
};

void serialize_username(write_message_t *wm, const username_t &x);
archive_result_t deserialize_username(read_stream_t *s, username_t *x);
ARCHIVE_SAME_IN_EVERY_VERSION(username_t, serialize_username, deserialize_username)

}  // namespace auth
