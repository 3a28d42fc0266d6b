// The platform calls behind lock files and files that must be new.

#include "runtime/exclusive_files.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

int os_lock_open_file(int fd) {
  int res;
  do {
    res = flock(fd, LOCK_EX | LOCK_NB);
  } while (res == -1 && errno == EINTR);
  return res == 0 ? 0 : errno;
}

int os_open_locked_file(const std::string &path, int *fd_out, const char **failed_call_out) {
  // A holder that is releasing its lock unlinks the file before closing it; a process that opened the old file just
  // before that would lock an entry nobody else can see. Retry until the locked file is the one at the path.
  for (;;) {
    int fd;
    do {
      fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd == -1 && errno == EINTR);
    if (fd == -1) {
      if (failed_call_out != nullptr)
        *failed_call_out = "open";
      return errno;
    }
    const int err = os_lock_open_file(fd);
    if (err != 0) {
      if (failed_call_out != nullptr)
        *failed_call_out = "flock";
      close(fd);
      return err;
    }
    struct stat held, named;
    if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      *fd_out = fd;
      return 0;
    }
    close(fd);
  }
}

int os_lock_existing_file(const std::string &path, int *fd_out) {
  *fd_out = -1;
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  } while (fd == -1 && errno == EINTR);
  if (fd == -1)
    return errno == ENOENT ? 0 : errno;
  const int err = os_lock_open_file(fd);
  if (err != 0) {
    close(fd);
    return err;
  }
  *fd_out = fd;
  return 0;
}

int os_create_new_file(const std::string &path, const std::string &contents, unsigned permissions) {
  int fd;
  do {
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissions);
  } while (fd == -1 && errno == EINTR);
  if (fd == -1)
    return errno;
  size_t done = 0;
  while (done < contents.size()) {
    ssize_t n = write(fd, contents.data() + done, contents.size() - done);
    if (n == -1) {
      if (errno == EINTR)
        continue;
      int err = errno;
      close(fd);
      unlink(path.c_str());
      return err;
    }
    done += static_cast<size_t>(n);
  }
  if (close(fd) != 0) {
    int err = errno;
    unlink(path.c_str());
    return err;
  }
  return 0;
}

bool os_path_accessible(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

bool os_directory_writable(const std::string &path) { return !path.empty() && access(path.c_str(), W_OK) == 0; }
