#pragma once
// Text helpers of the geometry kernel: hexadecimal digits into a caller's buffer, numbers as text through a printf
// format, numbers parsed with a default, the cursor-based token parsers, and key:value lists. The digits are the
// lower-case "0123456789abcdef"; the printf-based helpers format into 80 bytes and cut the rest.

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

namespace geo {

// The 16 digits of v, most significant first, and a zero byte at buf[16]; returns buf.
char *FastHex64ToBuffer(uint64_t v, char *buf);
// The 8 digits of v and a zero byte at buf[8]; returns buf.
char *FastHex32ToBuffer(uint32_t v, char *buf);
// The digits of a non-negative i without leading zeros, ending at buf[20] with a zero byte at buf[21] (buf holds 22
// bytes); returns the first digit. A negative i is a fatal check.
char *FastHexToBuffer(int i, char *buf);
// The lowest width digits of v and a zero byte at buf[width].
void FastHexToFixedWidth(uint64_t v, char *buf, int width);

// The one value through the printf format.
std::string FormatInt32(int32_t v, const char *format);
std::string FormatInt64(int64_t v, const char *format);
std::string FormatUint64(uint64_t v, const char *format);
std::string FormatFloat(float v, const char *format);
// Width 7, and 16 hexadecimal digits.
std::string Int32ToText(int32_t v);
std::string Int64ToText(int64_t v);
std::string Uint64ToText(uint64_t v);
std::string FloatToText(float v);
std::string Uint64ToHexText(uint64_t v);

// The number at the start of the text (white space and a sign allowed; base 0 reads a "0x" or "0" prefix), or the
// default when no character could be read. Trailing text is ignored; text out of range gives the saturated value.
int64_t ParseInt64OrDefault(const std::string &text, int64_t default_value, int base = 10);
uint64_t ParseUint64OrDefault(const std::string &text, uint64_t default_value, int base = 10);

// The number at the cursor, which must be followed by one of the delimiters or the end of the text: stores it,
// moves the cursor past that delimiter (to null at the end) and returns true. False, with nothing stored, for a null
// cursor, no digits, or any other character after the number. On this platform long is int64_t.
bool SplitOneToken(const char **cursor, const char *delimiters, int32_t *value, int base = 10);
bool SplitOneToken(const char **cursor, const char *delimiters, int64_t *value, int base = 10);
bool SplitOneToken(const char **cursor, const char *delimiters, uint32_t *value, int base = 10);
bool SplitOneToken(const char **cursor, const char *delimiters, uint64_t *value, int base = 10);
bool SplitOneToken(const char **cursor, const char *delimiters, double *value);
bool SplitOneToken(const char **cursor, const char *delimiters, float *value);

// Splits at "," dropping empty pieces and each piece at ":" keeping them; a piece of exactly two parts is a pair.
// False at the first piece of another count, keeping the pairs appended before it.
bool SplitKeyValuePairs(const std::string &text, std::vector<std::pair<std::string, std::string>> *pairs);

}  // namespace geo
