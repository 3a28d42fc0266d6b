#pragma once
// UTF-8 text: a strict validator that reports the reason and byte position of the first error, a decoder of one code
// point at a time, an iterator over the code points of a byte range, and counting and indexing by code point.
//
// Everything works on a byte range [begin, end); the std::string and C-string overloads forward to it, so another
// string type with data() and size() needs a one-line overload.

#include <stddef.h>

#include <iterator>
#include <string>

namespace utf8 {

// Why a byte range is not valid UTF-8. `explanation` points at one of the fixed texts of this file's errors and is
// the empty text when there is no error; `position` is the byte offset the error is reported at.
struct invalid_reason_t {
  const char *explanation = "";
  size_t position = 0;
};

// Strict validation. Surrogate code points (U+D800..U+DFFF), overlong forms, values beyond U+10FFFF, truncated
// sequences, stray continuation bytes and the bytes F8..FF are refused. The forms with a reason fill it with
// the first error counted from the range start, or with the empty explanation when the text is valid. A C string is
// validated up to its terminating NUL. Neither allocates, and each byte is read at most once.
bool is_valid(const char *begin, const char *end);
bool is_valid(const char *begin, const char *end, invalid_reason_t *reason);
bool is_valid(const char *c_str);
bool is_valid(const char *c_str, invalid_reason_t *reason);
inline bool is_valid(const std::string &s) { return is_valid(s.data(), s.data() + s.size()); }
inline bool is_valid(const std::string &s, invalid_reason_t *reason) {
  return is_valid(s.data(), s.data() + s.size(), reason);
}

// Decodes the sequence at `position` and returns where the next one begins. On success `*codepoint` is its value and
// `*reason` has the empty explanation. On error `*codepoint` is U+FFFD and `*reason` tells why, its position counted
// from `position`; decoding goes on after an invalid first byte, after the bytes that did continue a truncated
// sequence (a byte that breaks the sequence is left for the next call), or after a whole overlong, out-of-range or
// surrogate sequence. An empty range returns `position` with the empty explanation and leaves `*codepoint` alone.
const char *decode_next(const char *position, const char *end, char32_t *codepoint, invalid_reason_t *reason);

// The code points of a range, in order, decoded as decode_next does; an undecodable sequence yields U+FFFD and a
// reason whose position is counted from the start of the range. A default-constructed iterator is the end. The
// iterator does not own the bytes, which must outlive it.
class codepoint_iterator_t {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char32_t;
  using difference_type = ptrdiff_t;
  using pointer = const char32_t *;
  using reference = char32_t;

  codepoint_iterator_t() = default;
  codepoint_iterator_t(const char *begin, const char *end);
  explicit codepoint_iterator_t(const char *c_str);
  explicit codepoint_iterator_t(const std::string &s) : codepoint_iterator_t(s.data(), s.data() + s.size()) {}

  char32_t operator*() const { return codepoint_; }
  // Why the current code point is U+FFFD, or the empty explanation when it was decoded.
  const invalid_reason_t &reason() const { return reason_; }

  codepoint_iterator_t &operator++() {
    advance();
    return *this;
  }
  codepoint_iterator_t operator++(int) {
    codepoint_iterator_t before = *this;
    advance();
    return before;
  }

  // Equal when both are at the end, or when neither is and they stand at the same place of the same range.
  bool operator==(const codepoint_iterator_t &other) const;

 private:
  void advance();

  const char *start_ = nullptr;
  const char *position_ = nullptr;  // where the sequence after the current one begins
  const char *end_ = nullptr;
  bool at_end_ = true;
  char32_t codepoint_ = 0;
  invalid_reason_t reason_;
};

// The bytes as valid UTF-8 for a message: each sequence that decodes is copied, and each byte of one that does not
// is written as \xHH (two upper-case hexadecimal digits), so that text quoted in an error is valid UTF-8 itself.
std::string escape_invalid_bytes(const char *begin, const char *end);

// The number of bytes that are not continuation bytes: on valid text, the number of code points. Does not validate.
size_t codepoint_count(const char *begin, const char *end);
size_t codepoint_count(const char *c_str);
inline size_t codepoint_count(const std::string &s) { return codepoint_count(s.data(), s.data() + s.size()); }

// The byte offset at which code point n (from 0) begins: past n bytes that are not continuation bytes and the
// continuation bytes that follow them, at most the length of the range. Does not validate.
size_t byte_offset_of_codepoint(const char *begin, const char *end, size_t n);
size_t byte_offset_of_codepoint(const char *c_str, size_t n);
inline size_t byte_offset_of_codepoint(const std::string &s, size_t n) {
  return byte_offset_of_codepoint(s.data(), s.data() + s.size(), n);
}

}  // namespace utf8
