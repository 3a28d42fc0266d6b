#include "runtime/system_info.hpp"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <vector>

namespace {

// The value in kB of the line "<key>: <value> kB" of a /proc text file, as bytes; ENOENT when no line has the key.
int read_kb_field(const char *path, const char *key, uint64_t *bytes_out) {
  FILE *file = fopen(path, "re");
  if (file == nullptr)
    return errno;
  const size_t key_length = strlen(key);
  char line[256];
  int result = ENOENT;
  while (fgets(line, sizeof(line), file) != nullptr) {
    if (strncmp(line, key, key_length) != 0 || line[key_length] != ':')
      continue;
    unsigned long long kb;
    result = sscanf(line + key_length + 1, " %llu", &kb) == 1 ? 0 : EINVAL;
    if (result == 0)
      *bytes_out = static_cast<uint64_t>(kb) * 1024;
    break;
  }
  fclose(file);
  return result;
}

}  // namespace

int os_available_memory(uint64_t *bytes_out) {
  const int res = read_kb_field("/proc/meminfo", "MemAvailable", bytes_out);
  if (res != ENOENT)
    return res;
  errno = 0;
  const long pages = sysconf(_SC_AVPHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages < 0 || page_size < 0)
    return errno != 0 ? errno : EINVAL;
  *bytes_out = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
  return 0;
}

int os_process_swap_bytes(uint64_t *bytes_out) { return read_kb_field("/proc/self/status", "VmSwap", bytes_out); }

int os_max_memory_mappings(uint64_t *count_out) {
  FILE *file = fopen("/proc/sys/vm/max_map_count", "re");
  if (file == nullptr)
    return errno;
  unsigned long long count;
  const int result = fscanf(file, "%llu", &count) == 1 ? 0 : EINVAL;
  fclose(file);
  if (result == 0)
    *count_out = static_cast<uint64_t>(count);
  return result;
}

int os_host_name(std::string *name_out, size_t max_length) {
  std::vector<char> buffer(max_length + 1, '\0');
  if (gethostname(buffer.data(), buffer.size()) != 0 && errno != ENAMETOOLONG)
    return errno;
  buffer[max_length] = '\0';
  *name_out = buffer.data();
  return 0;
}
