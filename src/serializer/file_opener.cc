// Opening a store's data file at its path through the file layer, and removing a file whose creation failed.

#include "serializer/file_opener.hpp"

#include "base/os/filesystem.hpp"
#include "disk/linux_file.hpp"
#include "base/errors.hpp"
#include "base/logger.hpp"

filepath_file_opener_t::filepath_file_opener_t(const std::string &permanent_path, disk_io_service_t *io_backender)
    : permanent_path_(permanent_path), io_backender_(io_backender), opened_temporary_(false) {}

std::string filepath_file_opener_t::file_name() const { return permanent_path_; }

void filepath_file_opener_t::open_serializer_file(int mode, std::unique_ptr<file_t> *file_out) {
  const file_open_result_t res = open_file(permanent_path_, mode, io_backender_, file_out);
  if (res.outcome == file_open_result_t::ERROR) {
    report_inaccessible_file(permanent_path_, res);
  }
  // This outcome is only logged and the open goes on, unlike ERROR above.
  if (res.outcome == file_open_result_t::BUFFERED_DIRECT_FAILED) {
    logWRN(
        "Could not turn off filesystem caching for database file: \"%s\" (Is the file located on a filesystem that "
        "doesn't support direct I/O (e.g. some encrypted or journaled file systems)?) This can cause performance "
        "problems.",
        permanent_path_.c_str());
  }
}

void filepath_file_opener_t::create_temporary_file(std::unique_ptr<file_t> *file_out) {
  // The file is created at the permanent path itself, so no rename follows later; OPEN_TRUNCATE
  // empties a file that already stands there.
  open_serializer_file(OPEN_READ | OPEN_WRITE | OPEN_CREATE | OPEN_TRUNCATE, file_out);
  opened_temporary_ = true;
}

// Only the flag changes, since the file already has its final path. Once it is cleared,
// remove_file stops at its guarantee, so a finished store is not deleted through this opener
// unless create_temporary_file runs again.
void filepath_file_opener_t::promote_to_permanent_path() {
  guarantee(opened_temporary_);
  opened_temporary_ = false;
}

// Without OPEN_CREATE and OPEN_TRUNCATE a missing file is not made and existing contents are kept.
void filepath_file_opener_t::open_existing_file(std::unique_ptr<file_t> *file_out) {
  open_serializer_file(OPEN_READ | OPEN_WRITE, file_out);
}

void filepath_file_opener_t::remove_file() {
  guarantee(opened_temporary_);
  // The error number of the removal, 0 when it worked.
  const int res = os_remove_file(permanent_path_);
  guarantee_xerr(res == 0, res, "unlink() failed");
}
