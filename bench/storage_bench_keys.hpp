#pragma once
// The keys and values of the key-value workloads, the same for our B-tree and the peers it is measured against:
// key i is the 16 lowercase hexadecimal digits of a scrambled word of i and the seed, a value is a stream of
// scrambled words of the key and a version. The workloads' random choices come from one small generator.

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace storage_bench {

constexpr size_t KV_KEY_SIZE = 16;

// The finalizer of a splitmix generator: a bijection of 64-bit words.
uint64_t mix64(uint64_t x);

// A splitmix generator: the fill order, the keys read and written and the starts of scans.
class kv_rng_t {
 public:
  explicit kv_rng_t(uint64_t seed) : state_(seed) {}
  uint64_t next();
  // Uniform in [0, n), by multiplying and keeping the high word.
  uint64_t below(uint64_t n);

 private:
  uint64_t state_;
};

class kv_data_t {
 public:
  kv_data_t(uint64_t seed, uint64_t keys, size_t value_size);

  uint64_t keys() const { return keys_; }
  size_t value_size() const { return value_size_; }
  // Writes the KV_KEY_SIZE bytes of key i; byte order is the numeric order of the key's word.
  void key(uint64_t i, char *out) const;
  // Writes the value_size() bytes of key i's value of the given version (fills write version 0).
  void value(uint64_t i, uint64_t version, char *out) const;
  // The key indexes in ascending key order, computed on first use.
  const std::vector<uint32_t> &sorted();
  // The key indexes in the seeded random order of a random fill.
  std::vector<uint32_t> shuffled() const;

 private:
  uint64_t word(uint64_t i) const;

  uint64_t seed_;
  uint64_t keys_;
  size_t value_size_;
  std::vector<uint32_t> sorted_;
};

}  // namespace storage_bench
