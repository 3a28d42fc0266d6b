#pragma once
// The superblock of the metadata file's B-tree, block 0 of the file: a magic whose fourth byte is the version
// letter of the release that wrote the file, the tree's root block id and a statistics block id that is always
// unset. The payload fills the whole 4088-byte block, little-endian.

#include <stdint.h>

#include <memory>

#include "btree/superblock.hpp"
#include "buffer_cache/alt.hpp"
#include "serializer_types/types.hpp"

// The payload of block 0.
struct __attribute__((packed)) metadata_disk_superblock_t {
  // 'Q', 'M', 'm' and the version letter.
  block_magic_t magic;
  // NULL_BLOCK_ID (-1) while the tree is empty.
  block_id_t root_block;
  // Always NULL_BLOCK_ID: the metadata tree keeps no statistics block.
  block_id_t stat_block;
  char zeros[4068];
};
static_assert(sizeof(metadata_disk_superblock_t) == 4088);

// The block the superblock lives in.
constexpr block_id_t METADATA_SUPERBLOCK_ID = 0;

// "QMmk", the magic of the current release.
extern const block_magic_t metadata_sb_magic;

// Writes a fresh superblock over the whole payload: zeros, the current magic and both block ids unset.
void write_fresh_metadata_superblock(metadata_disk_superblock_t *sb);

// The superblock held through one lock on block 0, read- or write-locked.
class metadata_superblock_t : public superblock_t {
 public:
  explicit metadata_superblock_t(buf_lock_t &&lock);
  // Releases the lock if it is still held.
  ~metadata_superblock_t() override;

  void release() override;
  block_id_t get_root_block_id() override;
  void set_root_block_id(block_id_t new_root_block) override;
  block_id_t get_stat_block_id() override;
  buf_parent_t expose_buf() override;

  // The lock on block 0; null once released.
  buf_lock_t *lock() { return lock_.get(); }

 private:
  // A copy of the payload, which must be of the cache's full block size.
  metadata_disk_superblock_t read_payload();

  std::unique_ptr<buf_lock_t> lock_;
};
