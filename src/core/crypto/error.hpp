#pragma once
// The exceptions of the crypto glue, and the error category that turns OpenSSL's error codes into readable texts,
// with advice for the commonest failures of a TLS hand-shake.

#include <stdexcept>
#include <string>
#include <system_error>

namespace crypto {

class error_t : public std::runtime_error {
 public:
  explicit error_t(const std::string &message) : std::runtime_error(message) {}
};

class openssl_error_category_t : public std::error_category {
 public:
  const char *name() const noexcept override;
  // The text for an OpenSSL error code (its bits as an int), always ending in " (OpenSSL error <code>)".
  std::string message(int condition) const override;
};

const openssl_error_category_t &get_openssl_error_category();

// A failure reported by OpenSSL; what() is the category's text for the code.
class openssl_error_t : public std::system_error {
 public:
  explicit openssl_error_t(unsigned long code);
};

// Throws openssl_error_t with the oldest code in this thread's OpenSSL error queue, and empties the queue so that
// the rest of it cannot be blamed on a later failure.
[[noreturn]] void throw_openssl_error();

}  // namespace crypto
