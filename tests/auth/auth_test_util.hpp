#pragma once
// Helpers for the tests of users, passwords and permission sets: the check of an administrative error, byte
// comparisons that report only where the bytes differ, so that no hash or salt appears in a test's output, and the
// check of a password record's hash.

#include <gtest/gtest.h>
#include <stddef.h>

#include <string>

#include "auth/admin_op_exc.hpp"
#include "auth/password.hpp"
#include "base/archive/archive.hpp"
#include "base/archive/string_stream.hpp"
#include "core/crypto/pbkdf2.hpp"

namespace auth_test {

// Runs the operation and expects an admin_op_exc_t with query state FAILED and exactly the given message.
template <class operation_t>
void expect_admin_error(operation_t &&operation, const std::string &message) {
  try {
    operation();
    ADD_FAILURE() << "no error raised; expected: " << message;
  } catch (const admin_op_exc_t &e) {
    EXPECT_EQ(message, e.what());
    EXPECT_EQ(query_state_t::FAILED, e.get_query_state());
  }
}

// Compares two byte strings, naming only the sizes and the first differing offset.
inline ::testing::AssertionResult same_bytes(const std::string &actual, const std::string &expected) {
  if (actual == expected)
    return ::testing::AssertionSuccess();
  size_t i = 0;
  while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) ++i;
  return ::testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size()
                                       << ", first difference at offset " << i;
}

// The n bytes at p as a string.
inline std::string bytes_of(const unsigned char *p, size_t n) {
  return std::string(reinterpret_cast<const char *>(p), n);
}

// Whether the record's hash is PBKDF2-HMAC-SHA-256 of the text over its own salt with its own count.
inline bool hash_matches(const auth::password_t &p, const std::string &text) {
  return p.get_hash() ==
         crypto::pbkdf2_hmac_sha256(text, p.get_salt().data(), p.get_salt().size(), p.get_iteration_count());
}

// Reads a value of type T from the bytes in the current version.
template <class T>
archive_result_t read_from(std::string bytes, T *out) {
  string_read_stream_t stream(std::move(bytes), 0);
  return deserialize<cluster_version_t::CLUSTER>(&stream, out);
}

}  // namespace auth_test
