// The scrambling, the generator and the key and value formulas of the key-value workloads.

#include "storage_bench_keys.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace storage_bench {

namespace {

// Derives keys, values and orders from a seed by integer mixing, so that a reader can recompute
// what a writer stored. word() scrambles a key index; its result is spelled out as the key and
// also starts the key's value stream. sorted() ranks those same words, while shuffled() draws its
// swaps from kv_rng_t.
constexpr uint64_t GOLDEN_GAMMA = 0x9E3779B97F4A7C15ULL;
constexpr uint64_t VALUE_SALT = 0xD1B54A32D192ED03ULL;
constexpr uint64_t SHUFFLE_SALT = 0x5F1A2B3C4D5E6F70ULL;

}  // namespace

uint64_t mix64(uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBULL;
  x ^= x >> 31;
  return x;
}

uint64_t kv_rng_t::next() {
  state_ += GOLDEN_GAMMA;
  return mix64(state_);
}

uint64_t kv_rng_t::below(uint64_t n) {
  // The product's high word stays below n since next() is below 2^64: with n = 10, a draw of 2^63
  // gives 5.
  return static_cast<uint64_t>((static_cast<unsigned __int128>(next()) * n) >> 64);
}

kv_data_t::kv_data_t(uint64_t seed, uint64_t keys, size_t value_size)
    : seed_(seed), keys_(keys), value_size_(value_size) {}

uint64_t kv_data_t::word(uint64_t i) const { return mix64(i + seed_ * GOLDEN_GAMMA); }

void kv_data_t::key(uint64_t i, char *out) const {
  static const char digits[] = "0123456789abcdef";
  uint64_t w = word(i);
  // Fills from the last digit back, lowest four bits first, so byte order matches the word order
  // that sorted() uses.
  for (size_t k = KV_KEY_SIZE; k-- > 0; w >>= 4) out[k] = digits[w & 15];
}

void kv_data_t::value(uint64_t i, uint64_t version, char *out) const {
  // Without the + 1, version 0 would cancel the salt and leave the bare word.
  const uint64_t stream = word(i) ^ (VALUE_SALT * (version + 1));
  uint64_t j = 1;
  for (size_t offset = 0; offset < value_size_; offset += 8, ++j) {
    uint64_t w = mix64(stream + j * GOLDEN_GAMMA);
    unsigned char bytes[8];
    for (unsigned char &byte : bytes) {
      byte = static_cast<unsigned char>(w);
      w >>= 8;
    }
    // The last chunk may be cut: a 20-byte value takes 8, 8 and 4 bytes.
    memcpy(out + offset, bytes, std::min<size_t>(8, value_size_ - offset));
  }
}

const std::vector<uint32_t> &kv_data_t::sorted() {
  if (sorted_.size() != keys_) {
    std::vector<std::pair<uint64_t, uint32_t>> by_word(keys_);
    for (uint64_t i = 0; i < keys_; ++i) by_word[i] = {word(i), static_cast<uint32_t>(i)};
    std::sort(by_word.begin(), by_word.end());
    sorted_.resize(keys_);
    for (uint64_t r = 0; r < keys_; ++r) sorted_[r] = by_word[r].second;
  }
  return sorted_;
}

std::vector<uint32_t> kv_data_t::shuffled() const {
  std::vector<uint32_t> order(keys_);
  for (uint64_t i = 0; i < keys_; ++i) order[i] = static_cast<uint32_t>(i);
  kv_rng_t rng(mix64(seed_ ^ SHUFFLE_SALT));
  for (uint64_t i = keys_; i > 1; --i) std::swap(order[i - 1], order[rng.below(i)]);
  return order;
}

}  // namespace storage_bench
