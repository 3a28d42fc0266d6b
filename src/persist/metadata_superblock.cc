// The metadata superblock: the fresh payload and the superblock_t operations over the lock on block 0.

#include "persist/metadata_superblock.hpp"

#include <string.h>

#include <utility>

#include "base/errors.hpp"

const block_magic_t metadata_sb_magic = {{'Q', 'M', 'm', 'k'}};

void write_fresh_metadata_superblock(metadata_disk_superblock_t *sb) {
  memset(sb, 0, sizeof(*sb));
  sb->magic = metadata_sb_magic;
  sb->root_block = NULL_BLOCK_ID;
  sb->stat_block = NULL_BLOCK_ID;
}

metadata_superblock_t::metadata_superblock_t(buf_lock_t &&lock)
    : lock_(std::make_unique<buf_lock_t>(std::move(lock))) {}

metadata_superblock_t::~metadata_superblock_t() = default;

void metadata_superblock_t::release() { lock_.reset(); }

metadata_disk_superblock_t metadata_superblock_t::read_payload() {
  guarantee(lock_ != nullptr, "the superblock has been released");
  buf_reader_t reader(lock_.get());
  uint32_t block_size;
  const void *data = reader.get_data_read(&block_size);
  guarantee(block_size == lock_->cache()->max_block_size().value());
  metadata_disk_superblock_t copy;
  memcpy(&copy, data, sizeof(copy));
  return copy;
}

block_id_t metadata_superblock_t::get_root_block_id() { return read_payload().root_block; }

void metadata_superblock_t::set_root_block_id(block_id_t new_root_block) {
  guarantee(lock_ != nullptr, "the superblock has been released");
  buf_writer_t writer(lock_.get());
  static_cast<metadata_disk_superblock_t *>(writer.get_data_write())->root_block = new_root_block;
}

block_id_t metadata_superblock_t::get_stat_block_id() { return read_payload().stat_block; }

buf_parent_t metadata_superblock_t::expose_buf() {
  guarantee(lock_ != nullptr, "the superblock has been released");
  return buf_parent_t(lock_.get());
}
