// Compact JSON text written straight into a string buffer.
#include "datum/json_out.hpp"

#include <rapidjson/internal/dtoa.h>
#include <rapidjson/internal/itoa.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>

namespace ql {

namespace {

constexpr uint64_t every_byte = 0x0101010101010101;
constexpr uint64_t high_bits = 0x8080808080808080;

// The high bit of each byte below `bound` (at most 0x80) is set, and no bit below the lowest such byte: a borrow
// only carries upwards from a byte that is below the bound.
constexpr uint64_t bytes_below(uint64_t word, uint8_t bound) { return (word - every_byte * bound) & ~word & high_bits; }

constexpr uint64_t bytes_equal(uint64_t word, char c) {
  return bytes_below(word ^ (every_byte * static_cast<uint8_t>(c)), 1);
}

bool needs_escape(char c) { return static_cast<uint8_t>(c) < 0x20 || c == '"' || c == '\\'; }

// The length of the run at the start of the bytes that needs no escape: sixteen bytes at a time where the processor
// compares them at once, then eight in a word, then one by one.
size_t plain_run(const char *bytes, size_t size) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  for (; i + sizeof(__m128i) <= size; i += sizeof(__m128i)) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i));
    // A byte is at most 0x1F where the unsigned maximum of it and 0x1F is 0x1F.
    const __m128i escapes = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)),
                                         _mm_cmpeq_epi8(_mm_max_epu8(block, last_control), last_control));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(escapes));
    if (mask != 0) {
      return i + static_cast<size_t>(std::countr_zero(mask));
    }
  }
#endif
  for (; i + sizeof(uint64_t) <= size; i += sizeof(uint64_t)) {
    uint64_t word;
    memcpy(&word, bytes + i, sizeof(word));
    const uint64_t escapes = bytes_below(word, 0x20) | bytes_equal(word, '"') | bytes_equal(word, '\\');
    if (escapes != 0) {
      static_assert(std::endian::native == std::endian::little, "the lowest byte of the word comes first");
      return i + static_cast<size_t>(std::countr_zero(escapes)) / 8;
    }
  }
  while (i < size && !needs_escape(bytes[i])) ++i;
  return i;
}

void append_escape(rapidjson::StringBuffer *out, char c) {
  static const char hex_digits[] = "0123456789ABCDEF";
  const uint8_t byte = static_cast<uint8_t>(c);
  char short_form = 0;
  switch (byte) {
    case '"':
    case '\\':
      short_form = c;
      break;
    case '\b':
      short_form = 'b';
      break;
    case '\t':
      short_form = 't';
      break;
    case '\n':
      short_form = 'n';
      break;
    case '\f':
      short_form = 'f';
      break;
    case '\r':
      short_form = 'r';
      break;
    default:
      break;
  }
  if (short_form != 0) {
    char *escape = out->Push(2);
    escape[0] = '\\';
    escape[1] = short_form;
    return;
  }
  char *escape = out->Push(6);
  memcpy(escape, "\\u00", 4);
  escape[4] = hex_digits[byte >> 4];
  escape[5] = hex_digits[byte & 0xF];
}

// Names the writer's protected stream through a class of its own, which may form a pointer to that member.
struct writer_stream_t : rapidjson::Writer<rapidjson::StringBuffer> {
  static rapidjson::StringBuffer *rapidjson::Writer<rapidjson::StringBuffer>::*member() {
    return &writer_stream_t::os_;
  }
};

}  // namespace

void append_json_string(rapidjson::StringBuffer *out, const char *bytes, size_t size) {
  size_t run = plain_run(bytes, size);
  if (run == size) {
    // The usual string, of no escapes, goes in with its quotes at once.
    char *quoted = out->Push(size + 2);
    quoted[0] = '"';
    memcpy(quoted + 1, bytes, size);
    quoted[size + 1] = '"';
    return;
  }
  out->Put('"');
  size_t done = 0;
  while (done < size) {
    if (run > 0) {
      memcpy(out->Push(run), bytes + done, run);
      done += run;
      if (done == size)
        break;
    }
    append_escape(out, bytes[done]);
    ++done;
    run = plain_run(bytes + done, size - done);
  }
  out->Put('"');
}

void json_out_t::Int64(int64_t i) {
  separate();
  constexpr size_t room = 21;
  char *start = out_->Push(room);
  const char *end = rapidjson::internal::i64toa(i, start);
  out_->Pop(room - static_cast<size_t>(end - start));
}

void json_out_t::Double(double d) {
  separate();
  constexpr size_t room = 25;
  char *start = out_->Push(room);
  const char *end =
      rapidjson::internal::dtoa(d, start, rapidjson::Writer<rapidjson::StringBuffer>::kDefaultMaxDecimalPlaces);
  out_->Pop(room - static_cast<size_t>(end - start));
}

void json_out_t::raw(const char *text, size_t size) {
  separate();
  memcpy(out_->Push(size), text, size);
}

rapidjson::StringBuffer *writer_buffer(rapidjson::Writer<rapidjson::StringBuffer> *writer) {
  return writer->*writer_stream_t::member();
}

}  // namespace ql
