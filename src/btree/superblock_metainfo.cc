// Creating a table superblock, and reading and writing the metainfo entries of its blob.

#include "btree/superblock_metainfo.hpp"

#include <stdint.h>
#include <string.h>

#include "base/archive/archive.hpp"
#include "base/errors.hpp"
#include "btree/operations.hpp"
#include "btree/sindex_block.hpp"
#include "buffer_cache/alt.hpp"
#include "buffer_cache/blob.hpp"
#include "buffer_cache/serialize_onto_blob.hpp"

namespace {

// The whole metainfo blob of a superblock held for read, in one buffer.
std::vector<char> read_metainfo_bytes(buf_lock_t *lock, cluster_version_t *version_out) {
  buf_reader_t reader(lock);
  uint32_t sb_size;
  const auto *data = static_cast<const quql_btree_superblock_t *>(reader.get_data_read(&sb_size));
  guarantee(sb_size == QUQL_BTREE_SUPERBLOCK_SIZE);
  if (data->magic == SUPERBLOCK_MAGIC_V5) {
    *version_out = cluster_version_t::v2_0;
  } else if (data->magic == SUPERBLOCK_MAGIC_V6) {
    *version_out = cluster_version_t::v2_1;
  } else {
    crash("Unrecognized quql_btree_superblock_t::magic found.");
  }

  // Reading leaves the reference as it is; the copy only gives the blob a place of its own.
  std::vector<char> ref(data->metainfo_blob, data->metainfo_blob + METAINFO_BLOB_MAXREFLEN);
  blob_t blob(lock->cache()->max_block_size(), ref.data(), METAINFO_BLOB_MAXREFLEN);
  buffer_group_t group;
  // Declared outside the loop so that the exposed pieces stay held until they are copied.
  blob_acquisition_t acquisition;
  blob.expose_all(buf_parent_t(lock), access_t::read, &group, &acquisition);
  std::vector<char> bytes;
  bytes.reserve(group.get_size());
  // An entry may run across the border of two pieces, so they are joined before anything is
  // parsed.
  for (size_t i = 0; i < group.num_buffers(); ++i) {
    const char *piece = static_cast<const char *>(group.get_buffer(i).data);
    bytes.insert(bytes.end(), piece, piece + group.get_buffer(i).size);
  }
  return bytes;
}

// Takes a 32-bit length and that many bytes from [*pos, end); false, leaving *pos, when either is cut short.
bool take_field(const std::vector<char> &bytes, size_t *pos, std::vector<char> *field_out) {
  uint32_t length;
  // *pos is at most bytes.size(), so the subtraction cannot wrap. With 10 bytes and *pos at 7, 3
  // are left, too few for a length.
  if (bytes.size() - *pos < sizeof(length))
    return false;
  memcpy(&length, bytes.data() + *pos, sizeof(length));
  const size_t start = *pos + sizeof(length);
  // Compares with what is left instead of adding start and length, so the test holds whatever
  // length was read.
  if (bytes.size() - start < length)
    return false;
  // With *pos at 0 and a length of 3, start is 4, the field is bytes 4 to 6 and *pos becomes 7. A
  // length of 0 gives an empty field, which still counts as complete.
  field_out->assign(bytes.begin() + start, bytes.begin() + start + length);
  *pos = start + length;
  return true;
}

// Writes what take_field reads: a 3-byte field takes 7 bytes of the message.
void append_field(write_message_t *wm, const std::vector<char> &field) {
  const uint32_t length = static_cast<uint32_t>(field.size());
  wm->append(&length, sizeof(length));
  wm->append(field.data(), field.size());
}

}  // namespace

void create_table_superblock(real_superblock_t *superblock, const std::vector<char> &metainfo_key,
                             const std::vector<char> &metainfo_value) {
  buf_lock_t *lock = superblock->get();
  {
    buf_writer_t writer(lock);
    auto *data = static_cast<quql_btree_superblock_t *>(writer.get_data_write(QUQL_BTREE_SUPERBLOCK_SIZE));
    // Gives write_superblock_metainfo an empty reference to work on, whatever the block held
    // before. sindex_block stays null until its block exists.
    memset(data, 0, QUQL_BTREE_SUPERBLOCK_SIZE);
    data->magic = SUPERBLOCK_MAGIC_V6;
    data->root_block = NULL_BLOCK_ID;
    data->stat_block = create_stat_block(buf_parent_t(lock));
    data->sindex_block = NULL_BLOCK_ID;
  }
  write_superblock_metainfo(superblock, metainfo_key, metainfo_value, cluster_version_t::v2_1);

  buf_lock_t sindex_block(buf_parent_t(lock), alt_create);
  initialize_sindex_block(&sindex_block);
  // A second writer, as the first one ended with its scope. The superblock names the
  // secondary-index block only once that block has been initialised.
  buf_writer_t writer(lock);
  auto *data = static_cast<quql_btree_superblock_t *>(writer.get_data_write(QUQL_BTREE_SUPERBLOCK_SIZE));
  data->sindex_block = sindex_block.block_id();
}

void read_superblock_metainfo(real_superblock_t *superblock,
                              std::vector<std::pair<std::vector<char>, std::vector<char>>> *kv_pairs_out,
                              cluster_version_t *version_out) {
  const std::vector<char> bytes = read_metainfo_bytes(superblock->get(), version_out);
  kv_pairs_out->clear();
  size_t pos = 0;
  for (;;) {
    std::pair<std::vector<char>, std::vector<char>> entry;
    // Parsing goes through a copy, so pos moves only past an entry whose key and value are both
    // complete; a key without its value ends the loop and is dropped. An empty blob gives an empty
    // list.
    size_t after = pos;
    if (!take_field(bytes, &after, &entry.first) || !take_field(bytes, &after, &entry.second))
      break;
    kv_pairs_out->push_back(std::move(entry));
    pos = after;
  }
}

void write_superblock_metainfo(real_superblock_t *superblock, const std::vector<std::vector<char>> &keys,
                               const std::vector<std::vector<char>> &values, cluster_version_t version) {
  guarantee(keys.size() == values.size());
  buf_lock_t *lock = superblock->get();
  buf_writer_t writer(lock);
  auto *data = static_cast<quql_btree_superblock_t *>(writer.get_data_write(QUQL_BTREE_SUPERBLOCK_SIZE));
  if (version == cluster_version_t::v2_0) {
    data->magic = SUPERBLOCK_MAGIC_V5;
  } else if (version == cluster_version_t::v2_1) {
    data->magic = SUPERBLOCK_MAGIC_V6;
  } else {
    crash("Unsupported version when writing metainfo.");
  }

  // The entries are first gathered in memory: a 3-byte key with a 5-byte value becomes 4 + 3 + 4 +
  // 5 = 16 bytes.
  write_message_t wm;
  for (size_t i = 0; i < keys.size(); ++i) {
    append_field(&wm, keys[i]);
    append_field(&wm, values[i]);
  }
  // The blob works directly on the reference inside the block's write buffer, unlike the copy used
  // for reading, so writer must stay open until the entries are stored.
  blob_t blob(lock->cache()->max_block_size(), data->metainfo_blob, METAINFO_BLOB_MAXREFLEN);
  serialize_onto_blob(buf_parent_t(lock), &blob, wm);
}

// Since the list form replaces everything, this leaves the pair as the only entry.
void write_superblock_metainfo(real_superblock_t *superblock, const std::vector<char> &key,
                               const std::vector<char> &value, cluster_version_t version) {
  write_superblock_metainfo(superblock, std::vector<std::vector<char>>{key}, std::vector<std::vector<char>>{value},
                            version);
}
