// Formatting into a stack buffer first, then into heap buffers of the size the formatter asks for.

#include "geo/kernel/strings/stringprintf.hpp"

#include <cstdio>
#include <memory>

#include "geo/kernel/base/logging.hpp"

namespace geo {

void StringAppendV(std::string *text, const char *format, va_list arguments) {
  char space[1024];
  va_list attempt;
  va_copy(attempt, arguments);
  int n = vsnprintf(space, sizeof(space), format, attempt);
  va_end(attempt);
  if (n < 0) {
    n = -1;
  }
  if (n >= 0 && n < static_cast<int>(sizeof(space))) {
    text->append(space, n);
    return;
  }
  // A formatter that reports no length gets twice the room on each attempt.
  size_t size = sizeof(space);
  for (;;) {
    size = n >= 0 ? static_cast<size_t>(n) + 1 : size * 2;
    std::unique_ptr<char[]> buffer(new char[size]);
    va_copy(attempt, arguments);
    n = vsnprintf(buffer.get(), size, format, attempt);
    va_end(attempt);
    if (n < 0) {
      n = -1;
    } else if (static_cast<size_t>(n) < size) {
      text->append(buffer.get(), n);
      return;
    }
  }
}

std::string StringPrintf(const char *format, ...) {
  std::string text;
  va_list arguments;
  va_start(arguments, format);
  StringAppendV(&text, format, arguments);
  va_end(arguments);
  return text;
}

std::string StringPrintfVector(const char *format, const std::vector<std::string> &v) {
  S2_CHECK((v.size()) <= (kStringPrintfVectorMaxArgs))
      << "StringPrintfVector currently only supports up to " << kStringPrintfVectorMaxArgs << " arguments. "
      << "Feel free to add support for more if you need it.";
  const char *a[kStringPrintfVectorMaxArgs];
  for (size_t k = 0; k < kStringPrintfVectorMaxArgs; ++k) {
    a[k] = k < v.size() ? v[k].c_str() : "";
  }
  // The format is the caller's own, with a string for each conversion.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
  return StringPrintf(format, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13],
                      a[14], a[15], a[16], a[17], a[18], a[19], a[20], a[21], a[22], a[23], a[24], a[25], a[26],
                      a[27], a[28], a[29], a[30], a[31]);
#pragma GCC diagnostic pop
}

}  // namespace geo
