#pragma once
// What the benchmarks read of a server process from the kernel: its resident size and the peak of it (which can be
// started again from the current size), and the number of its memory mappings (every coroutine stack in use is two,
// and the kernel refuses a process more than vm.max_map_count of them).

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace process_status {

// A size field of /proc/PID/status in bytes ("VmRSS", "VmHWM").
inline double size_field(pid_t pid, const std::string &field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  const std::string wanted = field + ":";
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(wanted, 0) == 0)
      return std::stod(line.substr(wanted.size())) * 1024.0;
  }
  throw std::runtime_error("the process has no " + field);
}

inline double resident_bytes(pid_t pid) { return size_field(pid, "VmRSS"); }
inline double peak_resident_bytes(pid_t pid) { return size_field(pid, "VmHWM"); }

// The peak resident size starts again from the current one.
inline void restart_peak(pid_t pid) {
  std::ofstream clear_refs("/proc/" + std::to_string(pid) + "/clear_refs");
  clear_refs << "5";
  if (!clear_refs.flush())
    throw std::runtime_error("cannot restart the process's peak resident size");
}

// The resident size once it has changed by less than a megabyte over a quarter of a second (or after 10 s).
inline double settled_resident_bytes(pid_t pid) {
  double last = resident_bytes(pid);
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const double now = resident_bytes(pid);
    if (now - last < 1024.0 * 1024.0 && last - now < 1024.0 * 1024.0)
      return now;
    last = now;
  }
  return last;
}

inline size_t memory_mappings(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  size_t count = 0;
  for (std::string line; std::getline(maps, line);) ++count;
  return count;
}

}  // namespace process_status
