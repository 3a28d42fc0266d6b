// Reading and writing the list of a secondary-index block, its magics and the changes made to single entries.

#include "btree/sindex_block.hpp"

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/archive/buffer_group_stream.hpp"
#include "base/archive/versioned.hpp"
#include "base/errors.hpp"
#include "buffer_cache/alt.hpp"
#include "buffer_cache/blob.hpp"
#include "buffer_cache/serialize_onto_blob.hpp"

namespace {

const block_magic_t SINDEX_BLOCK_MAGIC_CURRENT = {{'s', 'i', 'n', 'k'}};

// Lists of release 1.13, which can no longer be read here.
const block_magic_t SINDEX_BLOCK_MAGIC_V1_13 = {{'s', 'i', 'n', 'd'}};

struct sindex_block_version_t {
  block_magic_t magic;
  cluster_version_t version;
};

const sindex_block_version_t SINDEX_BLOCK_VERSIONS[] = {
    {{{'s', 'i', 'n', 'e'}}, cluster_version_t::v1_14},    {{{'s', 'i', 'n', 'f'}}, cluster_version_t::v1_15},
    {{{'s', 'i', 'n', 'g'}}, cluster_version_t::v1_16},    {{{'s', 'i', 'n', 'h'}}, cluster_version_t::v2_0},
    {{{'s', 'i', 'n', 'i'}}, cluster_version_t::v2_1},     {{{'s', 'i', 'n', 'j'}}, cluster_version_t::v2_2},
    {SINDEX_BLOCK_MAGIC_CURRENT, cluster_version_t::v2_3},
};

cluster_version_t version_of_magic(const block_magic_t &magic) {
  for (const sindex_block_version_t &known : SINDEX_BLOCK_VERSIONS) {
    if (known.magic == magic)
      return known.version;
  }
  if (magic == SINDEX_BLOCK_MAGIC_V1_13) {
    report_user_error(
        "Found a secondary index from unsupported Quillmoor version 1.13.  You can migrate this secondary index "
        "using Quillmoor 2.0.");
    exit_after_user_error();
  }
  crash("Unexpected magic in btree_sindex_block_t.");
}

// A list as stored and as decoded; no bytes while the slot is unused.
struct decoded_list_t {
  std::optional<std::string> bytes;
  cluster_version_t version = cluster_version_t::CLUSTER;
  secondary_index_map_t sindexes;
  // Unique to this decoding among all threads' decodings.
  uint64_t decoding_id = 0;
};

uint64_t new_decoding_id() {
  static std::atomic<uint64_t> last{0};
  return ++last;
}

// The lists a thread decoded last: one a table whose shard the thread serves is plenty.
constexpr size_t decoded_list_count = 8;

decoded_list_t *decoded_lists() {
  thread_local decoded_list_t lists[decoded_list_count];
  return lists;
}

// The slot a new list takes, in turn.
size_t next_decoded_slot() {
  thread_local size_t next = 0;
  const size_t slot = next;
  next = (next + 1) % decoded_list_count;
  return slot;
}

// The bytes of a list of at most this many are read whole onto the stack, so that a lookup of such a list allocates
// nothing.
constexpr int64_t list_bytes_on_stack = 4096;

// The list of these bytes, written in that version: the one the thread decoded last from the same bytes, else
// decoded now into the next slot.
const secondary_index_map_t &decoded_list(std::string_view bytes, cluster_version_t version,
                                          uint64_t *decoding_id_out) {
  decoded_list_t *const cache = decoded_lists();
  for (size_t i = 0; i < decoded_list_count; ++i) {
    if (cache[i].bytes.has_value() && cache[i].version == version && *cache[i].bytes == bytes) {
      *decoding_id_out = cache[i].decoding_id;
      return cache[i].sindexes;
    }
  }
  decoded_list_t &slot = cache[next_decoded_slot()];
  slot.bytes.reset();
  slot.sindexes.clear();
  const_buffer_group_t group;
  group.add_buffer(static_cast<int64_t>(bytes.size()), bytes.data());
  buffer_group_read_stream_t stream(&group);
  guarantee_deserialization(deserialize_for_version(version, &stream, &slot.sindexes), "T (from a buffer group)");
  guarantee(stream.entire_stream_consumed(), "Corrupted value in storage (deserialization terminated early).");
  slot.version = version;
  slot.bytes.emplace(bytes);
  slot.decoding_id = new_decoding_id();
  *decoding_id_out = slot.decoding_id;
  return slot.sindexes;
}

// The block behind a lock the caller holds.
class sindex_block_access_t {
 public:
  explicit sindex_block_access_t(buf_lock_t *lock) : lock_(lock) {}

  // The list and the version it was written in.
  void read(secondary_index_map_t *sindexes_out, cluster_version_t *version_out) {
    uint64_t decoding_id;
    *sindexes_out = read_shared(version_out, &decoding_id);
  }

  // The same, decoded once for each thread and each content: reads of an index look the list up on every request,
  // and decoding it costs more than the rest of the lookup. The decoded list depends on nothing but the bytes and
  // their version, so a changed list (an index created, dropped, renamed or further built) is decoded anew. Valid
  // until the thread's next read of a list.
  const secondary_index_map_t &read_shared(cluster_version_t *version_out, uint64_t *decoding_id_out) {
    const block_size_t max_block_size = lock_->cache()->max_block_size();
    buf_reader_t reader(lock_);
    uint32_t block_size;
    const auto *data = static_cast<const btree_sindex_block_t *>(reader.get_data_read(&block_size));
    guarantee(block_size == lock_->cache()->max_block_size().value());
    *version_out = version_of_magic(data->magic);

    // A read through the blob leaves its reference as it is.
    blob_t blob(max_block_size, const_cast<char *>(data->sindex_blob), SINDEX_BLOB_MAXREFLEN);
    const int64_t size = blob.value_size();
    if (size <= list_bytes_on_stack) {
      char bytes[list_bytes_on_stack];
      blob.read_all(buf_parent_t(lock_), [&](read_stream_t *stream) {
        guarantee(force_read(stream, bytes, size) == size, "Corrupted value in storage (a short secondary index list).");
      });
      return decoded_list(std::string_view(bytes, static_cast<size_t>(size)), *version_out, decoding_id_out);
    }
    buffer_group_t group;
    blob_acquisition_t acquisition;
    blob.expose_all(buf_parent_t(lock_), access_t::read, &group, &acquisition);
    std::string bytes;
    bytes.reserve(static_cast<size_t>(group.get_size()));
    for (size_t i = 0; i < group.num_buffers(); ++i) {
      const buffer_group_t::buffer_t buffer = group.get_buffer(i);
      bytes.append(static_cast<const char *>(buffer.data), static_cast<size_t>(buffer.size));
    }
    return decoded_list(bytes, *version_out, decoding_id_out);
  }

  void write(const secondary_index_map_t &sindexes) {
    write_message_t wm;
    serialize<cluster_version_t::CLUSTER>(&wm, sindexes);
    buf_writer_t writer(lock_);
    auto *data = static_cast<btree_sindex_block_t *>(writer.get_data_write());
    data->magic = SINDEX_BLOCK_MAGIC_CURRENT;
    blob_t blob(lock_->cache()->max_block_size(), data->sindex_blob, SINDEX_BLOB_MAXREFLEN);
    serialize_onto_blob(buf_parent_t(lock_), &blob, wm);
  }

 private:
  buf_lock_t *lock_;
};

secondary_index_map_t read_list(buf_lock_t *sindex_block) {
  secondary_index_map_t sindexes;
  cluster_version_t version;
  sindex_block_access_t(sindex_block).read(&sindexes, &version);
  return sindexes;
}

// The list without a copy, valid until the thread reads a list again.
const secondary_index_map_t &read_shared_list(buf_lock_t *sindex_block) {
  uint64_t decoding_id;
  return read_secondary_indexes_shared(sindex_block, &decoding_id);
}

}  // namespace

void initialize_sindex_block(buf_lock_t *sindex_block) {
  {
    buf_writer_t writer(sindex_block);
    // The bytes after the blob reference are not used; they are zeroed so that the block holds nothing undefined.
    auto *data = static_cast<btree_sindex_block_t *>(writer.get_data_write());
    memset(data, 0, sindex_block->cache()->max_block_size().value());
    data->magic = SINDEX_BLOCK_MAGIC_CURRENT;
  }
  write_secondary_indexes(sindex_block, secondary_index_map_t());
}

void read_secondary_indexes(buf_lock_t *sindex_block, secondary_index_map_t *sindexes_out) {
  cluster_version_t version;
  sindex_block_access_t(sindex_block).read(sindexes_out, &version);
}

const secondary_index_map_t &read_secondary_indexes_shared(buf_lock_t *sindex_block, uint64_t *decoding_id_out) {
  cluster_version_t version;
  return sindex_block_access_t(sindex_block).read_shared(&version, decoding_id_out);
}

void write_secondary_indexes(buf_lock_t *sindex_block, const secondary_index_map_t &sindexes) {
  sindex_block_access_t(sindex_block).write(sindexes);
}

void migrate_sindex_block(buf_lock_t *sindex_block) {
  sindex_block_access_t access(sindex_block);
  secondary_index_map_t sindexes;
  cluster_version_t version;
  access.read(&sindexes, &version);
  if (version != cluster_version_t::CLUSTER)
    access.write(sindexes);
}

bool lookup_secondary_index(buf_lock_t *sindex_block, const secondary_index_key_t &key, secondary_index_t *sindex_out) {
  const secondary_index_map_t &sindexes = read_shared_list(sindex_block);
  const auto it = sindexes.find(key);
  if (it == sindexes.end())
    return false;
  *sindex_out = it->second;
  return true;
}

bool lookup_secondary_index(buf_lock_t *sindex_block, const uuid_u &id, secondary_index_t *sindex_out) {
  const secondary_index_map_t &sindexes = read_shared_list(sindex_block);
  for (const auto &entry : sindexes) {
    if (entry.second.id == id) {
      *sindex_out = entry.second;
      return true;
    }
  }
  return false;
}

void set_secondary_index(buf_lock_t *sindex_block, const secondary_index_key_t &key, const secondary_index_t &sindex) {
  secondary_index_map_t sindexes = read_list(sindex_block);
  sindexes.insert_or_assign(key, sindex);
  write_secondary_indexes(sindex_block, sindexes);
}

void set_secondary_index(buf_lock_t *sindex_block, const uuid_u &id, const secondary_index_t &sindex) {
  guarantee(sindex.id == id, "This shouldn't change the id.");
  secondary_index_map_t sindexes = read_list(sindex_block);
  for (auto &entry : sindexes) {
    if (entry.second.id == id)
      entry.second = sindex;
  }
  write_secondary_indexes(sindex_block, sindexes);
}

bool delete_secondary_index(buf_lock_t *sindex_block, const secondary_index_key_t &key) {
  secondary_index_map_t sindexes = read_list(sindex_block);
  if (sindexes.erase(key) == 0)
    return false;
  write_secondary_indexes(sindex_block, sindexes);
  return true;
}
