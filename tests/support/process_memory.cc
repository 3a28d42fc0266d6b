// Reading a process's resident memory from /proc.

#include "support/process_memory.hpp"

#include <fstream>
#include <string>

namespace test_support {

// Scans the status lines for the two labels; std::stoll skips the blanks after a label and stops
// at the unit. If the file can't be opened, the loop never runs.
resident_t resident_memory(pid_t pid) {
  resident_t r;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, 6, "VmRSS:") == 0)
      r.now_kib = std::stoll(line.substr(6));
    else if (line.compare(0, 6, "VmHWM:") == 0)
      r.peak_kib = std::stoll(line.substr(6));
  }
  return r;
}

}  // namespace test_support
