// The users of the login and permission tests.
#include "auth/login_fixture.hpp"

#include <gtest/gtest.h>

#include <utility>

#include "auth/auth_test_util.hpp"
#include "auth/authentication_error.hpp"
#include "base/archive/string_stream.hpp"
#include "base/archive/varint.hpp"
#include "core/crypto/pbkdf2.hpp"

namespace auth_test {

// Keeps the users of a test in a watchable metadata variable and builds password records over a
// chosen salt. set_user, set_password and delete_user all end in set_record, which stamps one
// entry through its versioned set. password_with_salt hashes the text, writes the bytes of a whole
// user by hand and reads them back to get the password. login_answer turns a thrown authentication
// error into a pair that tests can compare.
auth::password_t password_with_salt(const std::string &text, const std::string &salt, int32_t iteration_count) {
  const auto hash = crypto::pbkdf2_hmac_sha256(text, reinterpret_cast<const unsigned char *>(salt.data()), salt.size(),
                                               iteration_count);
  write_message_t wm;
  serialize_universal(&wm, iteration_count);
  serialize_varint_uint64(&wm, salt.size());
  wm.append(salt.data(), salt.size());
  serialize_varint_uint64(&wm, hash.size());
  wm.append(hash.data(), hash.size());
  // The record stores emptiness as its own flag beside the hash, so it has to agree with the text
  // here.
  serialize_universal(&wm, text.empty());
  auth::user_t user;
  // The record is read as part of a user: the password's own target constructor is private.
  serialize_permissions(&wm, auth::permissions_t(true, true, true, true));
  serialize_varint_uint64(&wm, 0);
  serialize_varint_uint64(&wm, 0);
  string_stream_t bytes;
  EXPECT_EQ(0, send_write_message(&bytes, &wm));
  EXPECT_EQ(archive_result_t::SUCCESS, read_from(bytes.str(), &user));
  return user.get_password();
}

login_answer_t login_answer(const std::function<void()> &step) {
  try {
    // Other exception types pass through and fail the calling test.
    step();
    return {0, ""};
  } catch (const auth::authentication_error_t &e) {
    return {e.error_code(), e.what()};
  }
}

void login_fixture_t::set_record(const std::string &name, std::optional<auth::user_t> record) {
  variable_.apply_atomic_op([&](auth_semilattice_metadata_t *metadata) {
    metadata->users[auth::username_t(name)].set(std::move(record));
    return true;
  });
}

void login_fixture_t::set_user(const std::string &name, const auth::user_t &user) { set_record(name, user); }

void login_fixture_t::set_password(const std::string &name, const std::string &password) {
  set_user(name, auth::user_t(auth::password_t(password, 4096)));
}

void login_fixture_t::delete_user(const std::string &name) { set_record(name, std::nullopt); }

}  // namespace auth_test
