// auth::password_t: the salted hash of a password, built from its text or from the object form of a users row, and
// its archive form.
#include "auth/password.hpp"

#include <algorithm>
#include <set>

#include "auth/admin_op_exc.hpp"
#include "auth/datum_fields.hpp"
#include "base/archive/varint.hpp"
#include "core/crypto/hash.hpp"
#include "core/crypto/pbkdf2.hpp"
#include "core/crypto/pbkdf2_off_loop.hpp"
#include "core/crypto/random.hpp"
#include "datum/datum.hpp"

namespace auth {

namespace {

// The count of the object form: an integral number from 1 to the ceiling. Larger counts are refused rather than cut
// down, so the stored record is always the one the client asked for.
int32_t iteration_count_from_datum(const ql::datum_t &value) {
  if (value.get_type() == ql::datum_t::R_NUM && value.as_num() > password_t::max_iteration_count) {
    throw_admin_op_exc("Expected `iterations` to be at most " + std::to_string(password_t::max_iteration_count) +
                       ", got " + print_for_message(value) + ".");
  }
  int64_t count;
  if (value.get_type() != ql::datum_t::R_NUM || !ql::datum_t::number_as_integer(value.as_num(), &count) || count < 1) {
    throw_admin_op_exc("Expected `iterations` to be an integer greater than zero, got " + print_for_message(value) +
                       ".");
  }
  return static_cast<int32_t>(count);
}

// Drawn at the first use, kept in memory only: the salts of unknown users change when the server restarts.
const std::array<unsigned char, crypto::sha256_size> &unknown_user_secret() {
  static const std::array<unsigned char, crypto::sha256_size> secret = [] {
    std::array<unsigned char, crypto::sha256_size> bytes;
    crypto::random_bytes(bytes.data(), bytes.size());
    return bytes;
  }();
  return secret;
}

archive_result_t deserialize_fixed_bytes(read_stream_t *s, unsigned char *out, size_t length) {
  uint64_t announced;
  const archive_result_t res = deserialize_varint_uint64(s, &announced);
  if (res != archive_result_t::SUCCESS)
    return res;
  if (announced != length)
    return archive_result_t::RANGE_ERROR;
  const int64_t got = force_read(s, out, static_cast<int64_t>(length));
  if (got == -1)
    return archive_result_t::SOCK_ERROR;
  if (got < static_cast<int64_t>(length))
    return archive_result_t::SOCK_EOF;
  return archive_result_t::SUCCESS;
}

}  // namespace

password_t::password_t(const std::string &password, int32_t iteration_count)
    : iteration_count_(iteration_count), is_empty_(password.empty()) {
  crypto::random_bytes(salt_.data(), salt_.size());
  hash_ = crypto::pbkdf2_hmac_sha256(password, salt_.data(), salt_.size(), iteration_count_);
}

password_t::password_t(const std::string &password, int32_t iteration_count, const signal_t *interruptor)
    : iteration_count_(iteration_count), is_empty_(password.empty()) {
  crypto::random_bytes(salt_.data(), salt_.size());
  hash_ = crypto::pbkdf2_hmac_sha256_off_loop(password, salt_.data(), salt_.size(), iteration_count_, interruptor);
}

password_t::password_t(const ql::datum_t &datum, const signal_t *interruptor) {
  check_is_object(datum);
  std::set<std::string> keys = object_keys(datum);

  const ql::datum_t iterations = datum.get_field("iterations", ql::NOTHROW);
  if (!iterations.has())
    throw_admin_op_exc("Expected a field named `iterations`.");
  iteration_count_ = iteration_count_from_datum(iterations);
  keys.erase("iterations");

  crypto::random_bytes(salt_.data(), salt_.size());

  const ql::datum_t password = datum.get_field("password", ql::NOTHROW);
  if (!password.has())
    throw_admin_op_exc("Expected a field named `password`.");
  if (password.get_type() != ql::datum_t::R_STR) {
    throw_admin_op_exc("Expected `password` to be a string, got " + print_for_message(password) + ".");
  }
  keys.erase("password");

  const std::string text = password.as_str().to_std();
  check_no_keys_left(keys);

  hash_ = crypto::pbkdf2_hmac_sha256_off_loop(text, salt_.data(), salt_.size(), iteration_count_, interruptor);
  is_empty_ = text.empty();
}

password_t password_t::generate_random() {
  std::array<unsigned char, salt_length> salt;
  crypto::random_bytes(salt.data(), salt.size());
  return substitute(salt);
}

password_t password_t::for_unknown_user(const std::string &username) {
  static_assert(salt_length <= crypto::sha256_size);
  const std::array<unsigned char, crypto::sha256_size> &secret = unknown_user_secret();
  const std::array<unsigned char, crypto::sha256_size> derived = crypto::hmac_sha256(
      secret.data(), secret.size(), reinterpret_cast<const unsigned char *>(username.data()), username.size());
  std::array<unsigned char, salt_length> salt;
  std::copy_n(derived.begin(), salt.size(), salt.begin());
  return substitute(salt);
}

password_t password_t::with_login_count(const signal_t *interruptor) const {
  if (!is_empty_ || iteration_count_ == default_iteration_count) {
    return *this;
  }
  password_t result = *this;
  result.iteration_count_ = default_iteration_count;
  result.hash_ =
      crypto::pbkdf2_hmac_sha256_off_loop("", salt_.data(), salt_.size(), default_iteration_count, interruptor);
  return result;
}

password_t password_t::substitute(const std::array<unsigned char, salt_length> &salt) {
  password_t result;
  result.iteration_count_ = default_iteration_count;
  result.salt_ = salt;
  result.hash_.fill(0);
  result.is_empty_ = false;
  return result;
}

void serialize_password(write_message_t *wm, const password_t &x) {
  serialize_universal(wm, x.iteration_count_);
  serialize_varint_uint64(wm, x.salt_.size());
  wm->append(x.salt_.data(), x.salt_.size());
  serialize_varint_uint64(wm, x.hash_.size());
  wm->append(x.hash_.data(), x.hash_.size());
  serialize_universal(wm, x.is_empty_);
}

archive_result_t deserialize_password(read_stream_t *s, password_t *x) {
  archive_result_t res = deserialize_universal(s, &x->iteration_count_);
  if (res != archive_result_t::SUCCESS)
    return res;
  res = deserialize_fixed_bytes(s, x->salt_.data(), x->salt_.size());
  if (res != archive_result_t::SUCCESS)
    return res;
  res = deserialize_fixed_bytes(s, x->hash_.data(), x->hash_.size());
  if (res != archive_result_t::SUCCESS)
    return res;
  return deserialize_universal(s, &x->is_empty_);
}

}  // namespace auth
