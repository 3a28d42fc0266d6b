#pragma once
// The exclusive lock on a data directory that a server holds for its whole life, so a second server on the same
// directory fails at once. A directory that this process created (or found empty) and that never became a complete
// data directory is removed again when the lock is released.

#include <stdexcept>
#include <string>

#include "arch/os/io_utils.hpp"
#include "base_path.hpp"

// Whether the path can be accessed at all.
bool check_dir_exists(const base_path_t &path);

// Whether listing the directory yields no entry.
bool is_directory_empty(const base_path_t &path);

// Whether the directory holds nothing but what a first start or `create` leaves when it is stopped before its
// metadata file was made: the lock file, "log_file", and a "tmp" directory empty or holding the unfinished
// "metadata.create". Such a directory is initialized again like an empty one.
bool holds_only_unfinished_initialization(const base_path_t &path);

class directory_missing_exc_t : public std::exception {
 public:
  explicit directory_missing_exc_t(const base_path_t &path);
  const char *what() const noexcept override { return info_.c_str(); }

 private:
  std::string info_;
};

class directory_create_failed_exc_t : public std::exception {
 public:
  directory_create_failed_exc_t(int err, const base_path_t &path);
  const char *what() const noexcept override { return info_.c_str(); }

 private:
  std::string info_;
};

class directory_open_failed_exc_t : public std::exception {
 public:
  directory_open_failed_exc_t(int err, const base_path_t &path);
  const char *what() const noexcept override { return info_.c_str(); }

 private:
  std::string info_;
};

class directory_lock_t {
 public:
  // Locks the directory, creating it first when it is missing and create is true. *created_out tells whether this
  // process made the directory or found it empty (or holding only an unfinished initialization) while allowed to
  // create it.
  directory_lock_t(const base_path_t &path, bool create, bool *created_out);
  ~directory_lock_t();
  directory_lock_t(const directory_lock_t &) = delete;
  directory_lock_t &operator=(const directory_lock_t &) = delete;

  // The directory now holds a complete set of files: releasing the lock keeps it.
  void directory_initialized();

 private:
  base_path_t directory_path_;
  scoped_fd_t directory_fd_;
  bool created_;
  bool initialize_done_;
};
