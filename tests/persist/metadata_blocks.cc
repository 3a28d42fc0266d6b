// Reading and changing the blocks of a metadata file beside the metadata file's code.

#include "persist/metadata_blocks.hpp"

#include "buffer_cache/alt.hpp"

namespace metadata_test {

// With `create` off the cache opens the file already in the directory, so both functions below see
// the blocks its last user left.
cache_test::cache_options_t metadata_file_options() {
  cache_test::cache_options_t options;
  options.create = false;
  options.with_merger = true;
  options.file_name = "metadata";
  return options;
}

std::string read_metadata_block(serializer_test::disk_env_t *disk, block_id_t block_id) {
  cache_test::cache_env_t env(disk, metadata_file_options());
  cache_connection_t conn(env.cache());
  txn_t txn(&conn, read_access);
  buf_lock_t lock(buf_parent_t(&txn), block_id, access_t::read);
  buf_reader_t reader(&lock);
  uint32_t size;
  const void *data = reader.get_data_read(&size);
  // Copied by length, so zero bytes inside the payload survive. The string owns its bytes and
  // outlives the reader, the lock and the cache, which all go away on return.
  return std::string(static_cast<const char *>(data), size);
}

// The patch edits the block's write buffer in place while the write lock is held, so it must not
// keep the pointer. On return the locals unwind in reverse: writer and lock first, then the
// transaction, then the cache.
void patch_metadata_block(serializer_test::disk_env_t *disk, block_id_t block_id,
                          const std::function<void(char *payload)> &patch) {
  cache_test::cache_env_t env(disk, metadata_file_options());
  cache_connection_t conn(env.cache());
  txn_t txn(&conn, write_durability_t::hard, 1);
  buf_lock_t lock(buf_parent_t(&txn), block_id, access_t::write);
  buf_writer_t writer(&lock);
  patch(static_cast<char *>(writer.get_data_write()));
}

}  // namespace metadata_test
