#pragma once
// The secondary-index block of a table shard: a full-size block, named by the primary tree's superblock, whose blob
// holds the serialized list of the shard's secondary indexes. The magic tells the cluster version the list was
// written in ("sine" for version 2 up to "sink" for version 8); only "sink" is written. Every operation works on a
// lock the caller holds on the block, for read or (for the changes) for write, and reads or writes the whole list.

#include "btree/secondary_index.hpp"
#include "serializer_types/types.hpp"

class buf_lock_t;

constexpr int SINDEX_BLOB_MAXREFLEN = 4076;

struct __attribute__((packed)) btree_sindex_block_t {
  block_magic_t magic;
  char sindex_blob[SINDEX_BLOB_MAXREFLEN];
};
static_assert(sizeof(btree_sindex_block_t) == 4 + SINDEX_BLOB_MAXREFLEN);

// Lays out a new block: magic "sink" and an empty list.
void initialize_sindex_block(buf_lock_t *sindex_block);

// The whole list, read in the version of the block's magic; the output is cleared first.
void read_secondary_indexes(buf_lock_t *sindex_block, secondary_index_map_t *sindexes_out);

// The same without a copy: the list as this thread decoded it for these bytes, valid until the thread reads a list
// again, and the id of that decoding. An id stands for one content (bytes and version) for good, so what a reader
// derives from a list stays right for as long as the block gives the same id.
const secondary_index_map_t &read_secondary_indexes_shared(buf_lock_t *sindex_block, uint64_t *decoding_id_out);

// Replaces the list with this one, written in the current version under magic "sink".
void write_secondary_indexes(buf_lock_t *sindex_block, const secondary_index_map_t &sindexes);

// Rewrites a list of an older version in the current one; a current block is only read.
void migrate_sindex_block(buf_lock_t *sindex_block);

// Whether an entry with exactly this key exists, and a copy of its value.
bool lookup_secondary_index(buf_lock_t *sindex_block, const secondary_index_key_t &key, secondary_index_t *sindex_out);
// The first entry, in key order, with this id.
bool lookup_secondary_index(buf_lock_t *sindex_block, const uuid_u &id, secondary_index_t *sindex_out);

// Adds the entry or overwrites the value of the one with this key.
void set_secondary_index(buf_lock_t *sindex_block, const secondary_index_key_t &key, const secondary_index_t &sindex);
// Overwrites the value of every entry with this id, keeping their keys, and writes the list even when none has it.
// The value must carry the same id.
void set_secondary_index(buf_lock_t *sindex_block, const uuid_u &id, const secondary_index_t &sindex);

// Removes the entry with this key and writes the list; false, writing nothing, when there is none.
bool delete_secondary_index(buf_lock_t *sindex_block, const secondary_index_key_t &key);
