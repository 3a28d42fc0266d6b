#pragma once
// A process's memory as the kernel reports it in /proc/PID/status: what it holds now and the most it ever held, for
// tests that show that some load leaves a server's memory bounded and gives it back.

#include <stdint.h>
#include <sys/types.h>

namespace test_support {

// In KiB; both 0 when the process is gone.
struct resident_t {
  int64_t now_kib = 0;
  int64_t peak_kib = 0;
};
resident_t resident_memory(pid_t pid);

}  // namespace test_support
