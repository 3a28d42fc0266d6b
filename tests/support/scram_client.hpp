#pragma once
// A SCRAM-SHA-256 client (RFC 5802, RFC 7677) for tests that log in to the server: it makes the client-first and
// client-final messages and checks the server's signature. It is written over OpenSSL alone, apart from the
// server's code, so that a test of the server checks it against a second computation.

#include <stdexcept>
#include <string>

namespace scram_test {

// A server message that does not parse, or whose nonce does not extend the client's.
class scram_client_error_t : public std::runtime_error {
 public:
  explicit scram_client_error_t(const std::string &message) : std::runtime_error(message) {}
};

class scram_client_t {
 public:
  // A fresh random nonce of 24 Base64 characters.
  scram_client_t(const std::string &user, const std::string &password);
  scram_client_t(const std::string &user, const std::string &password, const std::string &client_nonce);

  // "n,,n=<user, with \",\" as \"=2C\" and \"=\" as \"=3D\">,r=<nonce>"
  std::string client_first_message() const { return "n,," + client_first_message_bare_; }
  const std::string &client_first_message_bare() const { return client_first_message_bare_; }
  const std::string &client_nonce() const { return client_nonce_; }

  // Reads "r=<nonce>,s=<salt>,i=<count>" and derives the salted password; throws scram_client_error_t.
  void take_server_first_message(const std::string &server_first_message);
  // Derives the keys from this salted password (32 raw bytes) in place of the password: to log in as if the record
  // held any hash at all. Call it before take_server_first_message.
  void use_salted_password(const std::string &salted_password);

  // The nonce the server sent (the client's followed by the server's part), after take_server_first_message.
  const std::string &combined_nonce() const { return combined_nonce_; }

  // "c=biws,r=<combined nonce>,p=<proof>".
  std::string client_final_message();
  // Any text in place of "c=biws,r=<combined nonce>", followed by ",p=" and the proof computed over it.
  std::string client_final_message(const std::string &without_proof);
  // The proof (Base64) for a client-final message without its proof.
  std::string proof_for(const std::string &without_proof) const;

  // Whether the answer is "v=" and the server's signature over the last client-final message made.
  bool server_final_message_is_valid(const std::string &server_final_message) const;

  // "=2C" for ",", "=3D" for "=".
  static std::string escape_saslname(const std::string &name);

 private:
  std::string auth_message(const std::string &without_proof) const;

  std::string password_;
  std::string client_nonce_;
  std::string client_first_message_bare_;
  std::string server_first_message_;
  std::string combined_nonce_;
  std::string salted_password_;
  bool salted_password_given_ = false;
  std::string last_without_proof_;
};

}  // namespace scram_test
