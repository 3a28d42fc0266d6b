#pragma once
// The blocks of a disk-backed queue's chain: their layout, and taking the oldest item's blob reference out of the
// head block. A block comes back from the file, so what it says is checked before it is used.

#include <stdint.h>

#include "serializer_types/types.hpp"

// One block of the chain, at the start of its usable area.
struct queue_block_t {
  block_id_t next_block;   // NULL_BLOCK_ID (-1) for the last block
  int32_t used_bytes;      // bytes of references after the header
  int32_t consumed_bytes;  // bytes of those already popped
  char references[];
};

static_assert(sizeof(queue_block_t) == 16);

// The maximum length of an item's blob reference.
constexpr int QUEUE_MAX_REF_SIZE = 251;

// Copies the reference of the oldest item of the head block of a queue that is not empty into ref_out
// (QUEUE_MAX_REF_SIZE bytes) and returns its length. aux_block_count is the number of aux ids the queue's store
// has given blocks, the most leaf blocks the item's blob can have. A block that no push could have written, or a
// reference to a value that could not be in the store, stops the process.
int take_oldest_reference(const queue_block_t *block, block_size_t block_size, uint64_t aux_block_count, char *ref_out);
