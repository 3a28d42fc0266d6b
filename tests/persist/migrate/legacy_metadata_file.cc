// The legacy metadata file, written through a store and cache of its own.

#include "persist/migrate/legacy_metadata_file.hpp"

#include <string.h>

#include <vector>

#include "buffer_cache/alt.hpp"
#include "buffer_cache/blob.hpp"
#include "buffer_cache/cache_test_fixture.hpp"
#include "buffer_cache/serialize_onto_blob.hpp"

namespace legacy_fixture {

namespace {

// The blob of the bytes below the superblock; its reference goes to data at offset.
void write_blob(buf_lock_t *superblock, cache_t *cache, char *data, int offset, int maxreflen,
                const std::string &bytes) {
  // The reference starts as zeroes and is filled in place in ref while the bytes go onto the blob,
  // so it reaches the superblock image only afterwards; an earlier copy would not refer to the
  // finished blob.
  std::vector<char> ref(maxreflen, 0);
  blob_t blob(cache->max_block_size(), ref.data(), maxreflen);
  write_message_t wm;
  wm.append(bytes.data(), bytes.size());
  serialize_onto_blob(buf_parent_t(superblock), &blob, wm);
  memcpy(data + offset, ref.data(), maxreflen);
}

}  // namespace

// Lays block 0 out as magic at 0, uuid at 4, cluster reference from 20 to 1520 and history
// reference from 1520 to 2020, with zeroes after that. The copies take fixed lengths, so magic
// needs at least 4 bytes and server_uuid at least 16.
void write_legacy_metadata_file(serializer_test::disk_env_t *disk, const std::string &magic,
                                const std::string &server_uuid, const std::string &cluster_record,
                                const std::string &branch_history) {
  cache_test::cache_options_t options;
  options.file_name = "metadata";
  options.with_merger = true;
  cache_test::cache_env_t env(disk, options);
  cache_connection_t conn(env.cache());
  txn_t txn(&conn, write_durability_t::hard, 1);
  buf_lock_t superblock(&txn, 0, alt_create);
  std::vector<char> block(4088, 0);
  memcpy(block.data(), magic.data(), 4);
  memcpy(block.data() + 4, server_uuid.data(), 16);
  write_blob(&superblock, env.cache(), block.data(), 20, 1500, cluster_record);
  write_blob(&superblock, env.cache(), block.data(), 1520, 500, branch_history);
  // Both references must already be in the local image, because it replaces the block's 4088 bytes
  // in one copy.
  buf_writer_t writer(&superblock);
  memcpy(writer.get_data_write(), block.data(), block.size());
}

}  // namespace legacy_fixture
