#pragma once
// The byte buffers that the kernel's shapes are written into and read back from: `Encoder`, a growable output
// buffer (or one over the caller's fixed memory), and `Decoder`, a read cursor over a byte range. Multi-byte values
// are little-endian; doubles are their IEEE-754 bits.

#include <stddef.h>
#include <stdint.h>

#include <cstring>

namespace geo {

class Encoder {
 public:
  // Empty and growable; nothing is allocated until the first growth.
  Encoder();
  // Writes into the caller's n bytes at buffer, which cannot grow.
  Encoder(void *buffer, size_t n);
  Encoder(const Encoder &) = delete;
  Encoder &operator=(const Encoder &) = delete;
  ~Encoder();

  size_t length() const { return static_cast<size_t>(pos_ - start_); }
  size_t avail() const { return static_cast<size_t>(limit_ - pos_); }
  bool ensure_allowed() const { return owned_ != nullptr; }
  const char *base() const { return reinterpret_cast<const char *>(start_); }

  // Afterwards at least n bytes are free at the write position; a fixed encoder short of room is a fatal check.
  void Ensure(size_t n);
  // Moves the write position back by n bytes, or to byte n.
  void RemoveLast(size_t n);
  void Resize(size_t n);

  // Stores at the write position and advances it; the caller has made sure of the room.
  void put8(uint8_t v) { *pos_++ = v; }
  void put32(uint32_t v) {
    unsigned char bytes[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                              static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    putn(bytes, 4);
  }
  void put64(uint64_t v) {
    put32(static_cast<uint32_t>(v));
    put32(static_cast<uint32_t>(v >> 32));
  }
  void putdouble(double v) {
    uint64_t bits;
    memcpy(&bits, &v, sizeof(bits));
    put64(bits);
  }
  void putn(const void *bytes, size_t n) {
    memcpy(pos_, bytes, n);
    pos_ += n;
  }

 private:
  unsigned char *start_;
  unsigned char *pos_;
  unsigned char *limit_;
  unsigned char *owned_;
};

// A read cursor; it never owns its bytes. avail() turns negative when a reader skips past the limit, so readers
// test it before reading.
class Decoder {
 public:
  Decoder(const void *bytes, size_t n) : pos_(static_cast<const unsigned char *>(bytes)), limit_(pos_ + n) {}

  ptrdiff_t avail() const { return limit_ - pos_; }
  const char *ptr() const { return reinterpret_cast<const char *>(pos_); }
  void skip(ptrdiff_t n) { pos_ += n; }

  // Each reads at the position and advances it; the caller has tested avail().
  uint8_t get8() { return *pos_++; }
  uint32_t get32() {
    uint32_t v = static_cast<uint32_t>(pos_[0]) | static_cast<uint32_t>(pos_[1]) << 8 |
                 static_cast<uint32_t>(pos_[2]) << 16 | static_cast<uint32_t>(pos_[3]) << 24;
    pos_ += 4;
    return v;
  }
  uint64_t get64() {
    const uint64_t lo = get32();
    return lo | static_cast<uint64_t>(get32()) << 32;
  }
  double getdouble() {
    const uint64_t bits = get64();
    double v;
    memcpy(&v, &bits, sizeof(v));
    return v;
  }

  // Varints bounded by the limit: false (and for 32 bits the position unchanged) when none ends before it.
  bool GetVarint32(uint32_t *value);
  bool GetVarint64(uint64_t *value);

 private:
  const unsigned char *pos_;
  const unsigned char *limit_;
};

}  // namespace geo
