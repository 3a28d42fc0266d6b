#pragma once
// The number of memory mappings of a process (the lines of its /proc/PID/maps), for tests that show that some work
// takes no mapping per item: every coroutine stack in use is two (the stack and its guard page), and the kernel
// refuses a process more than vm.max_map_count of them.

#include <stddef.h>
#include <sys/types.h>

namespace test_support {

// 0 when the process is gone.
size_t memory_mappings(pid_t pid);
// This process's.
size_t memory_mappings();

}  // namespace test_support
