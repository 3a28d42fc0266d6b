#pragma once
// A formatting target that keeps short texts in an inline buffer and moves longer ones to the heap, and the
// strprintf helpers built on it.

#include <stdarg.h>
#include <stdint.h>

#include <string>

#include "base/errors.hpp"

class printf_buffer_t {
 public:
  static constexpr int64_t inline_size = 1000;

  printf_buffer_t();
  explicit printf_buffer_t(const char *format, ...) QM_PRINTF_FORMAT(2, 3);
  printf_buffer_t(va_list ap, const char *format) QM_PRINTF_FORMAT(3, 0);
  ~printf_buffer_t();

  printf_buffer_t(const printf_buffer_t &) = delete;
  printf_buffer_t &operator=(const printf_buffer_t &) = delete;

  void appendf(const char *format, ...) QM_PRINTF_FORMAT(2, 3);
  void vappendf(const char *format, va_list ap) QM_PRINTF_FORMAT(2, 0);

  // The text, always NUL-terminated.
  const char *c_str() const { return ptr_; }
  int64_t size() const { return length_; }
  // The bytes the text may use before it must grow: the inline buffer, or the heap block's size.
  int64_t capacity() const;
  bool is_inline() const { return ptr_ == inline_; }

 private:
  int64_t length_;
  char *ptr_;
  char inline_[inline_size];
};

std::string strprintf(const char *format, ...) QM_PRINTF_FORMAT(1, 2);
std::string vstrprintf(const char *format, va_list ap) QM_PRINTF_FORMAT(1, 0);

// Appends bytes as a double-quoted string with C escapes (\t, \n, \r, \", \\ and \xNN).
void debug_print_quoted_string(printf_buffer_t *buf, const uint8_t *bytes, size_t length);
void debug_print(printf_buffer_t *buf, const std::string &s);
