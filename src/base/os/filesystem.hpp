#pragma once
// The file-system calls of the utilities above the runtime: what a path is, creating, listing and removing
// entries, whole-file reads, absolute paths and directory syncs. Each returns 0 or an errno value.

#include <string>
#include <vector>

enum class path_kind_t { missing, directory, other };

// What the path names, without following a symbolic link at its end (a link is `other`).
int os_path_kind(const std::string &path, path_kind_t *kind_out);

// Whether the path is a directory that this process may list, read and write.
bool os_is_accessible_directory(const std::string &path);

// The names in a directory, without "." and "..".
int os_list_directory(const std::string &path, std::vector<std::string> *names_out);

// Creates a directory that only its owner may read, write and enter; returns 0 or an errno value.
int os_make_directory(const std::string &path);
int os_remove_directory(const std::string &path);
int os_remove_file(const std::string &path);
// Whether the existing file at path opens for reading and writing: 0, or the errno value of the open (ENOENT when
// there is no file). The file is closed again at once.
int os_check_opens_for_read_write(const std::string &path);
// Moves a file to another path in the same file system at once, replacing what is there; 0 or an errno value.
int os_rename_file(const std::string &from, const std::string &to);

// Reads the whole file; a missing file is an error (ENOENT).
int os_read_whole_file(const std::string &path, std::string *contents_out);

// A file read together with what it is: `regular` false for anything but a regular file (a directory, a device, a
// pipe), whose contents are then not read; `permissions` the mode's permission bits (0777 and below).
struct file_with_mode_t {
  bool regular = false;
  unsigned permissions = 0;
  std::string contents;
};
// Reads the file at path, following no symbolic link at its end (ELOOP for one) and never waiting on a pipe.
int os_read_file_with_mode(const std::string &path, file_with_mode_t *out);

// The current working directory.
int os_current_directory(std::string *out);

// Makes the entry of a newly created file or directory durable: syncs the directory that holds it.
int sync_parent_directory(const std::string &path);

// The same after a file or directory was created or renamed, when what follows counts on the entry: a failure
// stops the process with the fatal report, except on a file system that cannot sync directories (EINVAL), which
// gets a warning.
void flush_directory_entry(const std::string &path);

// Makes an empty file at path (an existing file is left as it is) and makes it durable: the file is synced, then the
// directory that holds it. Returns 0 or an errno value.
int os_create_durable_file(const std::string &path);
