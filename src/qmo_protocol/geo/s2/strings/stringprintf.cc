// Formatting into a stack buffer first, then into heap buffers of the size the formatter asks for.

#include "qmo_protocol/geo/s2/strings/stringprintf.hpp"

#include <cstdio>
#include <memory>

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

}  // namespace geo
