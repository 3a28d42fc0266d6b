// The heap in use, from the sanitizer runtime or from the C library.

#include "support/heap_in_use.hpp"

#include <malloc.h>

#ifdef QM_SANITIZED
// From the sanitizer runtime; the compiler ships no header for it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace test_support {

size_t heap_in_use() {
#ifdef QM_SANITIZED
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

}  // namespace test_support
