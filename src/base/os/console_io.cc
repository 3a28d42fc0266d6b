/*
 * Opens log files for appending and writes lines, retrying calls that a signal interrupted.
 */
#include "base/os/console_io.hpp"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

ssize_t os_write_console(console_stream_t stream, const char *data, size_t size) {
  return os_write_fd(stream == console_stream_t::out ? STDOUT_FILENO : STDERR_FILENO, data, size);
}

ssize_t os_write_fd(int fd, const char *data, size_t size) {
  ssize_t res;
  do {
    res = write(fd, data, size);
  } while (res < 0 && errno == EINTR);
  // A short count is returned as it is, without writing the rest; the caller compares it with
  // size.
  return res;
}

int os_open_append_only(const std::string &path, scoped_fd_t *fd_out) {
  int fd;
  do {
    fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  fd_out->reset(fd);
  return 0;
}
