#pragma once
// The superblock of a B-tree: the fixed 504-byte block that names the tree's root, its statistics block and (for a
// table's primary tree) its secondary-index block, and holds the shard's metainfo. Every tree operation and
// traversal reaches the root through a superblock_t; this file has the interface, its two kinds and the ways a
// caller obtains a transaction together with its superblock.

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "buffer_cache/alt.hpp"
#include "serializer_types/types.hpp"

class cache_account_t;
class new_semaphore_t;

// The on-disk superblock, little-endian, packed. magic is "supe" (metainfo written as of cluster version 5) or "supf"
// (version 6, the form every new superblock has).
constexpr int QUQL_BTREE_SUPERBLOCK_SIZE = 504;
constexpr int METAINFO_BLOB_MAXREFLEN = 476;

struct __attribute__((packed)) quql_btree_superblock_t {
  block_magic_t magic;
  block_id_t root_block;
  block_id_t stat_block;
  block_id_t sindex_block;
  char metainfo_blob[METAINFO_BLOB_MAXREFLEN];
};
static_assert(sizeof(quql_btree_superblock_t) == QUQL_BTREE_SUPERBLOCK_SIZE);

// The block that a shard's primary tree keeps its superblock in.
constexpr block_id_t SUPERBLOCK_ID = 0;

extern const block_magic_t SUPERBLOCK_MAGIC_V5;  // "supe"
extern const block_magic_t SUPERBLOCK_MAGIC_V6;  // "supf"

// The statistics block: 8 bytes holding the signed 64-bit number of keys in the tree.
constexpr int BTREE_STATBLOCK_SIZE = 8;
struct __attribute__((packed)) btree_statblock_t {
  int64_t population;
};
static_assert(sizeof(btree_statblock_t) == BTREE_STATBLOCK_SIZE);

// Whether a traversal gives up the superblock as soon as the root's lock is queued, or leaves it to the caller.
enum class release_superblock_t { RELEASE = 0, KEEP = 1 };

// The held superblock of one tree.
class superblock_t {
 public:
  superblock_t() = default;
  virtual ~superblock_t() {}
  superblock_t(const superblock_t &) = delete;
  superblock_t &operator=(const superblock_t &) = delete;

  // Gives up the lock on the superblock block; the object stays, empty.
  virtual void release() = 0;
  virtual block_id_t get_root_block_id() = 0;
  virtual void set_root_block_id(block_id_t new_root_block) = 0;
  virtual block_id_t get_stat_block_id() = 0;
  // The superblock's lock as the parent of the root and of new blocks; the superblock must not be released.
  virtual buf_parent_t expose_buf() = 0;
};

// A superblock held through one lock on its block; the fields are read and written through that lock.
class lock_superblock_t : public superblock_t {
 public:
  explicit lock_superblock_t(buf_lock_t &&sb_buf);

  void release() override;
  block_id_t get_root_block_id() override;
  void set_root_block_id(block_id_t new_root_block) override;
  block_id_t get_stat_block_id() override;
  buf_parent_t expose_buf() override;

  block_id_t get_sindex_block_id();
  buf_lock_t *get() { return &sb_buf_; }

 protected:
  // The block id at that offset of the block (waiting for read access); the block must be 504 bytes long.
  block_id_t read_block_id(size_t offset);

 private:
  buf_lock_t sb_buf_;
};

// The superblock of a table's primary tree, at SUPERBLOCK_ID.
class real_superblock_t : public lock_superblock_t {
 public:
  explicit real_superblock_t(buf_lock_t &&sb_buf) : lock_superblock_t(std::move(sb_buf)) {}
};

// The superblock of a secondary-index tree, at the block its secondary_index_t names.
class sindex_superblock_t : public lock_superblock_t {
 public:
  explicit sindex_superblock_t(buf_lock_t &&sb_buf) : lock_superblock_t(std::move(sb_buf)) {}
};

// Acquires block SUPERBLOCK_ID below the transaction; does not wait for the lock to be granted.
void acquire_superblock(txn_t *txn, access_t access, std::unique_ptr<real_superblock_t> *sb_out);

// A read transaction on the connection and its superblock; snapshotted reads the whole tree as of now.
void acquire_superblock_for_reading(cache_connection_t *conn, bool snapshotted,
                                    std::unique_ptr<real_superblock_t> *sb_out, std::unique_ptr<txn_t> *txn_out);

// A read transaction reading through the given account, and its superblock, always snapshotted.
void acquire_superblock_for_backfill(cache_connection_t *conn, alt::cache_account_t *backfill_account,
                                     std::unique_ptr<real_superblock_t> *sb_out, std::unique_ptr<txn_t> *txn_out);

// A write transaction and its superblock for write. With a queue, waits for a ticket of count 1 first, which orders
// writers' superblock requests; the ticket is given back before this returns.
void acquire_superblock_for_writing(cache_connection_t *conn, new_semaphore_t *superblock_queue,
                                    int expected_change_count, write_durability_t durability,
                                    std::unique_ptr<real_superblock_t> *sb_out, std::unique_ptr<txn_t> *txn_out);

// Writes an empty secondary-index tree's superblock into the block the caller holds for write: magic "supf", no
// root, statistics or secondary-index block, an empty metainfo.
void create_sindex_superblock(sindex_superblock_t *sb);
