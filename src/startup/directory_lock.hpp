#pragma once
// The exclusive lock on a data directory that a server holds for its whole life, so a second server on the same
// directory fails at once. A directory that this process created and that never became a complete data directory is
// removed again when the lock is released, also when a user error ends the process; one that it found empty (or
// left by an unfinished first start) gets back what it held. A complete directory carries a mark of that, so that a
// directory which once served is never taken for a new one.

#include <atomic>
#include <set>
#include <stdexcept>
#include <string>

#include "base/base_path.hpp"
#include "base/os/io_utils.hpp"

// Whether the path can be accessed at all.
bool check_dir_exists(const base_path_t &path);

// Whether listing the directory yields no entry.
bool is_directory_empty(const base_path_t &path);

// Whether the directory holds nothing but what a first start or `create` leaves when it is stopped before its
// initialization completed: the lock file, "log_file", and a "tmp" directory empty or holding the unfinished
// "metadata.create", and no mark of a completed initialization. Such a directory is initialized again like an empty
// one.
bool holds_only_unfinished_initialization(const base_path_t &path);

// The file whose presence says that the directory's initialization completed.
std::string initialized_mark_path(const base_path_t &directory);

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

// The mark of a completed initialization could not be made durable.
class directory_mark_failed_exc_t : public std::exception {
 public:
  directory_mark_failed_exc_t(int err, const base_path_t &path);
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

  // The directory now holds a complete set of files, which are durable: the mark of a completed initialization is
  // made durable too (when it is not there yet), and releasing the lock keeps the directory. Throws
  // directory_mark_failed_exc_t when the mark cannot be made; the directory then counts as unfinished.
  void directory_initialized();

 private:
  // Called at release, and at a quick exit after a user error, while initialization has not completed.
  void discard_unfinished_initialization();
  static void discard_at_quick_exit();

  base_path_t directory_path_;
  scoped_fd_t directory_fd_;
  bool created_;
  // This process made the directory (rather than finding it), and so removes all of it.
  bool made_directory_;
  // What a found directory held when it was locked, which it keeps.
  std::set<std::string> found_entries_;
  // The process that took the lock: a process forked from it inherits the quick-exit handler, never the directory.
  int owner_process_;
  std::atomic<bool> initialize_done_;
};
