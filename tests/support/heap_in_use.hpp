#pragma once
// The bytes of heap the process has allocated and not freed, for tests that show that something allocates no more
// than it should (or frees what it allocated): the sanitizer runtime's count in a sanitizer build, the C library's
// otherwise.

#include <stddef.h>

namespace test_support {

size_t heap_in_use();

}  // namespace test_support
