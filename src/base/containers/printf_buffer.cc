/*
 * Text is formatted at most twice per append: the first pass writes into the room that is left and
 * measures the result, and only a text that does not fit makes the buffer grow and be formatted
 * again. The constructors that take a format, appendf and the strprintf helpers all end in
 * vappendf, which keeps the length, the pointer and the closing NUL in step. The heap block's size
 * is not stored but worked out from the length.
 */
#include "base/containers/printf_buffer.hpp"

#include <stdio.h>
#include <string.h>

#include "base/utils.hpp"

namespace {

// The next power of two at or above n.
int64_t round_up_to_power_of_two(int64_t n) {
  int64_t size = 1;
  while (size < n) size <<= 1;
  return size;
}

}  // namespace

printf_buffer_t::printf_buffer_t() : length_(0), ptr_(inline_) { inline_[0] = 0; }

printf_buffer_t::printf_buffer_t(const char *format, ...) : length_(0), ptr_(inline_) {
  inline_[0] = 0;
  va_list ap;
  va_start(ap, format);
  vappendf(format, ap);
  va_end(ap);
}

printf_buffer_t::printf_buffer_t(va_list ap, const char *format) : length_(0), ptr_(inline_) {
  inline_[0] = 0;
  vappendf(format, ap);
}

printf_buffer_t::~printf_buffer_t() {
  if (ptr_ != inline_) free(ptr_);
}

// This matches the real block because the text never shrinks and vappendf sizes blocks with the
// same rounding: 1010 characters need 1011 bytes, which gives 1024, and the answer stays 1024 up
// to 1023 characters.
int64_t printf_buffer_t::capacity() const {
  return ptr_ == inline_ ? inline_size : round_up_to_power_of_two(length_ + 1);
}

void printf_buffer_t::appendf(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vappendf(format, ap);
  va_end(ap);
}

void printf_buffer_t::vappendf(const char *format, va_list ap) {
  va_list measure;
  va_copy(measure, ap);
  const int64_t room = capacity() - length_;
  const int written = vsnprintf(ptr_ + length_, room, format, measure);
  va_end(measure);
  guarantee(written >= 0, "vsnprintf failed");
  // The room includes the closing NUL, so an empty inline buffer takes 999 characters, while 1000
  // move to a block of 1024 bytes.
  if (written < room) {
    length_ += written;
    return;
  }
  // The text did not fit: move to a heap block big enough for it and format again into place.
  const int64_t new_length = length_ + written;
  const int64_t new_capacity = round_up_to_power_of_two(new_length + 1);
  if (ptr_ == inline_) {
    char *block = static_cast<char *>(checked_malloc(new_capacity));
    memcpy(block, inline_, length_);
    ptr_ = block;
  } else {
    ptr_ = static_cast<char *>(checked_realloc(ptr_, new_capacity));
  }
  // The first pass used up its own copy of the arguments, so the second needs a fresh one.
  va_list again;
  va_copy(again, ap);
  const int rewritten = vsnprintf(ptr_ + length_, new_capacity - length_, format, again);
  va_end(again);
  guarantee(rewritten == written, "vsnprintf gave two lengths for one text");
  length_ = new_length;
}

std::string strprintf(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string result = vstrprintf(format, ap);
  va_end(ap);
  return result;
}

std::string vstrprintf(const char *format, va_list ap) {
  printf_buffer_t buf(ap, format);
  // Passing the size keeps a NUL that %c put inside the text.
  return std::string(buf.c_str(), buf.size());
}

void debug_print_quoted_string(printf_buffer_t *buf, const uint8_t *bytes, size_t length) {
  buf->appendf("\"");
  for (size_t i = 0; i < length; ++i) {
    const uint8_t c = bytes[i];
    switch (c) {
      case '\t': buf->appendf("\\t"); break;
      case '\n': buf->appendf("\\n"); break;
      case '\r': buf->appendf("\\r"); break;
      case '"': buf->appendf("\\\""); break;
      case '\\': buf->appendf("\\\\"); break;
      default:
        if (c < 0x20 || c > 0x7E) {
          buf->appendf("\\x%02x", c);
        } else {
          buf->appendf("%c", c);
        }
    }
  }
  buf->appendf("\"");
}

void debug_print(printf_buffer_t *buf, const std::string &s) {
  debug_print_quoted_string(buf, reinterpret_cast<const uint8_t *>(s.data()), s.size());
}
