#pragma once
// Small services every layer calls: allocation that stops the process cleanly when memory runs out, strict number
// parsing, text made safe for a log line, hex digits, error texts and the operating system's random bytes.

#include <stddef.h>
#include <stdint.h>

#include <string>

// Never return null for a non-zero size: running out of memory ends the process with a message.
void *checked_malloc(size_t size);
void *checked_realloc(void *ptr, size_t size);
// Memory from checked_aligned_malloc is released with free().
void *checked_aligned_malloc(size_t size, size_t alignment);

// The message written to standard error when an allocation fails.
extern const char out_of_memory_message[];
// Writes that message with no allocation and aborts.
[[noreturn]] void report_out_of_memory();

// Parse the whole string in the base; an empty string, trailing text, a sign (for the unsigned form) or an
// overflow refuse it, leaving 0 in the output.
bool strtoi64_strict(const std::string &str, int base, int64_t *out);
bool strtou64_strict(const std::string &str, int base, uint64_t *out);
// Like strtoull, but a '-' sign or an overflow gives 0 with *end at the start of the text.
uint64_t strtou64_nonnegative(const char *text, const char **end, int base);

// The system's text for an error number.
std::string errno_string(int error_number);

// A copy that fits on one log line: newline and tab become blanks, other control bytes, 0x7F and every byte of
// 0x80 or above become '?'.
std::string sanitize_for_log(const std::string &text);

// True for zero, normal and subnormal values.
bool double_is_finite(double d);

// '0'..'9' for 0..9 and 'A'.. for 10 and above.
char int_to_hex_digit(int value);
// Accepts '0'..'9', 'a'..'f' and 'A'..'F'.
bool hex_digit_to_int(char c, int *out);

// Fills the buffer from the operating system's random source.
void get_random_bytes(void *buffer, size_t n);
