#pragma once
// printf-style formatting into strings for the geometry kernel.

#include <cstdarg>
#include <string>
#include <vector>

#include "base/errors.hpp"

namespace geo {

std::string StringPrintf(const char *format, ...) QM_PRINTF_FORMAT(1, 2);
// Appends the formatted arguments to text; the argument list is left for the caller to end.
void StringAppendV(std::string *text, const char *format, va_list arguments);

constexpr size_t kStringPrintfVectorMaxArgs = 32;
// The format applied to the strings as its first arguments, the empty string standing in for the rest up to 32;
// more than 32 strings are a fatal check.
std::string StringPrintfVector(const char *format, const std::vector<std::string> &v);

}  // namespace geo
