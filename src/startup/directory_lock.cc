// Taking and releasing the data-directory lock: an exclusive advisory lock on the file "dirlock" inside the
// directory. The lock goes with the process, so a crashed server never leaves the directory locked. Also the mark of
// a completed initialization, and taking back what an unfinished one put into the directory.

#include "startup/directory_lock.hpp"

#include <errno.h>
#include <stdlib.h>

#include <vector>

#include "base/containers/printf_buffer.hpp"
#include "base/errors.hpp"
#include "base/file_utils.hpp"
#include "base/logger.hpp"
#include "base/os/filesystem.hpp"
#include "base/utils.hpp"
#include "runtime/exclusive_files.hpp"
#include "runtime/process_id.hpp"

namespace {

constexpr int INVALID_FD = -1;

const char *const LOCK_FILE_NAME = "dirlock";
const char *const INITIALIZED_MARK_NAME = "initialized";

std::string lock_file_path(const base_path_t &directory) { return directory.path() + "/" + LOCK_FILE_NAME; }

// The lock of a directory whose initialization is under way, for the quick exit that a user error takes: only one
// data directory is locked that way in a process.
std::atomic<directory_lock_t *> lock_to_discard_at_quick_exit(nullptr);

}  // namespace

bool check_dir_exists(const base_path_t &path) { return os_path_accessible(path.path()); }

bool is_directory_empty(const base_path_t &path) {
  std::vector<std::string> names;
  int err = os_list_directory(path.path(), &names);
  return err == 0 && names.empty();
}

bool holds_only_unfinished_initialization(const base_path_t &path) {
  std::vector<std::string> names;
  if (os_list_directory(path.path(), &names) != 0)
    return false;
  for (const std::string &name : names) {
    if (name == LOCK_FILE_NAME || name == "log_file")
      continue;
    // Anything else, the mark of a completed initialization and the metadata file included, makes the directory one
    // that served.
    if (name != "tmp")
      return false;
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

std::string initialized_mark_path(const base_path_t &directory) {
  return directory.path() + "/" + INITIALIZED_MARK_NAME;
}

directory_missing_exc_t::directory_missing_exc_t(const base_path_t &path)
    : info_(strprintf("The directory '%s' does not exist, run 'quillmoor create -d \"%s\"' and try again.",
                      path.path().c_str(), path.path().c_str())) {}

directory_create_failed_exc_t::directory_create_failed_exc_t(int err, const base_path_t &path)
    : info_(strprintf("Could not create directory '%s': %s", path.path().c_str(), errno_string(err).c_str())) {}

directory_open_failed_exc_t::directory_open_failed_exc_t(int err, const base_path_t &path)
    : info_(strprintf("Could not open directory '%s': %s", path.path().c_str(), errno_string(err).c_str())) {}

directory_mark_failed_exc_t::directory_mark_failed_exc_t(int err, const base_path_t &path)
    : info_(strprintf("Could not mark the directory '%s' as initialized: %s", path.path().c_str(),
                      errno_string(err).c_str())) {}

directory_lock_t::directory_lock_t(const base_path_t &path, bool create, bool *created_out)
    : directory_path_(path),
      created_(false),
      made_directory_(false),
      owner_process_(os_process_id()),
      initialize_done_(false) {
  *created_out = false;
  if (!check_dir_exists(directory_path_)) {
    if (!create)
      throw directory_missing_exc_t(directory_path_);
    int err;
    do {
      err = os_make_directory(directory_path_.path());
    } while (err == EINTR);
    if (err != 0)
      throw directory_create_failed_exc_t(err, directory_path_);
    created_ = true;
    made_directory_ = true;
    *created_out = true;
    flush_directory_entry(directory_path_.path());
  } else if (create && (is_directory_empty(directory_path_) || holds_only_unfinished_initialization(directory_path_))) {
    created_ = true;
    *created_out = true;
    std::vector<std::string> names;
    os_list_directory(directory_path_.path(), &names);
    found_entries_.insert(names.begin(), names.end());
  }

  int fd = INVALID_FD;
  const char *failed_call = nullptr;
  int err = os_open_locked_file(lock_file_path(directory_path_), &fd, &failed_call);
  if (err != 0) {
    logERR("%s failed: %s", failed_call, errno_string(err).c_str());
    throw directory_open_failed_exc_t(EIO, directory_path_);
  }
  directory_fd_.reset(fd);

  if (created_) {
    static const bool registered = at_quick_exit(&directory_lock_t::discard_at_quick_exit) == 0;
    guarantee(registered);
    lock_to_discard_at_quick_exit.store(this);
  }
}

directory_lock_t::~directory_lock_t() {
  directory_lock_t *self = this;
  lock_to_discard_at_quick_exit.compare_exchange_strong(self, nullptr);
  // The lock file is removed while the lock is still held, so no other process can lock it in between.
  if (directory_fd_.get() != INVALID_FD) {
    os_remove_file(lock_file_path(directory_path_));
  }
  if (created_ && !initialize_done_) {
    directory_fd_.reset();
    discard_unfinished_initialization();
  }
  directory_fd_.reset();
}

void directory_lock_t::directory_initialized() {
  guarantee(directory_fd_.get() != INVALID_FD);
  const std::string mark = initialized_mark_path(directory_path_);
  if (!os_path_accessible(mark)) {
    const int err = os_create_durable_file(mark);
    if (err != 0)
      throw directory_mark_failed_exc_t(err, directory_path_);
  }
  initialize_done_ = true;
}

void directory_lock_t::discard_unfinished_initialization() {
  if (made_directory_) {
    remove_directory_recursive(directory_path_.path().c_str());
    return;
  }
  // A directory this process found is never removed: only what was put into it.
  std::vector<std::string> names;
  if (os_list_directory(directory_path_.path(), &names) != 0)
    return;
  for (const std::string &name : names) {
    if (found_entries_.count(name) == 0)
      remove_directory_recursive((directory_path_.path() + "/" + name).c_str());
  }
}

void directory_lock_t::discard_at_quick_exit() {
  directory_lock_t *lock = lock_to_discard_at_quick_exit.exchange(nullptr);
  if (lock == nullptr || lock->initialize_done_ || lock->owner_process_ != os_process_id())
    return;
  // Other threads may still run; what is logged here is written at once.
  scoped_log_writer_block_t block;
  lock->discard_unfinished_initialization();
}
