/*
 * Wraps C library and system calls so that a failure takes one of two forms. Failed allocations
 * and failed reads of random bytes end the process, so callers have no error to check, while the
 * parsers report refusal through their result or end pointer. The strict unsigned parser adds a
 * whole-string check to the lenient one; the signed parser calls strtoll itself.
 */
#include "base/utils.hpp"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/errors.hpp"
#include "base/os/random_source.hpp"

const char out_of_memory_message[] =
    "quillmoor: Memory allocation failed. This usually means that we have run out of RAM. Aborting.\n";

void report_out_of_memory() {
  // No allocation and no logging here: the heap is what failed.
  fwrite(out_of_memory_message, 1, sizeof(out_of_memory_message) - 1, stderr);
  abort();
}

void *checked_malloc(size_t size) {
  void *res = malloc(size);
  // The C library may answer a request for zero bytes with null, so null counts as a failure only
  // for a non-zero size.
  if (res == nullptr && size != 0) report_out_of_memory();
  return res;
}

void *checked_realloc(void *ptr, size_t size) {
  void *res = realloc(ptr, size);
  if (res == nullptr && size != 0) report_out_of_memory();
  return res;
}

void *checked_aligned_malloc(size_t size, size_t alignment) {
  void *res = nullptr;
  int err = posix_memalign(&res, alignment, size);
  // posix_memalign returns its error instead of setting errno. Running out of memory takes the
  // usual exit; a bad alignment, such as 3, reaches the guarantee below.
  if (err == ENOMEM || (res == nullptr && size != 0 && err == 0)) report_out_of_memory();
  guarantee_xerr(err == 0, err, "posix_memalign failed");
  return res;
}

bool strtoi64_strict(const std::string &str, int base, int64_t *out) {
  *out = 0;
  if (str.empty()) return false;
  // strtoll sets errno only on error, so an ERANGE left by an earlier call would refuse a good
  // number.
  errno = 0;
  char *end;
  long long value = strtoll(str.c_str(), &end, base);
  // Comparing with size() also refuses an embedded NUL: for "12", NUL, "3" parsing stops at offset
  // 2 of 4.
  if (errno == ERANGE || end != str.c_str() + str.size() || end == str.c_str()) return false;
  *out = value;
  return true;
}

uint64_t strtou64_nonnegative(const char *text, const char **end, int base) {
  const char *p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  // strtoull accepts a minus sign and wraps, turning "-1" into 18446744073709551615. The blanks
  // are skipped by hand first so that a sign behind them is seen too.
  if (*p == '-') {
    *end = text;
    return 0;
  }
  errno = 0;
  char *parse_end;
  unsigned long long value = strtoull(p, &parse_end, base);
  if (errno == ERANGE) {
    *end = text;
    return 0;
  }
  *end = parse_end == p ? text : parse_end;
  return value;
}

bool strtou64_strict(const std::string &str, int base, uint64_t *out) {
  *out = 0;
  if (str.empty()) return false;
  const char *end;
  uint64_t value = strtou64_nonnegative(str.c_str(), &end, base);
  // A refused text has end at its start, which differs from the end of a non-empty string, so this
  // one test covers sign, overflow and missing digits.
  if (end != str.c_str() + str.size()) return false;
  *out = value;
  return true;
}

std::string errno_string(int error_number) {
  char buf[250];
  return errno_string_into_buffer(error_number, buf, sizeof(buf));
}

std::string sanitize_for_log(const std::string &text) {
  std::string result = text;
  for (char &ch : result) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\n' || c == '\t') {
      ch = ' ';
    } else if (c < 0x20 || c >= 0x7F) {
      ch = '?';
    }
  }
  return result;
}

bool double_is_finite(double d) { return isfinite(d); }

char int_to_hex_digit(int value) { return value < 10 ? '0' + value : 'A' + (value - 10); }

bool hex_digit_to_int(char c, int *out) {
  if (c >= '0' && c <= '9') {
    *out = c - '0';
  } else if (c >= 'a' && c <= 'f') {
    *out = c - 'a' + 10;
  } else if (c >= 'A' && c <= 'F') {
    *out = c - 'A' + 10;
  } else {
    return false;
  }
  return true;
}

void get_random_bytes(void *buffer, size_t n) {
  int err = os_fill_random(buffer, n);
  guarantee_xerr(err == 0, err, "getrandom failed");
}
