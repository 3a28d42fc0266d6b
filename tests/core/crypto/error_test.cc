// The texts of OpenSSL error codes, for codes built here and for codes that OpenSSL raises during a real failed
// hand-shake, the exceptions that carry them, and the start-up that loads OpenSSL's reason strings.
#include "core/crypto/error.hpp"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "core/crypto/initialization.hpp"
#include "support/child_process.hpp"

namespace {
namespace error_test {

const std::string http_text = "Received a plain HTTP request on the HTTPS port.";
const std::string protocol_text =
    "Unknown protocol. By default, Quillmoor requires at least TLSv1.2. You can enable older TLS versions on the "
    "server through the `--tls-min-protocol TLSv1` option. If your client uses an older version of the OpenSSL "
    "library, you might also have to specify the option "
    "`--tls-ciphers EECDH+AESGCM:EDH+AESGCM:AES256+EECDH:AES256+EDH:AES256-SHA`.";
const std::string cipher_text =
    "No shared cipher. You can change the list of enabled ciphers on the server through the `--tls-ciphers` option. "
    "Older OpenSSL clients (e.g. on OS X) might require "
    "`--tls-ciphers EECDH+AESGCM:EDH+AESGCM:AES256+EECDH:AES256+EDH:AES256-SHA`.";

std::string text_of(unsigned long code) { return crypto::openssl_error_t(code).what(); }

std::string with_code(const std::string &text, unsigned long code) {
  return text + " (OpenSSL error " + std::to_string(code) + ")";
}

class CryptoErrors : public ::testing::Test {
 protected:
  crypto::initialise_openssl openssl_;
};

TEST_F(CryptoErrors, TextsByLibraryAndReason) {
  const struct {
    unsigned long code;
    std::string text;
  } cases[] = {
      {ERR_PACK(ERR_LIB_SSL, 0, SSL_R_HTTP_REQUEST), http_text},
      {ERR_PACK(ERR_LIB_SSL, 0, SSL_R_UNKNOWN_PROTOCOL), protocol_text},
      {ERR_PACK(ERR_LIB_SSL, 0, SSL_R_NO_SHARED_CIPHER), cipher_text},
      // The same reason numbers in other libraries are those libraries' reasons (EVP's 156 is its own).
      {ERR_PACK(ERR_LIB_EVP, 0, SSL_R_HTTP_REQUEST), "unsupported algorithm"},
      {ERR_PACK(ERR_LIB_BIO, 0, SSL_R_UNKNOWN_PROTOCOL), "unknown error"},
      {ERR_PACK(ERR_LIB_BIO, 0, SSL_R_NO_SHARED_CIPHER), "unknown error"},
      {ERR_PACK(ERR_LIB_SSL, 0, SSL_R_WRONG_VERSION_NUMBER), "wrong version number"},
      // Codes without a reason string.
      {ERR_PACK(ERR_LIB_USER, 0, 4000), "unknown error"},
      {0, "unknown error"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(with_code(c.text, c.code), text_of(c.code)) << std::hex << c.code;
  }
  // The category prints the code in decimal whatever its top bit, which OpenSSL sets on system errors.
  const unsigned long system_code = ERR_SYSTEM_FLAG | 2;
  EXPECT_EQ(with_code("unknown error", system_code), text_of(system_code));
  EXPECT_EQ("2147483650", std::to_string(system_code));
}

TEST_F(CryptoErrors, ExceptionCarriesCodeInCategory) {
  const unsigned long code = ERR_PACK(ERR_LIB_SSL, 0, SSL_R_NO_SHARED_CIPHER);
  const crypto::openssl_error_t error(code);
  EXPECT_STREQ("OpenSSL", crypto::get_openssl_error_category().name());
  EXPECT_EQ(&crypto::get_openssl_error_category(), &error.code().category());
  EXPECT_EQ(code, static_cast<unsigned long>(error.code().value()));
  EXPECT_EQ(with_code(cipher_text, code), error.what());
  EXPECT_EQ(error.code().message(), error.what());
  const std::system_error &as_system_error = error;
  EXPECT_EQ(with_code(cipher_text, code), as_system_error.what());

  const crypto::error_t plain("some failure");
  EXPECT_STREQ("some failure", plain.what());
}

TEST_F(CryptoErrors, ThrowsOldestQueuedCodeAndEmptiesQueue) {
  ERR_clear_error();
  ERR_raise(ERR_LIB_EVP, EVP_R_UNSUPPORTED_ALGORITHM);
  ERR_raise(ERR_LIB_SSL, SSL_R_HTTP_REQUEST);
  try {
    crypto::throw_openssl_error();
  } catch (const crypto::openssl_error_t &e) {
    EXPECT_EQ(ERR_PACK(ERR_LIB_EVP, 0, EVP_R_UNSUPPORTED_ALGORITHM), static_cast<unsigned long>(e.code().value()));
  }
  EXPECT_EQ(0u, ERR_peek_error());
}

struct ssl_ctx_deleter_t {
  void operator()(SSL_CTX *ctx) const { SSL_CTX_free(ctx); }
};
struct ssl_deleter_t {
  void operator()(SSL *ssl) const { SSL_free(ssl); }
};
using ssl_ctx_ptr_t = std::unique_ptr<SSL_CTX, ssl_ctx_deleter_t>;
using ssl_ptr_t = std::unique_ptr<SSL, ssl_deleter_t>;

// A TLS session over memory buffers, with no certificate.
ssl_ptr_t memory_session(SSL_CTX *ctx) {
  ssl_ptr_t ssl(SSL_new(ctx));
  SSL_set_bio(ssl.get(), BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
  return ssl;
}

// The oldest error code that a server's accept leaves after reading these bytes from its client.
unsigned long server_accept_error(const std::string &client_bytes) {
  ssl_ctx_ptr_t ctx(SSL_CTX_new(TLS_server_method()));
  ssl_ptr_t server = memory_session(ctx.get());
  BIO_write(SSL_get_rbio(server.get()), client_bytes.data(), static_cast<int>(client_bytes.size()));
  ERR_clear_error();
  EXPECT_GT(0, SSL_accept(server.get()));
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  return code;
}

// The first flight of a client that speaks at most TLS 1.2.
std::string tls12_client_hello() {
  ssl_ctx_ptr_t ctx(SSL_CTX_new(TLS_client_method()));
  SSL_CTX_set_max_proto_version(ctx.get(), TLS1_2_VERSION);
  ssl_ptr_t client = memory_session(ctx.get());
  EXPECT_GT(0, SSL_connect(client.get()));
  std::string bytes(BIO_ctrl_pending(SSL_get_wbio(client.get())), '\0');
  BIO_read(SSL_get_wbio(client.get()), bytes.data(), static_cast<int>(bytes.size()));
  return bytes;
}

TEST_F(CryptoErrors, AdviceForCodesOfRealHandShakes) {
  const unsigned long http = server_accept_error("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(with_code(http_text, http), text_of(http));
  // A server without a certificate can agree on no TLS 1.2 cipher.
  const unsigned long cipher = server_accept_error(tls12_client_hello());
  EXPECT_EQ(with_code(cipher_text, cipher), text_of(cipher));
}

TEST(CryptoInitialisation, LoadsReasonStrings) {
  const unsigned long code = ERR_PACK(ERR_LIB_EVP, 0, EVP_R_UNSUPPORTED_ALGORITHM);
  const char *fresh_variable = "QM_TEST_FRESH_OPENSSL";
  if (getenv(fresh_variable) != nullptr) {
    // The test executable started again for this test alone: OpenSSL has done nothing yet in this process.
    printf("[before: %s]\n", text_of(code).c_str());
    crypto::initialise_openssl openssl;
    printf("[after: %s]\n", text_of(code).c_str());
    return;
  }
  setenv(fresh_variable, "1", 1);
  const test_support::child_result_t fresh =
      test_support::run_program("/proc/self/exe", {"--gtest_filter=CryptoInitialisation.LoadsReasonStrings"});
  unsetenv(fresh_variable);
  ASSERT_TRUE(fresh.exited && fresh.exit_code == 0) << fresh.out << fresh.err;
  EXPECT_NE(std::string::npos, fresh.out.find("[before: " + with_code("unknown error", code) + "]")) << fresh.out;
  EXPECT_NE(std::string::npos, fresh.out.find("[after: " + with_code("unsupported algorithm", code) + "]"))
      << fresh.out;
}

}  // namespace error_test
}  // namespace
