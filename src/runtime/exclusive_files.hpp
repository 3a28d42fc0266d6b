#pragma once
// Files that stand for exclusive ownership: a lock file held with an advisory lock that vanishes with the process,
// and files that must be new when they are made (so the existence check and the creation cannot race).

#include <string>

// Takes an exclusive, non-blocking advisory lock on the whole of an open file (again: a no-op). Returns 0 or an errno
// value (EWOULDBLOCK while another open file holds the lock).
int os_lock_open_file(int fd);

// Opens (creating when missing) the file at path and takes an exclusive, non-blocking advisory lock on the whole of
// it. On success *fd_out holds the open descriptor, which keeps the lock until it is closed or the process ends.
// Returns 0 or an errno value (EWOULDBLOCK while another process holds the lock); on failure *failed_call_out, when
// given, names the call that failed ("open" or "flock").
int os_open_locked_file(const std::string &path, int *fd_out, const char **failed_call_out = nullptr);

// Takes the same lock on the file at path when one exists, without creating one. Returns 0 with *fd_out holding the
// locked descriptor, or -1 there when nothing is at the path; or an errno value (EWOULDBLOCK while another process
// holds the lock).
int os_lock_existing_file(const std::string &path, int *fd_out);

// Creates a new file at path with the permission bits (less the umask), never following a symbolic link at its end,
// writes the contents and closes it. Returns 0 or an errno value: EEXIST when anything exists at the path already.
int os_create_new_file(const std::string &path, const std::string &contents, unsigned permissions = 0644);

// Whether the path exists for the access test (mode 0: any kind of entry).
bool os_path_accessible(const std::string &path);

// Whether this process may write into the directory at path (an empty path is never writable).
bool os_directory_writable(const std::string &path);
