// The static header: building it, checking it when a file is opened, and migrating an older-version header.

#include "serializer/log/static_header.hpp"

#include <stdlib.h>
#include <string.h>

#include "base/errors.hpp"
#include "base/logger.hpp"
#include "core/concurrency/cond_var.hpp"
#include "disk/co_io.hpp"
#include "disk/file.hpp"
#include "runtime/coroutines.hpp"
#include "serializer/buf_ptr.hpp"
#include "serializer_types/types.hpp"

namespace {

// Writes, checks and migrates the block at offset 0 that identifies a data file and carries its
// configuration bytes. Reading runs in its own coroutine, which either ends the process on a
// foreign or unknown file or fills the caller's outputs and then calls back. Migration chains the
// two directions: it waits for such a read, then writes the same configuration under the current
// version. Both directions move one whole aligned block, so the code that waits must run in a
// coroutine.
constexpr const char *SOFTWARE_NAME_STRING = "Quillmoor";
constexpr const char *VERSION_STRING = "2.2";
constexpr const char *MIGRATABLE_VERSION_STRING = "1.13";
constexpr size_t STATIC_HEADER_SIZE = DEVICE_BLOCK_SIZE;
// Also the limit on the configuration bytes, although the data area is far larger: 512 - 2 * 16 =
// 480 bytes.
constexpr size_t FIELD_SIZE = 16;

struct __attribute__((packed)) static_header_t {
  char software_name[FIELD_SIZE];
  char version[FIELD_SIZE];
  char data[STATIC_HEADER_SIZE - 2 * FIELD_SIZE];
};
static_assert(sizeof(static_header_t) == STATIC_HEADER_SIZE);

// Callers rely on this not returning: the checks after a call assume that the refused case is
// gone.
[[noreturn]] void refuse_file(const char *message) {
  report_user_error("%s", message);
  exit_after_user_error();
}

void co_static_header_read(file_t *file, static_header_read_callback_t *cb, void *data_out, size_t data_size,
                           bool *needs_migration_out) {
  guarantee(data_size <= FIELD_SIZE);
  // A file too short to hold the header cannot be one of ours; reading it would fail as an I/O error.
  if (file->get_file_size() < static_cast<int64_t>(STATIC_HEADER_SIZE)) {
    refuse_file("This doesn't appear to be a Quillmoor data file.");
  }
  scoped_device_block_aligned_ptr_t<static_header_t> buffer(STATIC_HEADER_SIZE);
  co_read(file, 0, STATIC_HEADER_SIZE, buffer.get(), nullptr);

  if (memcmp(buffer->software_name, SOFTWARE_NAME_STRING, strlen(SOFTWARE_NAME_STRING) + 1) != 0) {
    refuse_file("This doesn't appear to be a Quillmoor data file.");
  }
  // Comparing the terminator too makes the match exact: for "2.2" four bytes are compared, so a
  // stored "2.21" differs at the fourth.
  if (memcmp(buffer->version, MIGRATABLE_VERSION_STRING, strlen(MIGRATABLE_VERSION_STRING) + 1) == 0) {
    *needs_migration_out = true;
  } else if (memcmp(buffer->version, VERSION_STRING, strlen(VERSION_STRING) + 1) == 0) {
    *needs_migration_out = false;
  } else {
    // The field may hold 16 bytes with no terminator, so the length is bounded before the text is
    // printed.
    const std::string found(buffer->version, strnlen(buffer->version, FIELD_SIZE));
    report_user_error(
        "File version is incorrect. This file was created with Quillmoor's serializer version %s, but you are "
        "trying to read it with version %s.  See https://quillmoor.org/docs/migration/ for information on "
        "migrating data from a previous version.",
        found.c_str(), VERSION_STRING);
    exit_after_user_error();
  }
  // Both outputs are set before the callback, which may use them at once; neither is touched after
  // it.
  memcpy(data_out, buffer->data, data_size);
  cb->on_static_header_read();
}

// Wakes the coroutine that waits for a read of its own.
class static_header_wait_t : public static_header_read_callback_t {
 public:
  void on_static_header_read() override { done.pulse(); }
  cond_t done;
};

}  // namespace

void static_header_write(file_t *file, void *data, size_t data_size) {
  guarantee(data_size <= FIELD_SIZE);
  file->set_file_size_at_least(STATIC_HEADER_SIZE);
  scoped_device_block_aligned_ptr_t<static_header_t> buffer(STATIC_HEADER_SIZE);
  // Zeroes the padding of the text fields and the unused data bytes, so no stale memory reaches
  // the disk.
  memset(buffer.get(), 0, STATIC_HEADER_SIZE);
  memcpy(buffer->software_name, SOFTWARE_NAME_STRING, strlen(SOFTWARE_NAME_STRING) + 1);
  memcpy(buffer->version, VERSION_STRING, strlen(VERSION_STRING) + 1);
  memcpy(buffer->data, data, data_size);
  co_write(file, 0, STATIC_HEADER_SIZE, buffer.get(), nullptr, file_t::SYNC_BEFORE_AND_AFTER);
}

void static_header_read(file_t *file, static_header_read_callback_t *cb, void *data_out, size_t data_size,
                        bool *needs_migration_out) {
  // Only the pointers are captured, so what they point to must live until the callback.
  coro_t::spawn_later_ordered([file, cb, data_out, data_size, needs_migration_out] {
    co_static_header_read(file, cb, data_out, data_size, needs_migration_out);
  });
}

void migrate_static_header(file_t *file, size_t data_size) {
  logNTC("Migrating file to serializer version %s.", VERSION_STRING);
  guarantee(data_size <= FIELD_SIZE);
  char data[FIELD_SIZE];
  bool needs_migration = false;
  static_header_wait_t wait;
  static_header_read(file, &wait, data, data_size, &needs_migration);
  wait.done.wait_lazily_unordered();
  // A file already at the current version stops here instead of being rewritten.
  guarantee(needs_migration);
  // Whatever lies beyond data_size in the old header becomes zeros, so data_size must cover the
  // whole stored configuration.
  static_header_write(file, data, data_size);
}
