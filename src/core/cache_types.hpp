#pragma once
// The small vocabulary of the page cache and of everyone who takes blocks through it: durability of write
// transactions (with its byte form), the two kinds of block, the tags that pick a transaction's or a lock's form,
// and block versions.

#include <cstdint>

#include "base/archive/archive.hpp"
#include "core/concurrency/access.hpp"

enum class write_durability_t { soft = 1, hard = 2 };
// One byte; any other value is RANGE_ERROR.
ARCHIVE_RANGED_ENUM(write_durability_t, uint8_t, write_durability_t::soft, write_durability_t::hard)

// Normal blocks have ids counted up from 0; aux blocks (blob blocks) have ids counted up from 2^63.
enum class block_type_t { normal = 0, aux = 1 };

// Picks the read form of a transaction.
struct read_access_t {};
inline constexpr read_access_t read_access{};

// Picks the form of a block lock that makes a new block.
struct alt_create_t {};
inline constexpr alt_create_t alt_create{};

// A read lock may only have read children; a write lock may have both.
inline bool is_subordinate(access_t parent, access_t child) {
  return parent == access_t::write || child == access_t::read;
}

namespace alt {

// Counts the write acquisitions of a block: each one gets a version one above the one before.
typedef uint64_t block_version_t;

// Whether a write acquisition of a chosen id may make the block.
enum class page_create_t { no = 0, yes = 1 };

}  // namespace alt
