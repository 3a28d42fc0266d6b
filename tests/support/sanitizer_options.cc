// Under AddressSanitizer, a failed allocation must come back as null so that the program's own out-of-memory
// handling is what the tests see.

#ifdef QM_SANITIZED
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }
#endif
