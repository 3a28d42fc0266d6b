// The metadata file of a test directory and raw reads of its records.

#include "persist/persist_test_env.hpp"

#include "base/file_utils.hpp"
#include "core/concurrency/cond_var.hpp"
#include "perfmon/core.hpp"

namespace persist_test {

// Opens the metadata file for the length of one callback: the file is a local of the coroutine, so
// the pointers given to fn must not be kept after it returns, and a later call with create unset
// works from what is on disk. stored_users wraps such an opening, while stored_records reads a
// file that is already open.
void with_metadata_file(const std::string &dir, bool create,
                        const std::function<void(serializer_test::disk_env_t *, metadata_file_t *)> &fn,
                        int workers) {
  serializer_test::run_with_disk_in(
      dir,
      [&](serializer_test::disk_env_t *disk) {
        // Declared before the file, which takes its address, so that it is destroyed after it.
        perfmon_collection_t perfmon;
        if (create) {
          create_temporary_directory(base_path_t(dir));
          metadata_file_t file(
              disk->io(), base_path_t(dir), &perfmon, [](metadata_file_t::write_txn_t *, const signal_t *) {},
              never());
          fn(disk, &file);
        } else {
          metadata_file_t file(disk->io(), base_path_t(dir), &perfmon, never());
          fn(disk, &file);
        }
      },
      workers);
}

std::vector<std::pair<std::string, std::string>> stored_records(metadata_file_t *file, const std::string &prefix) {
  std::vector<std::pair<std::string, std::string>> out;
  metadata_file_t::read_txn_t txn(file, never());
  txn.read_many_bin(
      store_key_t(prefix),
      [&](const std::string &suffix, read_stream_t *s) {
        std::string bytes;
        // Bounds one read, not the record: 2500 bytes take at least three passes.
        char buf[1000];
        int64_t n;
        while ((n = s->read(buf, sizeof(buf))) > 0) bytes.append(buf, n);
        out.emplace_back(suffix, bytes);
      },
      never());
  return out;
}

auth_semilattice_metadata_t stored_users(const std::string &dir) {
  // Lives outside the callback so that the result outlasts the file and its transaction.
  auth_semilattice_metadata_t users;
  with_metadata_file(dir, false, [&](serializer_test::disk_env_t *, metadata_file_t *file) {
    metadata_file_t::read_txn_t txn(file, never());
    users = txn.read(metadata_key_auth_semilattice(), never());
  });
  return users;
}

const signal_t *never() {
  // One for each thread, which is its home.
  thread_local cond_t never_pulsed;
  return &never_pulsed;
}

}  // namespace persist_test
