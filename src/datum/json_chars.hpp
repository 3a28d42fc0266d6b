#pragma once
// The characters of JSON strings written into memory the caller has made room in, for the compact writers of
// json_out.hpp and stored_json.hpp: copied sixteen bytes at a time, each block checked for bytes to escape as it
// goes, and defined here so that each writer's loop has them inline.

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>

namespace ql {

// The room write_json_chars needs for `size` bytes: six for each (\u00XX), and one block more, which it may store
// past what it writes.
constexpr size_t json_chars_room(size_t size) { return 6 * size + 16; }

namespace json_chars {

inline bool needs_escape(uint8_t byte) { return byte < 0x20 || byte == '"' || byte == '\\'; }

// The letter of the short escape of each control character, or 0 for the \u00XX form.
inline constexpr char short_escapes[0x20] = {0, 0, 0, 0, 0, 0, 0, 0, 'b', 't', 'n', 0, 'f', 'r', 0, 0,
                                             0, 0, 0, 0, 0, 0, 0, 0, 0,   0,   0,   0, 0,   0,   0, 0};

// Writes the escape of a byte that needs one; returns the end of what it wrote.
inline char *write_escape(char *out, uint8_t byte) {
  static const char hex_digits[] = "0123456789ABCDEF";
  out[0] = '\\';
  if (byte >= 0x20) {
    // The quote or the backslash.
    out[1] = static_cast<char>(byte);
    return out + 2;
  }
  if (short_escapes[byte] != 0) {
    out[1] = short_escapes[byte];
    return out + 2;
  }
  memcpy(out + 1, "u00", 3);
  out[4] = hex_digits[byte >> 4];
  out[5] = hex_digits[byte & 0xF];
  return out + 6;
}

#if defined(__SSE2__)
// The bytes of the block that need an escape, one bit each, the first byte's lowest.
inline unsigned escapes_in(__m128i block) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  // A byte is at most 0x1F where the unsigned maximum of it and 0x1F is 0x1F.
  const __m128i escapes = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)),
                                       _mm_cmpeq_epi8(_mm_max_epu8(block, last_control), last_control));
  return static_cast<unsigned>(_mm_movemask_epi8(escapes));
}
#endif

}  // namespace json_chars

// Writes the bytes as the characters of a JSON string, escaped as append_json_string escapes them but without the
// quotes, at `out`, which has json_chars_room(size) bytes of room; returns the end of what it wrote. Every byte from
// `bytes` up to `readable` (bytes + size or further) may be read, which lets the last block be read whole where it
// lies inside those.
inline char *write_json_chars(char *out, const char *bytes, size_t size, const char *readable) {
  const char *const end = bytes + size;
#if defined(__SSE2__)
  constexpr size_t block_size = sizeof(__m128i);
  // Each block is stored whole, and the output then taken to end after its last byte that needs no escape. The
  // output just before `out` holds the bytes from `plain` on as they came.
  const char *plain = bytes;
  for (;;) {
    unsigned escapes = 0;
    while (static_cast<size_t>(end - bytes) >= block_size) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out), block);
      escapes = json_chars::escapes_in(block);
      if (escapes != 0) {
        break;
      }
      bytes += block_size;
      out += block_size;
    }
    if (escapes == 0) {
      // The last bytes, fewer than a block.
      const size_t left = static_cast<size_t>(end - bytes);
      if (left == 0) {
        return out;
      }
      if (static_cast<size_t>(readable - bytes) >= block_size) {
        // Read whole, the bytes after the string left out.
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), block);
        escapes = json_chars::escapes_in(block) & ((1u << left) - 1);
        if (escapes == 0) {
          return out + left;
        }
      } else {
        // The block that ends the string, stored whole where the output holds its first bytes already; else one
        // byte at a time.
        if (static_cast<size_t>(end - plain) < block_size) {
          break;
        }
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(end - block_size));
        if ((json_chars::escapes_in(block) >> (block_size - left)) != 0) {
          break;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out - (block_size - left)), block);
        return out + left;
      }
    }
    const size_t run = static_cast<size_t>(std::countr_zero(escapes));
    out = json_chars::write_escape(out + run, static_cast<uint8_t>(bytes[run]));
    bytes += run + 1;
    plain = bytes;
  }
#else
  (void)readable;
#endif
  for (; bytes != end; ++bytes) {
    const uint8_t byte = static_cast<uint8_t>(*bytes);
    if (json_chars::needs_escape(byte)) {
      out = json_chars::write_escape(out, byte);
    } else {
      *out++ = static_cast<char>(byte);
    }
  }
  return out;
}

}  // namespace ql
