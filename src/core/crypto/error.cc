// OpenSSL's error codes as readable texts, and the exceptions that carry them.
#include "core/crypto/error.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "base/containers/printf_buffer.hpp"

namespace crypto {

namespace {

// The advice for a failed hand-shake, by the reason of an SSL library code, or nullptr.
const char *hand_shake_advice(unsigned long code) {
  if (ERR_GET_LIB(code) != ERR_LIB_SSL) {
    return nullptr;
  }
  switch (ERR_GET_REASON(code)) {
    case SSL_R_HTTP_REQUEST:
      return "Received a plain HTTP request on the HTTPS port.";
    case SSL_R_UNKNOWN_PROTOCOL:
      return "Unknown protocol. By default, Quillmoor requires at least TLSv1.2. You can enable older TLS versions on "
             "the server through the `--tls-min-protocol TLSv1` option. If your client uses an older version of the "
             "OpenSSL library, you might also have to specify the option "
             "`--tls-ciphers EECDH+AESGCM:EDH+AESGCM:AES256+EECDH:AES256+EDH:AES256-SHA`.";
    case SSL_R_NO_SHARED_CIPHER:
      return "No shared cipher. You can change the list of enabled ciphers on the server through the `--tls-ciphers` "
             "option. Older OpenSSL clients (e.g. on OS X) might require "
             "`--tls-ciphers EECDH+AESGCM:EDH+AESGCM:AES256+EECDH:AES256+EDH:AES256-SHA`.";
    default:
      return nullptr;
  }
}

}  // namespace

const char *openssl_error_category_t::name() const noexcept { return "OpenSSL"; }

std::string openssl_error_category_t::message(int condition) const {
  // The codes are 32-bit patterns; system errors have the top bit set, so the int may be negative.
  const unsigned int code = static_cast<unsigned int>(condition);
  const char *text = hand_shake_advice(code);
  if (text == nullptr) {
    text = ERR_reason_error_string(code);
  }
  if (text == nullptr) {
    text = "unknown error";
  }
  return strprintf("%s (OpenSSL error %u)", text, code);
}

const openssl_error_category_t &get_openssl_error_category() {
  static const openssl_error_category_t category;
  return category;
}

openssl_error_t::openssl_error_t(unsigned long code)
    : std::system_error(static_cast<int>(static_cast<unsigned int>(code)), get_openssl_error_category()) {}

void throw_openssl_error() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  throw openssl_error_t(code);
}

}  // namespace crypto
