// The order of secondary-index keys and the default secondary index.

#include "btree/secondary_index.hpp"

bool secondary_index_key_t::operator<(const secondary_index_key_t &other) const {
  if (being_deleted != other.being_deleted)
    return being_deleted;
  // std::string compares its characters as unsigned bytes, a proper prefix first.
  return name < other.name;
}

secondary_index_t::secondary_index_t()
    : superblock(NULL_BLOCK_ID),
      pending_construction_range(key_range_t::universe()),
      being_deleted(false),
      id(generate_uuid()) {}
