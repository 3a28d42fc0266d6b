// Hexadecimal digits, numbers as text, parsing with a default, token parsers and key:value lists.

#include "geo/kernel/strings/strutil.hpp"

#include <inttypes.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "geo/kernel/base/logging.hpp"
#include "geo/kernel/strings/split.hpp"

namespace geo {

namespace {

// Converts between numbers and text on top of the C library's formatter and parsers. The hex
// writers fill a buffer of the caller's from the right, using this digit table. The token parsers
// each read one number with the matching strto function and share one tail, which checks what
// follows the number and moves the cursor, so that repeated calls walk a delimited list until the
// cursor is null.
constexpr char kHexDigits[] = "0123456789abcdef";

// The text up to its first zero byte, of one value formatted into 80 bytes (cut to fit).
template <typename T>
std::string FormatOne(const char *format, T v) {
  char buffer[80];
  // The formats are the callers' own.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  snprintf(buffer, sizeof(buffer), format, v);
#pragma GCC diagnostic pop
  return std::string(buffer);
}

// The common tail of the token parsers: end is where the number stopped.
template <typename T, typename U>
bool FinishToken(const char **cursor, const char *delimiters, const char *end, U parsed, T *value) {
  // The strto functions leave end at the start when they find no number. On each failure here the
  // cursor and the value stay as they were.
  if (end == *cursor) {
    return false;
  }
  // This test must precede strchr, which also finds the terminating zero and would send the cursor
  // past the end of the text. "12,34" gives 12 with the cursor at "34", then 34 with a null
  // cursor.
  if (*end == '\0') {
    *cursor = nullptr;
  } else if (strchr(delimiters, *end) != nullptr) {
    *cursor = end + 1;
  } else {
    return false;
  }
  *value = static_cast<T>(parsed);
  return true;
}

}  // namespace

char *FastHex64ToBuffer(uint64_t v, char *buf) {
  FastHexToFixedWidth(v, buf, 16);
  return buf;
}

char *FastHex32ToBuffer(uint32_t v, char *buf) {
  FastHexToFixedWidth(v, buf, 8);
  return buf;
}

char *FastHexToBuffer(int i, char *buf) {
  // A negative value would leave the loop after one digit: -1 would read as "f".
  S2_CHECK(i >= 0) << "FastHexToBuffer() wants non-negative integers, not " << i;
  // The digits end at a fixed place, so buf needs 22 bytes, and the result points somewhere inside
  // buf, not at its start.
  char *p = buf + 21;
  *p = '\0';
  // The body runs once even for 0, which gives "0".
  do {
    *--p = kHexDigits[i & 15];
    i >>= 4;
  } while (i > 0);
  return p;
}

// Writes width + 1 bytes. Short values get leading zeros and long ones lose their high digits:
// 0x1234 is "001234" at width 6 and "34" at width 2.
void FastHexToFixedWidth(uint64_t v, char *buf, int width) {
  buf[width] = '\0';
  for (int k = width - 1; k >= 0; --k) {
    buf[k] = kHexDigits[v & 15];
    v >>= 4;
  }
}

std::string FormatInt32(int32_t v, const char *format) { return FormatOne(format, v); }
std::string FormatInt64(int64_t v, const char *format) { return FormatOne(format, v); }
std::string FormatUint64(uint64_t v, const char *format) { return FormatOne(format, v); }
std::string FormatFloat(float v, const char *format) { return FormatOne(format, static_cast<double>(v)); }
// The 7 is a minimum width: 42 gets five leading spaces, and longer numbers are not cut.
std::string Int32ToText(int32_t v) { return FormatInt32(v, "%7d"); }
std::string Int64ToText(int64_t v) { return FormatInt64(v, "%7" PRId64); }
std::string Uint64ToText(uint64_t v) { return FormatUint64(v, "%7" PRIu64); }
std::string FloatToText(float v) { return FormatFloat(v, "%7f"); }

std::string Uint64ToHexText(uint64_t v) {
  char buffer[17];
  snprintf(buffer, sizeof(buffer), "%016llx", static_cast<unsigned long long>(v));
  return std::string(buffer);
}

int64_t ParseInt64OrDefault(const std::string &text, int64_t default_value, int base) {
  char *end;
  const int64_t v = strtoll(text.c_str(), &end, base);
  // Only text without a leading number yields the default; "12abc" gives 12.
  return end == text.c_str() ? default_value : v;
}

uint64_t ParseUint64OrDefault(const std::string &text, uint64_t default_value, int base) {
  char *end;
  const uint64_t v = strtoull(text.c_str(), &end, base);
  return end == text.c_str() ? default_value : v;
}

bool SplitOneToken(const char **cursor, const char *delimiters, int32_t *value, int base) {
  if (*cursor == nullptr) {
    return false;
  }
  char *end;
  long v = strtol(*cursor, &end, base);
  // Where long has 64 bits, strtol can return more than the target holds. Clamping keeps the later
  // cast from wrapping: "99999999999" gives 2147483647 and still succeeds.
  v = v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v);
  return FinishToken(cursor, delimiters, end, v, value);
}

bool SplitOneToken(const char **cursor, const char *delimiters, int64_t *value, int base) {
  if (*cursor == nullptr) {
    return false;
  }
  char *end;
  // No clamp is needed, since strtoll itself stops at the 64-bit limits.
  const long long v = strtoll(*cursor, &end, base);
  return FinishToken(cursor, delimiters, end, v, value);
}

bool SplitOneToken(const char **cursor, const char *delimiters, uint32_t *value, int base) {
  if (*cursor == nullptr) {
    return false;
  }
  char *end;
  unsigned long v = strtoul(*cursor, &end, base);
  v = v > UINT32_MAX ? UINT32_MAX : v;
  return FinishToken(cursor, delimiters, end, v, value);
}

bool SplitOneToken(const char **cursor, const char *delimiters, uint64_t *value, int base) {
  if (*cursor == nullptr) {
    return false;
  }
  char *end;
  const unsigned long long v = strtoull(*cursor, &end, base);
  return FinishToken(cursor, delimiters, end, v, value);
}

bool SplitOneToken(const char **cursor, const char *delimiters, double *value) {
  if (*cursor == nullptr) {
    return false;
  }
  char *end;
  const double v = strtod(*cursor, &end);
  return FinishToken(cursor, delimiters, end, v, value);
}

bool SplitOneToken(const char **cursor, const char *delimiters, float *value) {
  if (*cursor == nullptr) {
    return false;
  }
  char *end;
  const float v = strtof(*cursor, &end);
  return FinishToken(cursor, delimiters, end, v, value);
}

// Empty entries between commas are skipped, so "a:1,,b:2" gives two pairs, and empty text succeeds
// with none. Each entry needs exactly one colon: "a:1,b" returns false, with the pair for a
// already appended.
bool SplitKeyValuePairs(const std::string &text, std::vector<std::pair<std::string, std::string>> *pairs) {
  std::vector<std::string> pieces;
  SplitStringUsing(text, ",", &pieces);
  for (const std::string &piece : pieces) {
    std::vector<std::string> parts;
    SplitStringAllowEmpty(piece, ":", &parts);
    if (parts.size() != 2) {
      return false;
    }
    pairs->emplace_back(parts[0], parts[1]);
  }
  return true;
}

}  // namespace geo
