#pragma once
// Unsigned varints, the form of every length and count in the archive: the value in 7-bit groups, least significant
// group first, one byte per group, with bit 7 set on every byte but the last.

#include <stddef.h>
#include <stdint.h>

#include "base/archive/archive.hpp"

// The longest form, that of values of 2^63 and above.
constexpr size_t varint_uint64_max_size = 10;

// The number of groups: 1 for 0..127, 2 for 128..16383, and so on up to 10.
size_t varint_uint64_serialized_size(uint64_t value);

// Writes the form into buf, which holds at least varint_uint64_max_size bytes, and returns its byte count.
size_t encode_varint_uint64(uint64_t value, char *buf);

void serialize_varint_uint64(write_message_t *wm, uint64_t value);

// Reads one byte at a time. RANGE_ERROR when the value needs more than 64 bits; the destination is set only on
// SUCCESS. Forms with trailing zero groups are accepted.
archive_result_t deserialize_varint_uint64(read_stream_t *s, uint64_t *out);
