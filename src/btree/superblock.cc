// The two kinds of superblock (one lock on the superblock block) and the ways of taking a transaction with its
// superblock.

#include "btree/superblock.hpp"

#include <string.h>

#include "base/errors.hpp"
#include "core/concurrency/new_semaphore.hpp"

// The magic is the block's first field and tells which cluster version the metainfo entries were
// written as; the layout of the other fields is the same under both.
const block_magic_t SUPERBLOCK_MAGIC_V5 = {{'s', 'u', 'p', 'e'}};
const block_magic_t SUPERBLOCK_MAGIC_V6 = {{'s', 'u', 'p', 'f'}};

lock_superblock_t::lock_superblock_t(buf_lock_t &&sb_buf) : sb_buf_(std::move(sb_buf)) {}

void lock_superblock_t::release() { sb_buf_.reset_buf_lock(); }

// Copies one id out while a reader is open on the lock. The fields are packed: after the 4-byte
// magic, root_block is at offset 4, stat_block at 12 and sindex_block at 20.
block_id_t lock_superblock_t::read_block_id(size_t offset) {
  guarantee(!sb_buf_.empty());
  buf_reader_t reader(&sb_buf_);
  uint32_t sb_size;
  const char *data = static_cast<const char *>(reader.get_data_read(&sb_size));
  guarantee(sb_size == QUQL_BTREE_SUPERBLOCK_SIZE);
  block_id_t block_id;
  // Offset 12, for one, is no multiple of 8, so the id is copied bytewise rather than read through
  // a pointer.
  memcpy(&block_id, data + offset, sizeof(block_id));
  return block_id;
}

block_id_t lock_superblock_t::get_root_block_id() {
  return read_block_id(offsetof(quql_btree_superblock_t, root_block));
}

void lock_superblock_t::set_root_block_id(block_id_t new_root_block) {
  buf_writer_t writer(&sb_buf_);
  auto *sb = static_cast<quql_btree_superblock_t *>(writer.get_data_write(QUQL_BTREE_SUPERBLOCK_SIZE));
  sb->root_block = new_root_block;
}

block_id_t lock_superblock_t::get_stat_block_id() {
  return read_block_id(offsetof(quql_btree_superblock_t, stat_block));
}

block_id_t lock_superblock_t::get_sindex_block_id() {
  return read_block_id(offsetof(quql_btree_superblock_t, sindex_block));
}

buf_parent_t lock_superblock_t::expose_buf() {
  buf_lock_t *lock = &sb_buf_;
  guarantee(!lock->empty());
  return buf_parent_t(lock);
}

void acquire_superblock(txn_t *txn, access_t access, std::unique_ptr<real_superblock_t> *sb_out) {
  sb_out->reset(new real_superblock_t(buf_lock_t(buf_parent_t(txn), SUPERBLOCK_ID, access)));
}

void acquire_superblock_for_reading(cache_connection_t *conn, bool snapshotted,
                                    std::unique_ptr<real_superblock_t> *sb_out, std::unique_ptr<txn_t> *txn_out) {
  // The transaction comes first because the lock keeps a pointer to it; for the same reason the
  // caller must give up the superblock before the transaction.
  txn_out->reset(new txn_t(conn, read_access));
  acquire_superblock(txn_out->get(), access_t::read, sb_out);
  if (snapshotted)
    (*sb_out)->get()->snapshot_children();
}

void acquire_superblock_for_backfill(cache_connection_t *conn, alt::cache_account_t *backfill_account,
                                     std::unique_ptr<real_superblock_t> *sb_out, std::unique_ptr<txn_t> *txn_out) {
  txn_out->reset(new txn_t(conn, read_access));
  (*txn_out)->set_account(backfill_account);
  // The account is set by now, so the first read already goes through it.
  acquire_superblock(txn_out->get(), access_t::read, sb_out);
  (*sb_out)->get()->snapshot_children();
}

void acquire_superblock_for_writing(cache_connection_t *conn, new_semaphore_t *superblock_queue,
                                    int expected_change_count, write_durability_t durability,
                                    std::unique_ptr<real_superblock_t> *sb_out, std::unique_ptr<txn_t> *txn_out) {
  // Lives to the end of the function, so the ticket covers both the throttling in txn_t's
  // constructor and the queueing for the block. With a null queue it is never initialised.
  new_semaphore_in_line_t ticket;
  if (superblock_queue != nullptr) {
    ticket.init(superblock_queue, 1);
    ticket.acquisition_signal()->wait_lazily_unordered();
  }
  txn_out->reset(new txn_t(conn, durability, expected_change_count));
  acquire_superblock(txn_out->get(), access_t::write, sb_out);
}

void create_sindex_superblock(sindex_superblock_t *sb) {
  buf_writer_t writer(sb->get());
  auto *data = static_cast<quql_btree_superblock_t *>(writer.get_data_write(QUQL_BTREE_SUPERBLOCK_SIZE));
  // Leaves an empty metainfo reference. The ids are then set one by one, because 0 is a real block
  // id (SUPERBLOCK_ID) and would not mean "no block".
  memset(data, 0, QUQL_BTREE_SUPERBLOCK_SIZE);
  data->magic = SUPERBLOCK_MAGIC_V6;
  data->root_block = NULL_BLOCK_ID;
  data->stat_block = NULL_BLOCK_ID;
  data->sindex_block = NULL_BLOCK_ID;
}
