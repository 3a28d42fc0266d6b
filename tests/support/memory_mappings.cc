// Counting a process's memory mappings.

#include "support/memory_mappings.hpp"

#include <unistd.h>

#include <fstream>
#include <string>

namespace test_support {

// Counts mappings by reading the process's maps file line by line; when it cannot be opened, the
// first getline fails, leaving 0.
size_t memory_mappings(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  size_t lines = 0;
  std::string line;
  while (std::getline(maps, line)) ++lines;
  return lines;
}

size_t memory_mappings() { return memory_mappings(getpid()); }

}  // namespace test_support
