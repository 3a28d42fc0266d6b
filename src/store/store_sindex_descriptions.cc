// A store's parsed secondary-index descriptions.

#include "store/store_sindex_descriptions.hpp"

#include "base/errors.hpp"
#include "store/btree_sindex_description.hpp"

sindex_description_t store_sindex_descriptions_t::get(const std::vector<char> &bytes) {
  auto it = parsed_.find(bytes);
  if (it != parsed_.end()) return it->second;
  sindex_description_t description;
  try {
    read_index_description_or_stop(bytes, &description);
  } catch (const archive_exc_t &e) {
    crash("%s", e.what());
  }
  // Cleared before the new entry goes in, so the map never holds more than 64. Callers have copies
  // of their own, which the clearing does not affect.
  if (parsed_.size() >= max_entries) parsed_.clear();
  parsed_.emplace(bytes, description);
  return description;
}
