// Reading the oldest reference of a disk-backed queue's head block.

#include "disk_queue/disk_backed_queue_block.hpp"

#include <inttypes.h>
#include <string.h>

#include <algorithm>

#include "base/errors.hpp"
#include "buffer_cache/blob.hpp"

// Checks the block's counters, then the reference, then the length of the value it leads to, since
// each read relies on the check before it. The block itself is left unchanged, so consumed_bytes
// does not advance here.
int take_oldest_reference(const queue_block_t *block, block_size_t block_size, uint64_t aux_block_count,
                          char *ref_out) {
  const int32_t capacity = static_cast<int32_t>(block_size.value() - sizeof(queue_block_t));
  const int32_t used = block->used_bytes;
  const int32_t consumed = block->consumed_bytes;
  guarantee(used > 0 && used <= capacity,
            "The head block of a disk-backed queue holds %" PRId32 " bytes of references; a block holds 1 to %" PRId32
            ".",
            used, capacity);
  guarantee(consumed >= 0 && consumed < used,
            "The head block of a disk-backed queue has %" PRId32 " of its %" PRId32
            " bytes of references consumed, yet the queue is not empty.",
            consumed, used);
  const char *stored = block->references + consumed;
  // At least 1 after the checks above: with 300 bytes used and 280 consumed it is 20, with none
  // consumed it is 251.
  const int available = std::min(used - consumed, QUEUE_MAX_REF_SIZE);
  // Must precede ref_size and the copy, which take the length from the stored bytes themselves and
  // could otherwise run past the used part.
  guarantee(blob::ref_fits(block_size, available, stored, QUEUE_MAX_REF_SIZE),
            "The oldest reference of a disk-backed queue does not fit in the %d bytes left of its block.", available);
  const int ref_size = blob::ref_size(block_size, stored, QUEUE_MAX_REF_SIZE);
  // Zeroes the tail a short reference leaves, as the blob calls below are given the full buffer.
  memset(ref_out, 0, QUEUE_MAX_REF_SIZE);
  memcpy(ref_out, stored, ref_size);

  // A value held in blocks is longer than the reference could hold inline, and has a leaf block of its own for
  // every leaf's worth of bytes.
  if (blob::ref_info(block_size, ref_out, QUEUE_MAX_REF_SIZE).levels > 0) {
    const int64_t length = blob_t(block_size, ref_out, QUEUE_MAX_REF_SIZE).value_size();
    const int64_t inline_limit = blob::max_end_offset(block_size, 0, QUEUE_MAX_REF_SIZE);
    const int64_t leaf_size = blob::leaf_size(block_size);
    // The quotient is the last leaf's zero-based index: a value of exactly two leaves gives 1 and
    // needs two aux blocks, one more byte needs three.
    guarantee(length > inline_limit && (length - 1) / leaf_size < static_cast<int64_t>(aux_block_count),
              "The oldest item of a disk-backed queue has a length of %" PRId64 " bytes, which its store's %" PRIu64
              " aux blocks cannot hold.",
              length, aux_block_count);
  }
  return ref_size;
}
