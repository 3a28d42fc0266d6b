#pragma once
// printf-style formatting into strings for the geometry kernel.

#include <cstdarg>
#include <string>

#include "errors.hpp"

namespace geo {

std::string StringPrintf(const char *format, ...) QM_PRINTF_FORMAT(1, 2);
// Appends the formatted arguments to text; the argument list is left for the caller to end.
void StringAppendV(std::string *text, const char *format, va_list arguments);

}  // namespace geo
