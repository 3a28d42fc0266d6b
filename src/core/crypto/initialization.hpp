#pragma once
// OpenSSL's start-up, made once at process start by a scoped object in main.
//
// OpenSSL 3 locks its own state and knows its threads, so no thread-id or locking callbacks are installed, and it
// frees its error strings by itself at exit.

namespace crypto {

class initialise_openssl {
 public:
  // Starts libssl and libcrypto with their error strings loaded.
  initialise_openssl();
  initialise_openssl(const initialise_openssl &) = delete;
  initialise_openssl &operator=(const initialise_openssl &) = delete;
};

}  // namespace crypto
