#pragma once
// The blocking file-system calls that the storage stack makes: one table of the Linux calls, through which the
// disk pool's transfers, syncs and resizes, the opening of data files, and the directory changes and syncs of the
// file utilities go. A test may install a table of its own (a fault-injecting file layer) for the whole process;
// the program never does.

#include <sys/types.h>
#include <sys/uio.h>

struct file_calls_t {
  int (*open)(const char *path, int flags, mode_t mode);
  ssize_t (*pread)(int fd, void *buf, size_t count, off_t offset);
  ssize_t (*pwrite)(int fd, const void *buf, size_t count, off_t offset);
  // A gathered write: the buffers one after the other from offset.
  ssize_t (*pwritev)(int fd, const iovec *iov, int iovcnt, off_t offset);
  int (*fdatasync)(int fd);
  // Also the sync of a directory.
  int (*fsync)(int fd);
  int (*ftruncate)(int fd, off_t length);
  int (*mkdir)(const char *path, mode_t mode);
  int (*rename)(const char *from, const char *to);
  int (*unlink)(const char *path);
  int (*rmdir)(const char *path);
};

// The table in use: the plain Linux calls unless another was installed. Calls return and set errno as the Linux
// calls do.
const file_calls_t &file_calls();

// The plain Linux calls.
const file_calls_t &linux_file_calls();

// Makes calls the table in use from now on, on every thread, and returns the one it replaces. The table must
// outlive its use.
const file_calls_t *install_file_calls(const file_calls_t *calls);
