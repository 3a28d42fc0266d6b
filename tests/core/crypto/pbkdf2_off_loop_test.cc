// The key derivation off the event loop: the key of the one call, a thread that goes on serving its other coroutines
// while a long count is hashed, interruption between pieces, and OpenSSL's refusals carried back to the caller.
#include "core/crypto/pbkdf2_off_loop.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/crypto/error.hpp"
#include "core/crypto/pbkdf2.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"

namespace {
namespace pbkdf2_off_loop_test {

const std::string salt = "NaCl";
const unsigned char *salt_bytes() { return reinterpret_cast<const unsigned char *>(salt.data()); }

std::array<unsigned char, crypto::sha256_size> off_loop(int32_t iterations, const signal_t *interruptor = nullptr) {
  return crypto::pbkdf2_hmac_sha256_off_loop("Password", salt_bytes(), salt.size(), iterations, interruptor);
}

TEST(CryptoPbkdf2OffLoop, GivesTheKeyOfOneCallInAndOutOfAThreadPool) {
  const int32_t piece = crypto::pbkdf2_piece_iterations;
  const int32_t counts[] = {1, piece, piece + 1, 3 * piece + 5};
  for (const int32_t count : counts) {
    const auto expected = crypto::pbkdf2_hmac_sha256("Password", salt_bytes(), salt.size(), count);
    EXPECT_EQ(expected, off_loop(count)) << count << " outside a pool";
    run_in_thread_pool([&] { EXPECT_EQ(expected, off_loop(count)) << count << " in a pool"; }, 1);
  }
}

// With one event-loop thread, a coroutine queued before the hashing runs before it ends: the thread was free.
TEST(CryptoPbkdf2OffLoop, TheThreadServesOtherCoroutinesMeanwhile) {
  run_in_thread_pool(
      [] {
        bool other_ran = false;
        coro_t::spawn_sometime([&] { other_ran = true; });
        off_loop(2 * crypto::pbkdf2_piece_iterations);
        EXPECT_TRUE(other_ran);
      },
      1);
}

// A count that would take an hour stops at the piece after the interruption; one interrupted before it starts does
// no work at all.
TEST(CryptoPbkdf2OffLoop, StopsBetweenPiecesWhenInterrupted) {
  run_in_thread_pool(
      [] {
        const int32_t hour_of_work = std::numeric_limits<int32_t>::max();
        cond_t stop;
        // Runs while the first piece is on a blocking thread.
        coro_t::spawn_sometime([&] { stop.pulse(); });
        EXPECT_THROW(off_loop(hour_of_work, &stop), interrupted_exc_t);
        EXPECT_THROW(off_loop(1, &stop), interrupted_exc_t);
      },
      1);
}

TEST(CryptoPbkdf2OffLoop, OpensslRefusalsReachTheCaller) {
  run_in_thread_pool([] { EXPECT_THROW(off_loop(0), crypto::openssl_error_t); }, 1);
}

}  // namespace pbkdf2_off_loop_test
}  // namespace
