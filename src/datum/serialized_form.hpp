#pragma once
// The pieces of the binary form of datums that its writer and reader (serialize_datum.cc) share with the JSON writer
// of stored arrays and objects (stored_json.cc), which reads their bytes in place: the tags, the integer range, the
// width of the offset entries and the in-place varint reader. Not for other code: serialize_datum.hpp is the interface.

#include <stddef.h>
#include <stdint.h>

#include <limits>

namespace serialized_datum {

// The tag byte in front of every serialized datum.
enum class datum_serialized_type_t : uint8_t {
  LEGACY_ARRAY = 1,
  BOOLEAN = 2,
  NULL_VALUE = 3,
  DOUBLE = 4,
  LEGACY_OBJECT = 5,
  STRING = 6,
  NEGATIVE_INTEGER = 7,
  NON_NEGATIVE_INTEGER = 8,
  BINARY = 9,
  ARRAY = 10,
  OBJECT = 11,
  UNINITIALIZED = 12,
  MINVAL = 13,
  MAXVAL = 14,
};

// Integral numbers up to this magnitude travel as varints.
constexpr double max_integer_magnitude = 9007199254740992.0;

// The width of the offset entries of a body, derived from its ser_size.
inline size_t offset_width(uint64_t ser_size) {
  if (ser_size <= std::numeric_limits<uint8_t>::max())
    return 1;
  if (ser_size <= std::numeric_limits<uint16_t>::max())
    return 2;
  if (ser_size <= std::numeric_limits<uint32_t>::max())
    return 4;
  return 8;
}

// A varint read in place from [p, p + avail), as deserialize_varint_uint64 reads it from a stream: false where that
// would fail.
inline bool read_varint_in_place(const char *p, size_t avail, uint64_t *value, size_t *length) {
  // The usual varint, of one byte.
  if (avail != 0 && static_cast<uint8_t>(p[0]) < 0x80) {
    *value = static_cast<uint8_t>(p[0]);
    *length = 1;
    return true;
  }
  uint64_t v = 0;
  for (size_t i = 0, shift = 0; i < avail; ++i, shift += 7) {
    const uint8_t byte = static_cast<uint8_t>(p[i]);
    if (shift == 63 && byte > 1) {
      return false;
    }
    v |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) {
      *value = v;
      *length = i + 1;
      return true;
    }
  }
  return false;
}

}  // namespace serialized_datum
