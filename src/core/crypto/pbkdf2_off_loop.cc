// The key derivation handed to the blocking threads piece by piece.
#include "core/crypto/pbkdf2_off_loop.hpp"

#include <exception>
#include <functional>
#include <memory>

#include "core/concurrency/interruptor.hpp"
#include "core/crypto/pbkdf2.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/run_in_blocker_pool.hpp"

namespace crypto {

namespace {

// Runs one piece of work on a blocking thread, after the interruption check; what it throws there is thrown here.
// Outside a coroutine there is no waiting caller to hand the work off for, and it runs on the calling thread.
void run_piece(const std::function<void()> &piece, const signal_t *interruptor) {
  if (interruptor != nullptr && interruptor->is_pulsed()) {
    throw interrupted_exc_t();
  }
  if (coro_t::self() == nullptr) {
    piece();
    return;
  }
  std::exception_ptr failure;
  run_in_blocker_pool([&] {
    try {
      piece();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  if (failure != nullptr) {
    std::rethrow_exception(failure);
  }
}

}  // namespace

std::array<unsigned char, sha256_size> pbkdf2_hmac_sha256_off_loop(const std::string &password,
                                                                   const unsigned char *salt, size_t salt_size,
                                                                   int32_t iteration_count,
                                                                   const signal_t *interruptor) {
  std::array<unsigned char, sha256_size> key;
  // One piece (and every count that OpenSSL refuses) is the one-call derivation.
  if (iteration_count <= pbkdf2_piece_iterations) {
    run_piece([&] { key = pbkdf2_hmac_sha256(password, salt, salt_size, iteration_count); }, interruptor);
    return key;
  }
  std::unique_ptr<pbkdf2_hmac_sha256_steps_t> steps;
  run_piece([&] { steps = std::make_unique<pbkdf2_hmac_sha256_steps_t>(password, salt, salt_size, iteration_count); },
            interruptor);
  for (bool done = false; !done;) {
    run_piece([&] { done = steps->run(pbkdf2_piece_iterations); }, interruptor);
  }
  return steps->key();
}

}  // namespace crypto
