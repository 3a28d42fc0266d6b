/*
 * Wraps file-system calls so that failures come back as errno values, with 0 for success;
 * os_is_accessible_directory answers yes or no instead, and flush_directory_entry crashes on an
 * error other than EINVAL. Making and removing directories, removing and renaming files and
 * syncing a parent directory go through file_calls(), so an installed table sees them, while the
 * whole-file readers call the system directly.
 */
#include "base/os/filesystem.hpp"

#include <dirent.h>
#include <stdio.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/errors.hpp"
#include "base/logger.hpp"
#include "base/os/file_calls.hpp"
#include "base/os/io_utils.hpp"
#include "base/utils.hpp"

int os_path_kind(const std::string &path, path_kind_t *kind_out) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    // ENOTDIR means that a parent in the path is not a directory, so nothing can exist there
    // either.
    if (errno == ENOENT || errno == ENOTDIR) {
      *kind_out = path_kind_t::missing;
      return 0;
    }
    return errno;
  }
  *kind_out = S_ISDIR(st.st_mode) ? path_kind_t::directory : path_kind_t::other;
  return 0;
}

bool os_is_accessible_directory(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return access(path.c_str(), R_OK | W_OK | X_OK) == 0;
}

int os_list_directory(const std::string &path, std::vector<std::string> *names_out) {
  DIR *dir = opendir(path.c_str());
  if (dir == nullptr) return errno;
  names_out->clear();
  for (;;) {
    // readdir returns null both at the end and on failure; only errno, cleared before each call,
    // tells them apart.
    errno = 0;
    struct dirent *entry = readdir(dir);
    if (entry == nullptr) {
      // Saved first, as closedir may change errno.
      int err = errno;
      closedir(dir);
      return err;
    }
    std::string name = entry->d_name;
    if (name != "." && name != "..") names_out->push_back(name);
  }
}

int os_make_directory(const std::string &path) { return file_calls().mkdir(path.c_str(), 0700) == 0 ? 0 : errno; }

int os_remove_directory(const std::string &path) { return file_calls().rmdir(path.c_str()) == 0 ? 0 : errno; }

int os_remove_file(const std::string &path) { return file_calls().unlink(path.c_str()) == 0 ? 0 : errno; }

int os_check_opens_for_read_write(const std::string &path) {
  scoped_fd_t fd;
  int res;
  do {
    // Without O_CREAT a missing file is an error and is not created.
    res = file_calls().open(path.c_str(), O_RDWR | O_CLOEXEC, 0);
  } while (res == -1 && errno == EINTR);
  if (res == -1) return errno;
  fd.reset(res);
  return 0;
}

namespace {

// Reads the rest of an open file of the given size.
int read_open_file(int fd, off_t size, std::string *contents_out) {
  std::string contents(size, '\0');
  size_t done = 0;
  while (done < contents.size()) {
    // A read may return less than asked: of 10 bytes, a first read of 6 leaves 4 to be read into
    // offset 6.
    ssize_t n = read(fd, &contents[done], contents.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // the file shrank under us
    done += n;
  }
  *contents_out = std::move(contents);
  return 0;
}

}  // namespace

int os_read_whole_file(const std::string &path, std::string *contents_out) {
  scoped_fd_t fd;
  fd.reset(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0)
    return errno;
  struct stat st;
  if (fstat(fd.get(), &st) != 0)
    return errno;
  return read_open_file(fd.get(), st.st_size, contents_out);
}

int os_read_file_with_mode(const std::string &path, file_with_mode_t *out) {
  scoped_fd_t fd;
  // O_NOFOLLOW makes a symbolic link as the last path component fail with ELOOP; O_NONBLOCK keeps
  // the open of a FIFO without a writer from waiting.
  fd.reset(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0)
    return errno;
  struct stat st;
  if (fstat(fd.get(), &st) != 0)
    return errno;
  out->regular = S_ISREG(st.st_mode);
  out->permissions = st.st_mode & 0777;
  out->contents.clear();
  // A file that is not regular also gives 0, with empty contents, so callers must look at the
  // regular field.
  return out->regular ? read_open_file(fd.get(), st.st_size, &out->contents) : 0;
}

int os_current_directory(std::string *out) {
  char buf[PATH_MAX];
  if (getcwd(buf, sizeof(buf)) == nullptr) return errno;
  *out = buf;
  return 0;
}

int sync_parent_directory(const std::string &path) {
  std::string parent = ".";
  // "a/b/c" gives "a/b", "/c" gives "/", and a name without a slash gives the current directory.
  size_t slash = path.find_last_of('/');
  if (slash == 0) {
    parent = "/";
  } else if (slash != std::string::npos) {
    parent = path.substr(0, slash);
  }
  scoped_fd_t fd;
  fd.reset(file_calls().open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (fd.get() < 0) return errno;
  if (file_calls().fsync(fd.get()) != 0) return errno;
  return 0;
}

int os_rename_file(const std::string &from, const std::string &to) {
  return file_calls().rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void flush_directory_entry(const std::string &path) {
  const int err = sync_parent_directory(path);
  if (err == EINVAL) {
    // The file system cannot sync directories: the entry is as durable as it makes it.
    logWRN("Could not sync the directory entry of '%s': %s", path.c_str(), errno_string(err).c_str());
    return;
  }
  // Anything else leaves the entry perhaps lost at a power cut while its creation would be taken as done.
  if (err != 0)
    crash("Could not sync the directory entry of '%s': %s", path.c_str(), errno_string(err).c_str());
}

int os_create_durable_file(const std::string &path) {
  scoped_fd_t fd;
  int res;
  do {
    res = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (res == -1 && errno == EINTR);
  if (res == -1) return errno;
  fd.reset(res);
  // This syncs the file itself; the entry that names it lives in the parent directory and needs
  // the second sync. An existing file is accepted with its contents, as neither O_EXCL nor O_TRUNC
  // is given.
  if (fsync(fd.get()) != 0) return errno;
  return sync_parent_directory(path);
}
