// Taking and releasing the data-directory lock: an exclusive advisory lock on the file "dirlock" inside the
// directory. The lock goes with the process, so a crashed server never leaves the directory locked.

#include "clustering/administration/main/directory_lock.hpp"

#include <errno.h>

#include <vector>

#include "arch/exclusive_files.hpp"
#include "arch/os/filesystem.hpp"
#include "containers/printf_buffer.hpp"
#include "errors.hpp"
#include "file_utils.hpp"
#include "logger.hpp"
#include "utils.hpp"

namespace {

constexpr int INVALID_FD = -1;

const char *const LOCK_FILE_NAME = "dirlock";

std::string lock_file_path(const base_path_t &directory) { return directory.path() + "/" + LOCK_FILE_NAME; }

}  // namespace

bool check_dir_exists(const base_path_t &path) { return os_path_accessible(path.path()); }

// A directory that cannot be listed counts as not empty, so a failed listing never makes the
// constructor mark it as created, which would allow its removal later.
bool is_directory_empty(const base_path_t &path) {
  std::vector<std::string> names;
  int err = os_list_directory(path.path(), &names);
  return err == 0 && names.empty();
}

// Any unexpected name or failed listing gives false, since true lets the destructor delete the
// whole directory. An empty directory passes too, as the loop then has nothing to reject.
bool holds_only_unfinished_initialization(const base_path_t &path) {
  std::vector<std::string> names;
  if (os_list_directory(path.path(), &names) != 0)
    return false;
  for (const std::string &name : names) {
    if (name == LOCK_FILE_NAME || name == "log_file")
      continue;
    if (name != "tmp")
      return false;
    // A plain file named "tmp" is not a leftover of this kind, so the kind is checked before the
    // listing.
    path_kind_t kind;
    std::vector<std::string> temporary_names;
    const std::string tmp = path.path() + "/tmp";
    if (os_path_kind(tmp, &kind) != 0 || kind != path_kind_t::directory ||
        os_list_directory(tmp, &temporary_names) != 0)
      return false;
    for (const std::string &temporary_name : temporary_names) {
      if (temporary_name != "metadata.create")
        return false;
    }
  }
  return true;
}

directory_missing_exc_t::directory_missing_exc_t(const base_path_t &path)
    : info_(strprintf("The directory '%s' does not exist, run 'quillmoor create -d \"%s\"' and try again.",
                      path.path().c_str(), path.path().c_str())) {}

directory_create_failed_exc_t::directory_create_failed_exc_t(int err, const base_path_t &path)
    : info_(strprintf("Could not create directory '%s': %s", path.path().c_str(), errno_string(err).c_str())) {}

directory_open_failed_exc_t::directory_open_failed_exc_t(int err, const base_path_t &path)
    : info_(strprintf("Could not open directory '%s': %s", path.path().c_str(), errno_string(err).c_str())) {}

directory_lock_t::directory_lock_t(const base_path_t &path, bool create, bool *created_out)
    : directory_path_(path), created_(false), initialize_done_(false) {
  *created_out = false;
  if (!check_dir_exists(directory_path_)) {
    if (!create)
      throw directory_missing_exc_t(directory_path_);
    int err;
    // A signal can interrupt the call, which is then repeated; any other error ends the loop and
    // is thrown below.
    do {
      err = os_make_directory(directory_path_.path());
    } while (err == EINTR);
    if (err != 0)
      throw directory_create_failed_exc_t(err, directory_path_);
    created_ = true;
    *created_out = true;
    flush_directory_entry(directory_path_.path());
  } else if (create && (is_directory_empty(directory_path_) || holds_only_unfinished_initialization(directory_path_))) {
    // Only with create is an existing directory marked as created. Without it the flag stays
    // false, and the destructor keeps the directory even when it is empty.
    created_ = true;
    *created_out = true;
  }

  int fd = INVALID_FD;
  const char *failed_call = nullptr;
  int err = os_open_locked_file(lock_file_path(directory_path_), &fd, &failed_call);
  if (err != 0) {
    // The log gets the failed call and its real error, while the exception always carries EIO.
    // Throwing from the constructor skips the destructor, so a directory made above stays; a later
    // run with create finds it empty and takes it over.
    logERR("%s failed: %s", failed_call, errno_string(err).c_str());
    throw directory_open_failed_exc_t(EIO, directory_path_);
  }
  directory_fd_.reset(fd);
}

directory_lock_t::~directory_lock_t() {
  // The lock file is removed while the lock is still held, so no other process can lock it in between.
  if (directory_fd_.get() != INVALID_FD) {
    os_remove_file(lock_file_path(directory_path_));
  }
  // If setup fails after the lock was taken, created_ is true and initialize_done_ false, so the
  // directory goes with all its contents. A directory that was already complete has created_ false
  // and stays.
  if (created_ && !initialize_done_) {
    directory_fd_.reset();
    remove_directory_recursive(directory_path_.path().c_str());
  }
  directory_fd_.reset();
}

void directory_lock_t::directory_initialized() {
  guarantee(directory_fd_.get() != INVALID_FD);
  initialize_done_ = true;
}
