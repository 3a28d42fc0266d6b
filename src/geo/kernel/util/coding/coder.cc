// Growth of the encoder and the decoder's varint reads.

#include "geo/kernel/util/coding/coder.hpp"

#include <algorithm>

#include "geo/kernel/base/logging.hpp"
#include "geo/kernel/util/coding/varint.hpp"

namespace geo {
namespace {

// What a fresh encoder owns: never released, unequal to every heap buffer.
unsigned char empty_sentinel[1];

}  // namespace

Encoder::Encoder() : start_(nullptr), pos_(nullptr), limit_(nullptr), owned_(empty_sentinel) {}

Encoder::Encoder(void *buffer, size_t n)
    : start_(static_cast<unsigned char *>(buffer)), pos_(start_), limit_(start_ + n), owned_(nullptr) {}

Encoder::~Encoder() {
  if (owned_ != empty_sentinel) {
    delete[] owned_;
  }
}

void Encoder::Ensure(size_t N) {
  if (avail() >= N) {
    return;
  }
  S2_CHECK(ensure_allowed());
  const size_t old_length = length();
  const size_t capacity = std::max(old_length + N, 2 * old_length);
  unsigned char *bytes = new unsigned char[capacity];
  if (old_length > 0) {
    memcpy(bytes, start_, old_length);
  }
  if (owned_ != empty_sentinel) {
    delete[] owned_;
  }
  owned_ = start_ = bytes;
  pos_ = start_ + old_length;
  limit_ = start_ + capacity;
  S2_CHECK(avail() >= N);
}

void Encoder::RemoveLast(size_t N) {
  S2_CHECK(length() >= N);
  pos_ -= N;
}

void Encoder::Resize(size_t N) {
  S2_CHECK(length() >= N);
  pos_ = start_ + N;
}

bool Decoder::GetVarint32(uint32_t *value) {
  const char *next = Varint::Parse32WithLimit(ptr(), reinterpret_cast<const char *>(limit_), value);
  if (next == nullptr) {
    return false;
  }
  pos_ = reinterpret_cast<const unsigned char *>(next);
  return true;
}

bool Decoder::GetVarint64(uint64_t *value) {
  if (avail() >= Varint::kMax64) {
    const char *next = Varint::Parse64(ptr(), value);
    if (next == nullptr) {
      return false;
    }
    pos_ = reinterpret_cast<const unsigned char *>(next);
    return true;
  }
  // Fewer than ten bytes left: byte by byte, the bytes read staying consumed when the limit comes first.
  uint64_t result = 0;
  for (int shift = 0; shift <= 63 && pos_ < limit_; shift += 7) {
    const uint64_t byte = *pos_++;
    result |= (byte & 0x7f) << shift;
    if (byte < 0x80) {
      *value = result;
      return true;
    }
  }
  return false;
}

}  // namespace geo
