#pragma once
// What the benchmarks read of a server process from the kernel: its resident size and the peak of it (which can be
// started again from the current size), the number of its memory mappings (every coroutine stack in use is two,
// and the kernel refuses a process more than vm.max_map_count of them), and the processor time it and all its
// descendants have used.

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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

// The processor time (user and system) in seconds that the process and all its descendants have used so far:
// those alive, and those that ended and were waited for, which the kernel adds to their parent's. A process that
// ends between two readings moves its time from its own count to its parent's, so the difference of two readings is
// the time used between them.
inline double tree_cpu_seconds(pid_t root) {
  struct times_t {
    pid_t parent;
    double ticks;
  };
  std::map<pid_t, times_t> all;
  for (const std::filesystem::directory_entry &entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    if (!std::getline(stat, text))
      continue;  // The process ended while the list was read.
    // The fields after the command's name, which is in parentheses and may hold any character: the state, the
    // parent, ..., and from the 12th on utime, stime, cutime and cstime.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::vector<std::string> field(15);
    for (std::string &f : field) fields >> f;
    all[static_cast<pid_t>(std::stol(name))] = {
        static_cast<pid_t>(std::stol(field[1])),
        std::stod(field[11]) + std::stod(field[12]) + std::stod(field[13]) + std::stod(field[14])};
  }
  if (all.count(root) == 0)
    throw std::runtime_error("no process " + std::to_string(root));
  double ticks = 0;
  std::vector<pid_t> todo = {root};
  while (!todo.empty()) {
    const pid_t pid = todo.back();
    todo.pop_back();
    ticks += all[pid].ticks;
    for (const auto &[child, times] : all)
      if (times.parent == pid)
        todo.push_back(child);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace process_status
