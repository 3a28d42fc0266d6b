#pragma once
// What the secondary-index administration of a shard store speaks in besides the index definitions and statuses:
// the name an index takes while it is being deleted, and the refusal a reader gets for an index that is not ready.

#include <stdint.h>

#include <exception>
#include <string>

#include "btree/secondary_index.hpp"
#include "query/sindex_definition.hpp"

// The name and the deletion flag under which an index is filed in the secondary-index block.
using sindex_name_t = secondary_index_key_t;

// "_DEL_" followed by the index id, with the deletion flag set: the name of an index being deleted, so that a new
// index can take the old name at once.
sindex_name_t deleted_sindex_name(const uuid_u &id);

// A reader asked for an index that is being built or being deleted.
class sindex_not_ready_exc_t : public std::exception {
 public:
  sindex_not_ready_exc_t(const std::string &sindex_name, const secondary_index_t &sindex,
                         const std::string &table_name);
  const char *what() const noexcept override { return info_.c_str(); }

 private:
  std::string info_;
};
