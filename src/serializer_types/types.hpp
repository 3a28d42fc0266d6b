#pragma once
// The basic vocabulary of every block store: block ids (ordinary and aux), the stored size of a block image, and
// the 512-byte unit in which the store's I/O is aligned.

#include <stdint.h>

typedef uint64_t block_id_t;

// No block.
constexpr block_id_t NULL_BLOCK_ID = UINT64_MAX;
// Ids from here up (except NULL_BLOCK_ID) are aux blocks: a second id space of the same store, kept without recency.
constexpr block_id_t FIRST_AUX_BLOCK_ID = block_id_t(1) << 63;

inline bool is_aux_block_id(block_id_t id) { return id >= FIRST_AUX_BLOCK_ID && id != NULL_BLOCK_ID; }

// Buffers, file offsets and lengths of storage I/O are multiples of this.
constexpr int64_t DEVICE_BLOCK_SIZE = 512;

// Whether value is a multiple of divisor.
inline bool divides(int64_t divisor, int64_t value) { return value % divisor == 0; }

// Rounds up to the next multiple of DEVICE_BLOCK_SIZE.
inline uint64_t device_block_aligned(uint64_t n) {
  return (n + DEVICE_BLOCK_SIZE - 1) / DEVICE_BLOCK_SIZE * DEVICE_BLOCK_SIZE;
}

// The number of bytes a block image takes in the file, its 8-byte block header included.
class block_size_t {
 public:
  // The size of the header that the data-block manager writes in front of every payload.
  static constexpr uint32_t HEADER_SIZE = 8;

  block_size_t() : ser_value_(0) {}
  static block_size_t make_from_ser(uint32_t ser_value) { return block_size_t(ser_value); }
  static block_size_t make_from_value(uint32_t value) { return block_size_t(value + HEADER_SIZE); }
  static block_size_t undefined() { return block_size_t(UINT32_MAX); }

  uint32_t ser_value() const { return ser_value_; }
  // The payload size that the cache works with.
  uint32_t value() const { return ser_value_ - HEADER_SIZE; }

  bool operator==(const block_size_t &other) const = default;

 private:
  explicit block_size_t(uint32_t ser_value) : ser_value_(ser_value) {}
  uint32_t ser_value_;
};

// The image of one block as stored: the block id (little-endian), then the payload.
struct ser_buffer_t {
  uint64_t block_id;
  char cache_data[];
};

// Four characters at the start of a block's contents that say what kind of block it is.
struct block_magic_t {
  char bytes[4];

  bool operator==(const block_magic_t &other) const = default;
};
