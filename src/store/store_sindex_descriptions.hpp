#pragma once
// A store's parsed secondary-index descriptions, by their stored bytes: an index's function is compiled once and
// then shared by every read and write of the store that uses the index, instead of once per shard request. Used on
// the store's thread only; a definition that changes has other bytes, so an entry never goes stale.

#include <map>
#include <vector>

#include "query/sindex_description.hpp"

class store_sindex_descriptions_t {
 public:
  // The description stored as these bytes (a copy that shares the compiled function); an obsolete one stops the
  // server, and one that can't be read is a broken store.
  sindex_description_t get(const std::vector<char> &bytes);

 private:
  // A store has few indexes; past this many definitions (old ones of indexes renamed or dropped and made again) the
  // cache starts over.
  static constexpr size_t max_entries = 64;
  std::map<std::vector<char>, sindex_description_t> parsed_;
};
