// The legacy authentication file, written through a store and cache of its own.

#include "persist/migrate/legacy_auth_file.hpp"

#include <string.h>

#include "buffer_cache/alt.hpp"
#include "buffer_cache/blob.hpp"
#include "buffer_cache/cache_test_fixture.hpp"
#include "buffer_cache/serialize_onto_blob.hpp"

namespace legacy_fixture {

// Block 0 ends up with the magic in bytes 0 to 3 and the blob reference in bytes 4 to 1503. The
// magic must hold at least 4 bytes, since exactly 4 are copied whatever its length.
void write_legacy_auth_file(serializer_test::disk_env_t *disk, const std::string &magic, const std::string &record) {
  constexpr int MAXREFLEN = 1500;
  cache_test::cache_options_t options;
  options.file_name = "auth_metadata";
  cache_test::cache_env_t env(disk, options);
  cache_connection_t conn(env.cache());
  txn_t txn(&conn, write_durability_t::hard, 1);
  buf_lock_t superblock(&txn, 0, alt_create);
  // All zeros is the reference of an empty blob, and the blob updates this array in place as the
  // record is written.
  char ref[MAXREFLEN] = {};
  blob_t blob(env.cache()->max_block_size(), ref, MAXREFLEN);
  write_message_t wm;
  wm.append(record.data(), record.size());
  serialize_onto_blob(buf_parent_t(&superblock), &blob, wm);
  buf_writer_t writer(&superblock);
  char *data = static_cast<char *>(writer.get_data_write());
  memcpy(data, magic.data(), 4);
  // Copied only after the record is serialized; an earlier copy would store the reference of a
  // still empty blob.
  memcpy(data + 4, ref, MAXREFLEN);
}

}  // namespace legacy_fixture
