// The kernel's varint encoders, lengths and parsers.

#include "geo/kernel/util/coding/varint.hpp"

namespace geo::Varint {
namespace {

using uchar = unsigned char;
constexpr uchar kHigh = 0x80;

// A bounded parse of at most max_bytes bytes, failing when the varint does not end before limit.
template <typename T>
const char *ParseBounded(const char *p, const char *limit, int max_bytes, T *value) {
  T result = 0;
  for (int i = 0; i < max_bytes && p < limit; ++i) {
    const T byte = static_cast<uchar>(*p++);
    result |= (byte & 0x7f) << (7 * i);
    if (byte < kHigh) {
      *value = result;
      return p;
    }
  }
  return nullptr;
}

// Up to max_bytes bytes with no bound but the form's own length; null when the last of them still has the high bit.
// Bits beyond the type's width are dropped.
template <typename T>
const char *ParseUnbounded(const char *p, int max_bytes, T *value) {
  return ParseBounded(p, p + max_bytes, max_bytes, value);
}

// With room for the longest form: a one-byte fast path, else the unbounded parse; otherwise a bounded loop.
template <typename T>
const char *ParseWithLimit(const char *p, const char *limit, int max_bytes, T *value) {
  if (limit - p >= max_bytes) {
    if (static_cast<uchar>(*p) < kHigh) {
      *value = static_cast<uchar>(*p);
      return p + 1;
    }
    return ParseUnbounded(p, max_bytes, value);
  }
  return ParseBounded(p, limit, max_bytes, value);
}

// The start of the varint ending just before p: the byte before p lacks the high bit, and at most max_bytes - 1
// bytes with it precede that byte, never before base.
const char *SkipBackward(const char *p, const char *base, int max_bytes) {
  if (p == base || (static_cast<uchar>(p[-1]) & kHigh) != 0) {
    return nullptr;
  }
  const char *start = p - 1;
  for (int n = 1; start > base && (static_cast<uchar>(start[-1]) & kHigh) != 0; ++n) {
    if (n == max_bytes) {
      return nullptr;
    }
    --start;
  }
  return start;
}

int CountGroups(uint64_t v) {
  int n = 1;
  while (v >= kHigh) {
    v >>= 7;
    ++n;
  }
  return n;
}

}  // namespace

namespace {

template <typename T>
char *EncodeGroups(char *p, T v) {
  uchar *out = reinterpret_cast<uchar *>(p);
  while (v >= kHigh) {
    *out++ = static_cast<uchar>(v | kHigh);
    v >>= 7;
  }
  *out++ = static_cast<uchar>(v);
  return reinterpret_cast<char *>(out);
}

}  // namespace

// Bits 28 to 34 of a 64-bit value share the fifth byte, and bits 35 up follow as a 32-bit varint: the groups of
// the plain 7-bit encoding.
char *Encode32(char *p, uint32_t v) { return EncodeGroups(p, v); }
char *Encode64(char *p, uint64_t v) { return EncodeGroups(p, v); }

int Length32(uint32_t v) { return CountGroups(v); }
int Length64(uint64_t v) { return CountGroups(v); }

void Append32(std::string *text, uint32_t v) {
  char bytes[kMax32];
  text->append(bytes, Encode32(bytes, v) - bytes);
}

void Append64(std::string *text, uint64_t v) {
  char bytes[kMax64];
  text->append(bytes, Encode64(bytes, v) - bytes);
}

const char *Parse32(const char *p, uint32_t *value) { return ParseUnbounded(p, kMax32, value); }
const char *Parse64(const char *p, uint64_t *value) { return ParseUnbounded(p, kMax64, value); }

const char *Parse32WithLimit(const char *p, const char *limit, uint32_t *value) {
  return ParseWithLimit(p, limit, kMax32, value);
}

const char *Parse64WithLimit(const char *p, const char *limit, uint64_t *value) {
  return ParseWithLimit(p, limit, kMax64, value);
}

const char *Skip32Backward(const char *p, const char *base) { return SkipBackward(p, base, kMax32); }
const char *Skip64Backward(const char *p, const char *base) { return SkipBackward(p, base, kMax64); }

const char *Parse32Backward(const char *p, const char *base, uint32_t *value) {
  const char *start = Skip32Backward(p, base);
  return (start != nullptr && Parse32(start, value) == p) ? start : nullptr;
}

const char *Parse64Backward(const char *p, const char *base, uint64_t *value) {
  const char *start = Skip64Backward(p, base);
  return (start != nullptr && Parse64(start, value) == p) ? start : nullptr;
}

void AppendTwo32(std::string *text, uint32_t a, uint32_t b) {
  uint64_t packed = 0;
  for (int i = 0; (a | b) != 0; ++i) {
    packed |= static_cast<uint64_t>((a & 0x0f) | ((b & 0x0f) << 4)) << (8 * i);
    a >>= 4;
    b >>= 4;
  }
  if (packed < kHigh && text->capacity() > text->size()) {
    text->push_back(static_cast<char>(packed));
    return;
  }
  Append64(text, packed);
}

const char *ParseTwo32(const char *p, uint32_t *a, uint32_t *b) {
  uint64_t packed;
  if (static_cast<uchar>(*p) < kHigh) {
    packed = static_cast<uchar>(*p++);
  } else {
    p = Parse64(p, &packed);
    if (p == nullptr) {
      return nullptr;
    }
  }
  uint32_t ra = 0;
  uint32_t rb = 0;
  for (int i = 0; packed != 0; ++i) {
    ra |= static_cast<uint32_t>(packed & 0x0f) << (4 * i);
    rb |= static_cast<uint32_t>((packed >> 4) & 0x0f) << (4 * i);
    packed >>= 8;
  }
  *a = ra;
  *b = rb;
  return p;
}

}  // namespace geo::Varint
