#pragma once
// Block images whose contents say which block and which version they are: the id and the version, then bytes
// derived from both, so that a block read shows whether it got a whole image of the block and which one.

#include <stdint.h>

#include <optional>

#include "serializer/buf_ptr.hpp"
#include "serializer_types/types.hpp"

namespace serializer_test {

// An image of the id's block at the version, of the stored size (at least 24: the header, the id and the version).
// The header's block id is left zero: writing the block through a store sets it.
buf_ptr_t make_block(block_id_t id, uint64_t version, uint32_t ser_size);

// The version of a block read when it is a whole image of the id of the stored size, its header naming the id;
// otherwise nothing.
std::optional<uint64_t> block_version(const buf_ptr_t &buf, block_id_t id, uint32_t ser_size);

// Whether the bytes of the buffer past its stored size, to the end of its allocation, are all zero.
bool tail_is_zero(const buf_ptr_t &buf);

}  // namespace serializer_test
