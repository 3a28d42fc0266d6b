#pragma once
// auth::password_t, the stored form of a password: a PBKDF2-HMAC-SHA-256 hash of the text over a random salt with
// an iteration count, and whether the text was empty. The text itself is never kept.

#include <stdint.h>

#include <array>
#include <string>

#include "base/archive/archive.hpp"

class signal_t;

namespace ql {
class datum_t;
}  // namespace ql

namespace auth {

class password_t {
 public:
  static constexpr size_t salt_length = 16;
  static constexpr size_t hash_length = 32;
  // The count of every password set through the users table.
  static constexpr int32_t default_iteration_count = 4096;
  // The largest count that the object form accepts: 256 times the default, a second or two of hashing. A larger
  // count would let a writer of the users table keep the server hashing for as long as it likes.
  static constexpr int32_t max_iteration_count = 1 << 20;

  // Draws a fresh salt and hashes the text on the calling thread.
  password_t(const std::string &password, int32_t iteration_count);
  // The same, hashed off the event loop (crypto::pbkdf2_hmac_sha256_off_loop); throws interrupted_exc_t.
  password_t(const std::string &password, int32_t iteration_count, const signal_t *interruptor);
  // The object form {"password": text, "iterations": count}, hashed off the event loop; throws admin_op_exc_t and
  // interrupted_exc_t.
  password_t(const ql::datum_t &datum, const signal_t *interruptor);

  // A stand-in for a user that does not exist: a fresh salt, the default count and an all-zero hash.
  static password_t generate_random();
  // The stand-in that a login of a user that does not exist shows: a salt derived from the name and a secret this
  // server draws once, so that every login of the name gets the same salt while the server runs, as a real
  // user's would; the default count and an all-zero hash.
  static password_t for_unknown_user(const std::string &username);

  // The record a login uses. The records of the empty password that the server used to make had 1 iteration, and a
  // login that showed it told everyone the password was empty: such a record is hashed again, over its salt and off
  // the event loop, with the default count. Every other record is the record itself. Throws interrupted_exc_t.
  password_t with_login_count(const signal_t *interruptor) const;

  int32_t get_iteration_count() const { return iteration_count_; }
  const std::array<unsigned char, salt_length> &get_salt() const { return salt_; }
  const std::array<unsigned char, hash_length> &get_hash() const { return hash_; }
  bool is_empty() const { return is_empty_; }

  bool operator==(const password_t &other) const = default;

 private:
  friend class user_t;
  friend void serialize_password(write_message_t *wm, const password_t &x);
  friend archive_result_t deserialize_password(read_stream_t *s, password_t *x);

  // Unset fields; only for user_t's deserialization target.
  password_t() = default;
  // A stand-in over the salt: the default count, an all-zero hash.
  static password_t substitute(const std::array<unsigned char, salt_length> &salt);

  int32_t iteration_count_ = 0;
  std::array<unsigned char, salt_length> salt_{};
  std::array<unsigned char, hash_length> hash_{};
  bool is_empty_ = false;
};

void serialize_password(write_message_t *wm, const password_t &x);
archive_result_t deserialize_password(read_stream_t *s, password_t *x);
ARCHIVE_SAME_IN_EVERY_VERSION(password_t, serialize_password, deserialize_password)

}  // namespace auth
