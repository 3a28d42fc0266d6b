// Writing and removing the process-id file.

#include "startup/pid_file.hpp"

#include <errno.h>
#include <stdlib.h>

#include "base/containers/printf_buffer.hpp"
#include "base/logger.hpp"
#include "base/os/filesystem.hpp"
#include "runtime/exclusive_files.hpp"
#include "runtime/process_id.hpp"

namespace {

// The path of the file this process wrote; empty while none was written.
std::string pid_file_path;

// The directory part of the path, with its final slash: empty for a bare file name.
std::string directory_part(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::optional<std::string> pid_file_option(const options::option_map_t &opts) {
  std::optional<std::string> value = options::optional_value(opts, "--pid-file");
  if (value && value->empty())
    return std::nullopt;
  return value;
}

}  // namespace

int verify_pid_file_path(const std::string &path) {
  if (os_path_accessible(path)) {
    logERR("The pid-file specified already exists. This might mean that an instance is already running.");
    return 1;
  }
  if (!os_directory_writable(directory_part(path))) {
    logERR("Cannot access the pid-file directory.");
    return 1;
  }
  return 0;
}

int verify_pid_file_option(const options::option_map_t &opts) {
  std::optional<std::string> path = pid_file_option(opts);
  return path ? verify_pid_file_path(*path) : 0;
}

int create_pid_file(const std::string &path) {
  if (!pid_file_path.empty()) {
    logERR("Attempting to write pid-file twice.");
    return 1;
  }
  if (verify_pid_file_path(path) != 0)
    return 1;
  int err = os_create_new_file(path, strprintf("%d", os_process_id()));
  if (err == EEXIST) {
    // Made by someone else between the check and the creation.
    logERR("The pid-file specified already exists. This might mean that an instance is already running.");
    return 1;
  }
  if (err != 0) {
    logERR("Writing to the specified pid-file failed.");
    return 1;
  }
  pid_file_path = path;
  atexit(remove_pid_file_at_exit);
  // A user error ends the process through the quick exit, which leaves static objects alone.
  at_quick_exit(remove_pid_file_at_exit);
  return 0;
}

int create_pid_file_from_options(const options::option_map_t &opts) {
  std::optional<std::string> path = pid_file_option(opts);
  return path ? create_pid_file(*path) : 0;
}

void remove_pid_file_at_exit() {
  if (pid_file_path.empty())
    return;
  os_remove_file(pid_file_path);
  pid_file_path.clear();
}
