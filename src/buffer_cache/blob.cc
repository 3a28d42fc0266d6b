// Blobs: the geometry of references and trees, growing and shrinking the tree of a value, and exposing regions of
// the value as buffer groups. References and trees may be read back from a file, so every block a tree names is
// checked to be one of its kind before it is used.

#include "buffer_cache/blob.hpp"

#include <inttypes.h>
#include <string.h>

#include <algorithm>

#include "base/archive/buffer_group_stream.hpp"
#include "base/archive/buffer_stream.hpp"
#include "base/errors.hpp"
#include "base/prefetch.hpp"
#include "buffer_cache/alt.hpp"
#include "core/concurrency/throttled_pmap.hpp"

namespace {

// The magic at the start of every blob block.
constexpr int MAGIC_SIZE = sizeof(block_magic_t);
constexpr block_magic_t leaf_magic = {{'l', 'a', 'r', 'l'}};
constexpr block_magic_t internal_magic = {{'l', 'a', 'r', 'i'}};

// Leaf blocks acquired at once; internal blocks are taken one at a time.
constexpr int64_t LEAF_PARALLELISM = 8;

int64_t ceil_divide(int64_t n, int64_t d) { return (n + d - 1) / d; }

int max_block_ids(int maxreflen) {
  return (maxreflen - blob::block_ids_offset(maxreflen)) / static_cast<int>(sizeof(block_id_t));
}

int internal_node_count(block_size_t block_size) {
  return blob::internal_node_bytesize(block_size) / static_cast<int>(sizeof(block_id_t));
}

int small_size(const char *ref, int maxreflen) {
  if (blob::small_size_field_size(maxreflen) == 1) {
    return static_cast<uint8_t>(ref[0]);
  }
  uint16_t n;
  memcpy(&n, ref, sizeof(n));
  return n;
}

void set_small_size(char *ref, int maxreflen, int n) {
  if (blob::small_size_field_size(maxreflen) == 1) {
    ref[0] = static_cast<char>(static_cast<uint8_t>(n));
  } else {
    const uint16_t field = static_cast<uint16_t>(n);
    memcpy(ref, &field, sizeof(field));
  }
}

bool is_small(const char *ref, int maxreflen) {
  return small_size(ref, maxreflen) <= maxreflen - blob::small_size_field_size(maxreflen);
}

int64_t big_size(const char *ref, int maxreflen) {
  int64_t n;
  memcpy(&n, ref + blob::small_size_field_size(maxreflen), sizeof(n));
  return n;
}

void set_big_size(char *ref, int maxreflen, int64_t n) {
  memcpy(ref + blob::small_size_field_size(maxreflen), &n, sizeof(n));
}

char *block_ids(char *ref, int maxreflen) { return ref + blob::block_ids_offset(maxreflen); }

// Id arrays sit at arbitrary offsets of their blocks and slots, so they are read and written bytewise.
block_id_t get_block_id(const char *ids, int64_t i) {
  block_id_t id;
  memcpy(&id, ids + i * static_cast<int64_t>(sizeof(block_id_t)), sizeof(id));
  return id;
}

// A block of the tree, named by the id array of the reference or of an internal block. Both may come from a file:
// blob blocks are always aux blocks, so any other id is refused before it is locked, read or deleted.
block_id_t child_block_id(const char *ids, int64_t i) {
  const block_id_t id = get_block_id(ids, i);
  guarantee(is_aux_block_id(id), "A blob names block %" PRIu64 " as one of its blocks, which are aux blocks.", id);
  return id;
}

// A block read as a node of the tree must carry that node's magic.
void check_node_magic(const char *data, const block_magic_t &magic, block_id_t id) {
  guarantee(memcmp(data, &magic, MAGIC_SIZE) == 0, "Block %" PRIu64 " of a blob holds no blob %s.", id,
            &magic == &leaf_magic ? "leaf" : "internal node");
}

void set_block_id(char *ids, int64_t i, block_id_t id) {
  memcpy(ids + i * static_cast<int64_t>(sizeof(block_id_t)), &id, sizeof(id));
}

// The children [lo, hi) of a node with the given step that the region [offset, offset + size) touches.
void compute_acquisition_offsets(int64_t step, int64_t offset, int64_t size, int64_t *lo_out, int64_t *hi_out) {
  *lo_out = offset / step;
  *hi_out = ceil_divide(offset + size, step);
}

// The part of the region inside child i (which covers [i * step, (i + 1) * step)), relative to the child's start.
void shrink_region(int64_t step, int64_t offset, int64_t size, int64_t i, int64_t *suboffset_out,
                   int64_t *subsize_out) {
  const int64_t child_begin = i * step;
  const int64_t child_end = child_begin + step;
  const int64_t begin = std::clamp(offset, child_begin, child_end);
  const int64_t end = std::clamp(offset + size, child_begin, child_end);
  *suboffset_out = begin - child_begin;
  *subsize_out = end - begin;
}

// The length of child i's part of a value of the given length (a region starting at 0).
int64_t child_length(int64_t step, int64_t length, int64_t i) {
  int64_t suboffset;
  int64_t subsize;
  shrink_region(step, 0, length, i, &suboffset, &subsize);
  guarantee(suboffset == 0);
  return subsize;
}

// A copy of the id array of an internal block.
std::vector<char> read_internal_ids(buf_lock_t *lock) {
  buf_reader_t reader(lock);
  const char *data = static_cast<const char *>(reader.get_data_read());
  check_node_magic(data, internal_magic, lock->block_id());
  const int bytesize = blob::internal_node_bytesize(lock->cache()->max_block_size());
  return std::vector<char>(data + MAGIC_SIZE, data + MAGIC_SIZE + bytesize);
}

enum class dimension_change_t { allocate, deallocate };

void change_dimensions(buf_parent_t parent, block_size_t block_size, int levels, char *ids, int64_t small_length,
                       int64_t large_length, dimension_change_t change);

// Growing: makes child i of a node hold its part of the larger length. A child that exists for the smaller length
// is descended above the leaf level; an existing leaf that the growth reaches is made long enough for it.
void allocate_child(buf_parent_t parent, block_size_t block_size, int levels, char *ids, int64_t i,
                    int64_t small_length, int64_t large_length) {
  const int64_t step = blob::stepsize(block_size, levels);
  const int64_t small_sub = child_length(step, small_length, i);
  const int64_t large_sub = child_length(step, large_length, i);
  if (small_sub > 0) {
    buf_lock_t lock(parent, child_block_id(ids, i), access_t::write);
    if (levels > 1) {
      const int64_t substep = blob::stepsize(block_size, levels - 1);
      if (ceil_divide(large_sub, substep) > ceil_divide(small_sub, substep)) {
        buf_writer_t writer(&lock);
        char *data = static_cast<char *>(writer.get_data_write());
        check_node_magic(data, internal_magic, lock.block_id());
        change_dimensions(buf_parent_t(&lock), block_size, levels - 1, data + MAGIC_SIZE, small_sub, large_sub,
                          dimension_change_t::allocate);
      } else {
        // No new child here: the growth stays inside the last existing one.
        std::vector<char> child_ids = read_internal_ids(&lock);
        change_dimensions(buf_parent_t(&lock), block_size, levels - 1, child_ids.data(), small_sub, large_sub,
                          dimension_change_t::allocate);
      }
    } else if (large_sub > small_sub) {
      // A whole-value write leaves the last leaf only as long as its content.
      uint32_t leaf_block_size;
      {
        buf_reader_t reader(&lock);
        reader.get_data_read(&leaf_block_size);
      }
      if (MAGIC_SIZE + large_sub > leaf_block_size) {
        buf_writer_t writer(&lock);
        writer.get_data_write();
      }
    }
  } else {
    buf_lock_t lock(parent, alt_create, block_type_t::aux);
    buf_writer_t writer(&lock);
    char *data = static_cast<char *>(writer.get_data_write());
    memcpy(data, levels == 1 ? &leaf_magic : &internal_magic, MAGIC_SIZE);
    set_block_id(ids, i, lock.block_id());
    if (levels > 1) {
      change_dimensions(buf_parent_t(&lock), block_size, levels - 1, data + MAGIC_SIZE, 0, large_sub,
                        dimension_change_t::allocate);
    }
  }
}

// Shrinking: frees what child i of a node holds beyond its part of the smaller length.
void deallocate_child(buf_parent_t parent, block_size_t block_size, int levels, const char *ids, int64_t i,
                      int64_t small_length, int64_t large_length) {
  const int64_t step = blob::stepsize(block_size, levels);
  const int64_t small_sub = child_length(step, small_length, i);
  const int64_t large_sub = child_length(step, large_length, i);
  if (small_sub > 0) {
    if (levels > 1) {
      buf_lock_t lock(parent, child_block_id(ids, i), access_t::write);
      std::vector<char> child_ids = read_internal_ids(&lock);
      change_dimensions(buf_parent_t(&lock), block_size, levels - 1, child_ids.data(), small_sub, large_sub,
                        dimension_change_t::deallocate);
    }
  } else {
    buf_lock_t lock(parent, child_block_id(ids, i), access_t::write);
    if (levels > 1) {
      std::vector<char> child_ids = read_internal_ids(&lock);
      change_dimensions(buf_parent_t(&lock), block_size, levels - 1, child_ids.data(), 0, large_sub,
                        dimension_change_t::deallocate);
    }
    lock.write_acq_signal()->wait_lazily_unordered();
    lock.mark_block_deleted();
  }
}

// Visits the children of a node (its id array, its parts small_length <= large_length of the two lengths) from the
// last one that exists for the smaller length to the last one the larger length needs.
void change_dimensions(buf_parent_t parent, block_size_t block_size, int levels, char *ids, int64_t small_length,
                       int64_t large_length, dimension_change_t change) {
  const int64_t step = blob::stepsize(block_size, levels);
  int64_t small_lo;
  int64_t small_hi;
  int64_t large_lo;
  int64_t large_hi;
  compute_acquisition_offsets(step, 0, small_length, &small_lo, &small_hi);
  compute_acquisition_offsets(step, 0, large_length, &large_lo, &large_hi);
  const int64_t first = std::max<int64_t>(small_hi - 1, 0);
  throttled_pmap(
      first, large_hi,
      [&](int64_t i) {
        if (change == dimension_change_t::allocate) {
          allocate_child(parent, block_size, levels, ids, i, small_length, large_length);
        } else {
          deallocate_child(parent, block_size, levels, ids, i, small_length, large_length);
        }
      },
      levels == 1 ? LEAF_PARALLELISM : 1);
}

// Acquires, top down, the leaves that the region [offset, offset + size) of a node touches; each goes into
// leaves at its leaf index less leaf_lo. first_leaf is the index of the node's first leaf.
void acquire_region(buf_parent_t parent, block_size_t block_size, access_t mode, int levels, const char *ids,
                    int64_t first_leaf, int64_t offset, int64_t size, int64_t leaf_lo,
                    std::vector<std::unique_ptr<buf_lock_t>> *leaves) {
  const int64_t step = blob::stepsize(block_size, levels);
  int64_t lo;
  int64_t hi;
  compute_acquisition_offsets(step, offset, size, &lo, &hi);
  if (levels == 1) {
    // The leaves are counted in only once the node above them has been read: a length read from a file may
    // claim any number of them.
    const size_t needed = static_cast<size_t>(first_leaf + hi - leaf_lo);
    if (leaves->size() < needed)
      leaves->resize(needed);
    throttled_pmap(
        lo, hi,
        [&](int64_t i) {
          (*leaves)[first_leaf + i - leaf_lo] = std::make_unique<buf_lock_t>(parent, child_block_id(ids, i), mode);
        },
        LEAF_PARALLELISM);
    return;
  }
  const int64_t leaves_per_child = step / blob::leaf_size(block_size);
  for (int64_t i = lo; i < hi; ++i) {
    int64_t suboffset;
    int64_t subsize;
    shrink_region(step, offset, size, i, &suboffset, &subsize);
    buf_lock_t lock(parent, child_block_id(ids, i), mode);
    buf_reader_t reader(&lock);
    const char *data = static_cast<const char *>(reader.get_data_read());
    check_node_magic(data, internal_magic, lock.block_id());
    acquire_region(buf_parent_t(&lock), block_size, mode, levels - 1, data + MAGIC_SIZE,
                   first_leaf + i * leaves_per_child, suboffset, subsize, leaf_lo, leaves);
  }
}

// Hands `read` a stream of the value's bytes, which this process wrote to the page cache.
void read_own_bytes(read_stream_t *stream, const std::function<void(read_stream_t *)> &read) {
  stream->set_holds_own_bytes();
  read(stream);
}

// The value of `size` bytes in the bytes of its one leaf.
void read_leaf_bytes(const void *bytes, uint32_t block_size, block_id_t block_id, int64_t size,
                     const std::function<void(read_stream_t *)> &read) {
  const char *data = static_cast<const char *>(bytes);
  guarantee(MAGIC_SIZE + size <= block_size);
  // The value is mostly copied out whole next: its lines are asked for together, not one miss after another.
  prefetch_lines(data, static_cast<size_t>(MAGIC_SIZE + size));
  check_node_magic(data, leaf_magic, block_id);
  buffer_read_stream_t stream(data + MAGIC_SIZE, static_cast<size_t>(size));
  read_own_bytes(&stream, read);
}

// The same in the one leaf that the lock holds.
void read_leaf(buf_lock_t *lock, int64_t size, const std::function<void(read_stream_t *)> &read) {
  buf_reader_t reader(lock);
  uint32_t block_size;
  const void *bytes = reader.get_data_read(&block_size);
  read_leaf_bytes(bytes, block_size, lock->block_id(), size, read);
}

}  // namespace

namespace blob {

int small_size_field_size(int maxreflen) { return maxreflen < 256 ? 1 : 2; }

int block_ids_offset(int maxreflen) { return small_size_field_size(maxreflen) + static_cast<int>(sizeof(int64_t)); }

int leaf_size(block_size_t block_size) { return static_cast<int>(block_size.value()) - MAGIC_SIZE; }

int internal_node_bytesize(block_size_t block_size) { return static_cast<int>(block_size.value()) - MAGIC_SIZE; }

int64_t stepsize(block_size_t block_size, int levels) {
  int64_t step = leaf_size(block_size);
  for (int i = 1; i < levels; ++i) {
    step *= internal_node_count(block_size);
  }
  return step;
}

int64_t max_end_offset(block_size_t block_size, int levels, int maxreflen) {
  if (levels == 0) {
    return maxreflen - small_size_field_size(maxreflen);
  }
  return max_block_ids(maxreflen) * stepsize(block_size, levels);
}

ref_info_t ref_info(block_size_t block_size, const char *ref, int maxreflen) {
  if (is_small(ref, maxreflen)) {
    return ref_info_t{small_size_field_size(maxreflen) + small_size(ref, maxreflen), 0};
  }
  int64_t count = ceil_divide(big_size(ref, maxreflen), leaf_size(block_size));
  int levels = 1;
  while (count > max_block_ids(maxreflen)) {
    count = ceil_divide(count, internal_node_count(block_size));
    ++levels;
  }
  return ref_info_t{block_ids_offset(maxreflen) + static_cast<int>(count * sizeof(block_id_t)), levels};
}

block_id_t one_leaf_block_id(block_size_t block_size, const char *ref, int maxreflen, int64_t *size_out) {
  if (is_small(ref, maxreflen))
    return NULL_BLOCK_ID;
  // A value no longer than a leaf has one id, at the top level.
  const int64_t size = big_size(ref, maxreflen);
  if (size <= 0 || size > leaf_size(block_size))
    return NULL_BLOCK_ID;
  // An id that is no aux block's is left to the general read, which refuses it.
  const block_id_t id = get_block_id(ref + block_ids_offset(maxreflen), 0);
  if (!is_aux_block_id(id))
    return NULL_BLOCK_ID;
  *size_out = size;
  return id;
}

int ref_size(block_size_t block_size, const char *ref, int maxreflen) {
  return ref_info(block_size, ref, maxreflen).refsize;
}

bool ref_fits(block_size_t block_size, int data_length, const char *ref, int maxreflen) {
  if (data_length <= 0 || data_length < small_size_field_size(maxreflen)) {
    return false;
  }
  if (!is_small(ref, maxreflen) && data_length < block_ids_offset(maxreflen)) {
    return false;
  }
  return ref_size(block_size, ref, maxreflen) <= data_length;
}

}  // namespace blob

blob_acquisition_t::blob_acquisition_t() {}

blob_acquisition_t::~blob_acquisition_t() {
  while (!readers_.empty()) {
    readers_.pop_back();
  }
  while (!writers_.empty()) {
    writers_.pop_back();
  }
  while (!locks_.empty()) {
    locks_.pop_back();
  }
}

blob_t::blob_t(block_size_t block_size, char *ref, int maxreflen)
    : block_size_(block_size), ref_(ref), maxreflen_(maxreflen) {
  guarantee(maxreflen <= blob::leaf_size(block_size));
  guarantee(maxreflen - blob::block_ids_offset(maxreflen) <= blob::internal_node_bytesize(block_size));
  guarantee(maxreflen >= blob::block_ids_offset(maxreflen) + static_cast<int>(sizeof(block_id_t)));
}

bool blob_t::is_small() const { return ::is_small(ref_, maxreflen_); }

int blob_t::levels() const { return blob::ref_info(block_size_, ref_, maxreflen_).levels; }

int64_t blob_t::value_size() const { return is_small() ? small_size(ref_, maxreflen_) : big_size(ref_, maxreflen_); }

int blob_t::ref_size(block_size_t block_size) const { return blob::ref_size(block_size, ref_, maxreflen_); }

void blob_t::add_level(buf_parent_t parent, int levels) {
  if (value_size() == 0) {
    // An empty value has no blocks: the tree is built by the allocation that follows.
    if (levels == 0) {
      set_small_size(ref_, maxreflen_, maxreflen_);
      set_big_size(ref_, maxreflen_, 0);
    }
    return;
  }
  buf_lock_t lock(parent, alt_create, block_type_t::aux);
  buf_writer_t writer(&lock);
  char *data = static_cast<char *>(writer.get_data_write());
  if (levels == 0) {
    memcpy(data, &leaf_magic, MAGIC_SIZE);
    const int length = small_size(ref_, maxreflen_);
    memcpy(data + MAGIC_SIZE, ref_ + blob::small_size_field_size(maxreflen_), length);
    set_small_size(ref_, maxreflen_, maxreflen_);
    set_big_size(ref_, maxreflen_, length);
  } else {
    memcpy(data, &internal_magic, MAGIC_SIZE);
    memcpy(data + MAGIC_SIZE, block_ids(ref_, maxreflen_), maxreflen_ - blob::block_ids_offset(maxreflen_));
  }
  set_block_id(block_ids(ref_, maxreflen_), 0, lock.block_id());
}

bool blob_t::remove_level(buf_parent_t parent, int *levels_ref) {
  const int64_t length = big_size(ref_, maxreflen_);
  if (length > blob::max_end_offset(block_size_, *levels_ref - 1, maxreflen_)) {
    return false;
  }
  buf_lock_t lock(parent, child_block_id(block_ids(ref_, maxreflen_), 0), access_t::write);
  {
    buf_reader_t reader(&lock);
    uint32_t block_size;
    const char *data = static_cast<const char *>(reader.get_data_read(&block_size));
    if (*levels_ref == 1) {
      guarantee(4 + length <= block_size);
      check_node_magic(data, leaf_magic, lock.block_id());
      memcpy(ref_ + blob::small_size_field_size(maxreflen_), data + MAGIC_SIZE, length);
      set_small_size(ref_, maxreflen_, static_cast<int>(length));
    } else {
      check_node_magic(data, internal_magic, lock.block_id());
      int64_t lo;
      int64_t hi;
      compute_acquisition_offsets(blob::stepsize(block_size_, *levels_ref - 1), 0, length, &lo, &hi);
      guarantee(lo == 0 && hi > 0);
      for (int64_t i = lo; i < hi; ++i) {
        const block_id_t child_id = get_block_id(data + MAGIC_SIZE, i);
        lock.detach_child(child_id);
        set_block_id(block_ids(ref_, maxreflen_), i, child_id);
      }
    }
  }
  lock.write_acq_signal()->wait_lazily_unordered();
  lock.mark_block_deleted();
  --*levels_ref;
  return true;
}

void blob_t::grow_at_end(buf_parent_t parent, int64_t size) {
  const int64_t old_length = value_size();
  const int64_t new_length = old_length + size;
  int levels = this->levels();
  while (new_length > blob::max_end_offset(block_size_, levels, maxreflen_)) {
    add_level(parent, levels);
    ++levels;
  }
  if (levels == 0) {
    set_small_size(ref_, maxreflen_, static_cast<int>(new_length));
  } else {
    change_dimensions(parent, block_size_, levels, block_ids(ref_, maxreflen_), old_length, new_length,
                      dimension_change_t::allocate);
    set_big_size(ref_, maxreflen_, new_length);
  }
}

void blob_t::shrink_at_end(buf_parent_t parent, int64_t size) {
  const int64_t old_length = value_size();
  // Clearing keeps one byte through the level removal, which needs a non-empty value.
  const bool clearing = size == old_length && size != 0;
  const int64_t new_length = clearing ? 1 : old_length - size;
  int levels = this->levels();
  if (new_length < old_length) {
    if (levels == 0) {
      set_small_size(ref_, maxreflen_, static_cast<int>(new_length));
    } else {
      change_dimensions(parent, block_size_, levels, block_ids(ref_, maxreflen_), new_length, old_length,
                        dimension_change_t::deallocate);
      set_big_size(ref_, maxreflen_, new_length);
    }
  }
  while (levels > 0 && remove_level(parent, &levels)) {
  }
  if (clearing) {
    set_small_size(ref_, maxreflen_, 0);
  }
}

void blob_t::clear(buf_parent_t parent) { shrink_at_end(parent, value_size()); }

void blob_t::detach_children(buf_lock_t *parent) {
  if (is_small()) {
    return;
  }
  const int count = (ref_size(block_size_) - blob::block_ids_offset(maxreflen_)) / static_cast<int>(sizeof(block_id_t));
  for (int i = 0; i < count; ++i) {
    parent->detach_child(get_block_id(block_ids(ref_, maxreflen_), i));
  }
}

void blob_t::expose_region(buf_parent_t parent, access_t mode, int64_t offset, int64_t size,
                           buffer_group_t *buffer_group_out, blob_acquisition_t *acq_group_out) {
  if (size == 0) {
    return;
  }
  guarantee(offset >= 0 && size > 0 && offset + size <= value_size());
  if (is_small()) {
    buffer_group_out->add_buffer(size, ref_ + blob::small_size_field_size(maxreflen_) + offset);
    return;
  }
  const int64_t leafsize = blob::leaf_size(block_size_);
  int64_t leaf_lo;
  int64_t leaf_hi;
  compute_acquisition_offsets(leafsize, offset, size, &leaf_lo, &leaf_hi);
  std::vector<std::unique_ptr<buf_lock_t>> leaves;
  acquire_region(parent, block_size_, mode, levels(), block_ids(ref_, maxreflen_), 0, offset, size, leaf_lo, &leaves);

  // A whole-value write makes each leaf exactly as long as its content.
  const bool whole_value = offset == 0 && size == value_size();
  for (int64_t i = leaf_lo; i < leaf_hi; ++i) {
    buf_lock_t *lock = leaves[i - leaf_lo].get();
    acq_group_out->locks_.push_back(std::move(leaves[i - leaf_lo]));
    int64_t suboffset;
    int64_t subsize;
    shrink_region(leafsize, offset, size, i, &suboffset, &subsize);
    if (mode == access_t::read) {
      acq_group_out->readers_.push_back(std::make_unique<buf_reader_t>(lock));
      uint32_t block_size;
      const char *data = static_cast<const char *>(acq_group_out->readers_.back()->get_data_read(&block_size));
      guarantee(4 + suboffset + subsize <= block_size);
      check_node_magic(data, leaf_magic, lock->block_id());
      buffer_group_out->add_buffer(subsize, const_cast<char *>(data) + MAGIC_SIZE + suboffset);
    } else {
      acq_group_out->writers_.push_back(std::make_unique<buf_writer_t>(lock));
      buf_writer_t *writer = acq_group_out->writers_.back().get();
      char *data = static_cast<char *>(whole_value ? writer->get_data_write(MAGIC_SIZE + suboffset + subsize)
                                                   : writer->get_data_write());
      buffer_group_out->add_buffer(subsize, data + MAGIC_SIZE + suboffset);
    }
  }
}

void blob_t::expose_all(buf_parent_t parent, access_t mode, buffer_group_t *buffer_group_out,
                        blob_acquisition_t *acq_group_out) {
  expose_region(parent, mode, 0, value_size(), buffer_group_out, acq_group_out);
}

void blob_t::read_all(buf_parent_t parent, const std::function<void(read_stream_t *)> &read) {
  const int64_t size = value_size();
  if (is_small()) {
    buffer_read_stream_t stream(ref_ + blob::small_size_field_size(maxreflen_), static_cast<size_t>(size));
    read_own_bytes(&stream, read);
    return;
  }
  if (size > 0 && size <= blob::leaf_size(block_size_) && levels() == 1) {
    buf_lock_t lock(parent, child_block_id(block_ids(ref_, maxreflen_), 0), access_t::read);
    read_leaf(&lock, size, read);
    return;
  }
  buffer_group_t group;
  blob_acquisition_t acquisition;
  expose_all(parent, access_t::read, &group, &acquisition);
  const const_buffer_group_t bytes = group.as_const();
  buffer_group_read_stream_t stream(&bytes);
  read_own_bytes(&stream, read);
}

bool blob_t::read_all_at_once(buf_parent_t parent, const std::function<void(read_stream_t *)> &read) {
  if (is_small()) {
    read_all(parent, read);
    return true;
  }
  int64_t size = 0;
  const block_id_t leaf_id = blob::one_leaf_block_id(block_size_, ref_, maxreflen_, &size);
  if (leaf_id == NULL_BLOCK_ID)
    return false;
  // The leaf is read without a lock: read must not wait.
  uint32_t block_size;
  const void *bytes = buf_lock_t::bytes_at_once(parent, leaf_id, &block_size);
  if (bytes == nullptr)
    return false;
  read_leaf_bytes(bytes, block_size, leaf_id, size, read);
  return true;
}

void blob_t::write_from_string(const std::string &val, buf_parent_t parent, int64_t offset) {
  buffer_group_t dest;
  blob_acquisition_t acq;
  expose_region(parent, access_t::write, offset, static_cast<int64_t>(val.size()), &dest, &acq);
  const_buffer_group_t source;
  source.add_buffer(static_cast<int64_t>(val.size()), val.data());
  buffer_group_copy_data(&dest, &source);
}
