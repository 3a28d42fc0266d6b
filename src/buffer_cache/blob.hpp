#pragma once
// Blobs: byte strings of any length referred to from a small slot (the reference) inside some block. Short values
// live inline in the slot; longer ones live in a tree of aux blocks ("larl" leaves holding value bytes, "lari"
// internal blocks holding block ids) whose top-level ids are listed in the slot.
//
// Reference layout (maxreflen bytes, only the reference size of them meaningful), sz = small_size_field_size:
//   small: [0, sz) length n (little-endian), [sz, sz + n) the value bytes;
//   big:   [0, sz) maxreflen, [sz, sz + 8) the 64-bit length, then the top-level block ids, 8 bytes each.

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/archive/buffer_group.hpp"
#include "core/concurrency/access.hpp"
#include "serializer_types/types.hpp"

class buf_lock_t;
class buf_parent_t;
class buf_reader_t;
class buf_writer_t;
class read_stream_t;

namespace blob {

// The width of the small size field: 1 byte for references shorter than 256 bytes, else 2.
int small_size_field_size(int maxreflen);
// Where the block ids of a big blob start in the reference.
int block_ids_offset(int maxreflen);
// Value bytes per leaf block.
int leaf_size(block_size_t block_size);
// Block-id bytes per internal block.
int internal_node_bytesize(block_size_t block_size);
// The value bytes under one top-level id of a tree of that height (levels >= 1).
int64_t stepsize(block_size_t block_size, int levels);
// The longest value a reference of that height can hold.
int64_t max_end_offset(block_size_t block_size, int levels, int maxreflen);
// The meaningful bytes of the reference.
int ref_size(block_size_t block_size, const char *ref, int maxreflen);
// Whether data_length bytes hold the whole reference.
bool ref_fits(block_size_t block_size, int data_length, const char *ref, int maxreflen);

struct ref_info_t {
  int refsize;
  int levels;
};
ref_info_t ref_info(block_size_t block_size, const char *ref, int maxreflen);

// The one leaf block that holds the whole value (a big value of one level no longer than a leaf), or NULL_BLOCK_ID
// (also for an id that names no blob block); *size_out is then the value's size. Reads only the reference's bytes.
block_id_t one_leaf_block_id(block_size_t block_size, const char *ref, int maxreflen, int64_t *size_out);

}  // namespace blob

// The locks and access objects of an exposed region; the region's pieces stay valid while it lives.
class blob_acquisition_t {
 public:
  blob_acquisition_t();
  // Readers first, then writers, then locks, each from the last one added.
  ~blob_acquisition_t();
  blob_acquisition_t(const blob_acquisition_t &) = delete;
  blob_acquisition_t &operator=(const blob_acquisition_t &) = delete;

 private:
  friend class blob_t;

  std::vector<std::unique_ptr<buf_lock_t>> locks_;
  std::vector<std::unique_ptr<buf_writer_t>> writers_;
  std::vector<std::unique_ptr<buf_reader_t>> readers_;
};

// A view of one reference slot and the blocks it points to. Every operation runs in a transaction's coroutine below
// the lock of the block that holds the slot (write-locked when the operation changes the reference).
class blob_t {
 public:
  blob_t(block_size_t block_size, char *ref, int maxreflen);

  int64_t value_size() const;
  int ref_size(block_size_t block_size) const;

  // Appends size bytes whose contents are undefined until written.
  void grow_at_end(buf_parent_t parent, int64_t size);
  // Removes the last size bytes, freeing the blocks they no longer need.
  void shrink_at_end(buf_parent_t parent, int64_t size);
  // Frees every block and leaves an empty small blob.
  void clear(buf_parent_t parent);
  // Detaches every top-level block from the parent lock, so that snapshots of the parent keep the old tree.
  void detach_children(buf_lock_t *parent);

  // Acquires [offset, offset + size) with the given access and adds one piece per touched leaf (or one piece inside
  // the reference) to buffer_group_out; acq_group_out holds the locks.
  void expose_region(buf_parent_t parent, access_t mode, int64_t offset, int64_t size, buffer_group_t *buffer_group_out,
                     blob_acquisition_t *acq_group_out);
  void expose_all(buf_parent_t parent, access_t mode, buffer_group_t *buffer_group_out,
                  blob_acquisition_t *acq_group_out);
  // Reads the whole value: hands `read` a stream of its bytes while they are held, marked as this process's own
  // (read_stream_t::holds_own_bytes). A value inside the reference takes no lock and one in a single leaf one lock
  // on the stack, so that these reads allocate nothing; a longer value is exposed as expose_all does.
  void read_all(buf_parent_t parent, const std::function<void(read_stream_t *)> &read);
  // Reads the whole value as read_all does when that would not wait for a block (a value inside the reference, or
  // in one leaf whose bytes are in memory and may be read at once); else false, with nothing read. The leaf is read
  // without a lock, so read must not wait.
  bool read_all_at_once(buf_parent_t parent, const std::function<void(read_stream_t *)> &read);

  // Writes val at offset; [offset, offset + val.size()) must lie inside the value.
  void write_from_string(const std::string &val, buf_parent_t parent, int64_t offset);

 private:
  // Whether the value is kept in the reference.
  bool is_small() const;
  int levels() const;
  // Puts a new block on top of the tree (from level 0: the first leaf, holding the inline bytes).
  void add_level(buf_parent_t parent, int levels);
  // Removes the top block when the length fits one level lower; false when it does not.
  bool remove_level(buf_parent_t parent, int *levels_ref);

  block_size_t block_size_;
  char *ref_;
  int maxreflen_;
};
