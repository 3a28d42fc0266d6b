#pragma once
// Password hashing that holds no event-loop thread: the key derivation runs on the thread pool's blocking threads a
// piece at a time while the calling coroutine waits, and stops between pieces when it is interrupted. A count as
// large as a record may hold (2^31 - 1, an hour of work) then costs the server no thread and no shutdown waits for
// it.

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <string>

#include "core/crypto/hash.hpp"

class signal_t;

namespace crypto {

// The iterations of one piece: the default count of a password record is one piece.
constexpr int32_t pbkdf2_piece_iterations = 4096;

// The key of crypto::pbkdf2_hmac_sha256. In a coroutine of a running thread pool it is computed on the blocking
// threads, pieces of other callers taking their turns in between; elsewhere on the calling thread. Throws
// interrupted_exc_t before a piece when the interruptor (null: none) has been pulsed, and crypto::openssl_error_t as
// the one-call derivation does (a count below 1 among them).
std::array<unsigned char, sha256_size> pbkdf2_hmac_sha256_off_loop(const std::string &password,
                                                                   const unsigned char *salt, size_t salt_size,
                                                                   int32_t iteration_count,
                                                                   const signal_t *interruptor);

}  // namespace crypto
