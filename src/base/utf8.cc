// UTF-8 validation and decoding share one sequence decoder, written once for a bounded range and for a
// NUL-terminated text so that both read every byte once; counting and indexing only classify bytes.
#include "base/utf8.hpp"

#include <stdint.h>
#include <string.h>

#include <bit>

namespace utf8 {

namespace {

const char *const invalid_initial_byte = "Invalid initial byte seen";
const char *const expected_continuation_saw_end = "Expected continuation byte, saw end of string";
const char *const expected_continuation_saw_other = "Expected continuation byte, saw something else";
const char *const overlong_encoding = "Overlong encoding seen";
const char *const beyond_unicode = "Non-Unicode character encoded (beyond U+10FFFF)";
const char *const surrogate = "Surrogate character encoded (U+D800 to U+DFFF)";

constexpr char32_t replacement_character = 0xFFFD;

bool is_continuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// The bytes of [begin, end).
struct bounded_source_t {
  const char *end;
  // Reads the byte at p into *byte, or returns false when p is the end.
  bool next(const char *p, uint8_t *byte) const {
    if (p == end) return false;
    *byte = static_cast<uint8_t>(*p);
    return true;
  }
};

// The bytes before a terminating NUL.
struct nul_terminated_source_t {
  bool next(const char *p, uint8_t *byte) const {
    *byte = static_cast<uint8_t>(*p);
    return *byte != 0;
  }
};

struct sequence_t {
  const char *next;         // where the following sequence begins
  const char *error_at;     // the byte an error is reported at; meaningful only with an explanation
  const char *explanation;  // "" when the sequence decoded
  char32_t codepoint;       // U+FFFD on error
};

// Decodes the sequence that starts at p with the byte `lead`, already read from p.
template <class source_t>
sequence_t decode_sequence(const char *p, uint8_t lead, const source_t &source) {
  if ((lead & 0x80) == 0x00) return {p + 1, p, "", lead};
  int length;
  char32_t codepoint;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    codepoint = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    codepoint = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    codepoint = lead & 0x07;
  } else {
    return {p + 1, p, invalid_initial_byte, replacement_character};
  }
  const char *q = p + 1;
  for (int i = 1; i < length; ++i, ++q) {
    uint8_t byte;
    if (!source.next(q, &byte)) return {q, q - 1, expected_continuation_saw_end, replacement_character};
    if (!is_continuation(byte)) return {q, q - 1, expected_continuation_saw_other, replacement_character};
    codepoint = (codepoint << 6) | (byte & 0x3F);
  }
  if ((length == 2 && codepoint <= 0x7F) || (length == 3 && codepoint <= 0x7FF) ||
      (length == 4 && codepoint < 0x10000)) {
    return {q, q - 1, overlong_encoding, replacement_character};
  }
  if (length == 4 && codepoint > 0x10FFFF) return {q, q - 1, beyond_unicode, replacement_character};
  // Half of a UTF-16 pair stands for no character; two encoded halves are CESU-8, not UTF-8.
  if (length == 3 && codepoint >= 0xD800 && codepoint <= 0xDFFF) return {q, q - 1, surrogate, replacement_character};
  return {q, q - 1, "", codepoint};
}

template <class source_t>
bool validate(const char *begin, const source_t &source, invalid_reason_t *reason) {
  const char *p = begin;
  uint8_t lead;
  while (source.next(p, &lead)) {
    sequence_t sequence = decode_sequence(p, lead, source);
    if (sequence.explanation[0] != '\0') {
      reason->explanation = sequence.explanation;
      reason->position = sequence.error_at - begin;
      return false;
    }
    p = sequence.next;
  }
  *reason = invalid_reason_t();
  return true;
}

}  // namespace

bool is_valid(const char *begin, const char *end) {
  invalid_reason_t reason;
  return is_valid(begin, end, &reason);
}

bool is_valid(const char *begin, const char *end, invalid_reason_t *reason) {
  return validate(begin, bounded_source_t{end}, reason);
}

bool is_valid(const char *c_str) {
  invalid_reason_t reason;
  return is_valid(c_str, &reason);
}

bool is_valid(const char *c_str, invalid_reason_t *reason) {
  return validate(c_str, nul_terminated_source_t{}, reason);
}

const char *decode_next(const char *position, const char *end, char32_t *codepoint, invalid_reason_t *reason) {
  bounded_source_t source{end};
  uint8_t lead;
  if (!source.next(position, &lead)) {
    *reason = invalid_reason_t();
    return position;
  }
  sequence_t sequence = decode_sequence(position, lead, source);
  *codepoint = sequence.codepoint;
  reason->explanation = sequence.explanation;
  reason->position = sequence.explanation[0] != '\0' ? sequence.error_at - position : 0;
  return sequence.next;
}

codepoint_iterator_t::codepoint_iterator_t(const char *begin, const char *end)
    : start_(begin), position_(begin), end_(end), at_end_(false) {
  advance();
}

codepoint_iterator_t::codepoint_iterator_t(const char *c_str) : codepoint_iterator_t(c_str, c_str + strlen(c_str)) {}

void codepoint_iterator_t::advance() {
  if (position_ == end_) {
    at_end_ = true;
    return;
  }
  const char *sequence_start = position_;
  position_ = decode_next(position_, end_, &codepoint_, &reason_);
  if (reason_.explanation[0] != '\0') reason_.position += sequence_start - start_;
}

bool codepoint_iterator_t::operator==(const codepoint_iterator_t &other) const {
  if (at_end_ || other.at_end_) return at_end_ == other.at_end_;
  return start_ == other.start_ && position_ == other.position_ && end_ == other.end_;
}

std::string escape_invalid_bytes(const char *begin, const char *end) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(end - begin);
  for (const char *p = begin; p != end;) {
    char32_t codepoint;
    invalid_reason_t reason;
    const char *next = decode_next(p, end, &codepoint, &reason);
    if (reason.explanation[0] == '\0') {
      out.append(p, next);
      p = next;
      continue;
    }
    for (; p != next; ++p) {
      const uint8_t byte = static_cast<uint8_t>(*p);
      out += "\\x";
      out += digits[byte >> 4];
      out += digits[byte & 0xF];
    }
  }
  return out;
}

size_t codepoint_count(const char *begin, const char *end) {
  size_t count = 0;
  const char *p = begin;
  // Eight bytes at a time: a continuation byte has its top bit set and the next one clear.
  for (; end - p >= 8; p += 8) {
    uint64_t word;
    memcpy(&word, p, sizeof(word));
    uint64_t continuations = word & ~(word << 1) & 0x8080808080808080ull;
    count += 8 - std::popcount(continuations);
  }
  for (; p != end; ++p) {
    if (!is_continuation(static_cast<uint8_t>(*p))) ++count;
  }
  return count;
}

size_t codepoint_count(const char *c_str) { return codepoint_count(c_str, c_str + strlen(c_str)); }

size_t byte_offset_of_codepoint(const char *begin, const char *end, size_t n) {
  const char *p = begin;
  for (; n > 0 && p != end; ++p) {
    if (!is_continuation(static_cast<uint8_t>(*p))) --n;
  }
  while (p != end && is_continuation(static_cast<uint8_t>(*p))) ++p;
  return p - begin;
}

size_t byte_offset_of_codepoint(const char *c_str, size_t n) {
  return byte_offset_of_codepoint(c_str, c_str + strlen(c_str), n);
}

}  // namespace utf8
