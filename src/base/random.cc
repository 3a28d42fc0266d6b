// The per-thread random generators and the uniform draws from them.

#include "base/random.hpp"

#include <memory>

#include "base/errors.hpp"

namespace {

// Empty until the thread's first draw or seeding; destroyed when the thread exits.
thread_local std::unique_ptr<random_engine_t> engine;

random_engine_t *thread_random_engine() {
  if (!engine) {
    std::random_device device;
    // The seed has 32 bits, so unseeded threads start from one of at most 2^32 sequences.
    engine = std::make_unique<random_engine_t>(static_cast<uint32_t>(device()));
  }
  return engine.get();
}

}  // namespace

int randint(random_engine_t *gen, int n) {
  guarantee(n > 0, "non-positive argument for randint's [0, n) interval");
  // The distribution includes both bounds, hence n - 1: n = 6 draws 0 to 5.
  return std::uniform_int_distribution<int>(0, n - 1)(*gen);
}

size_t randsize(random_engine_t *gen, size_t n) {
  guarantee(n > 0, "non-positive argument for randint's [0, n) interval");
  return std::uniform_int_distribution<size_t>(0, n - 1)(*gen);
}

uint64_t randuint64(random_engine_t *gen, uint64_t n) {
  // With n = 0, n - 1 would wrap to the largest value and allow the full range.
  guarantee(n > 0, "non-positive argument for randint's [0, n) interval");
  return std::uniform_int_distribution<uint64_t>(0, n - 1)(*gen);
}

int randint(int n) { return randint(thread_random_engine(), n); }

size_t randsize(size_t n) { return randsize(thread_random_engine(), n); }

uint64_t randuint64(uint64_t n) { return randuint64(thread_random_engine(), n); }

// Replaces the thread's engine, so a pointer to the earlier one no longer holds.
void seed_thread_random(uint64_t seed) { engine = std::make_unique<random_engine_t>(seed); }
