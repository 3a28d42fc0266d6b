// The entries of a store's secondary-index list as its reads look them up.

#include "store/store_sindex_lookup.hpp"

#include "btree/sindex_block.hpp"

store_sindex_lookup_t::entry_t *store_sindex_lookup_t::find(buf_lock_t *sindex_block, std::string_view name) {
  uint64_t decoding_id;
  const secondary_index_map_t &sindexes = read_secondary_indexes_shared(sindex_block, &decoding_id);
  if (decoding_id != decoding_id_) {
    entries_.clear();
    for (const auto &[key, sindex] : sindexes) {
      if (!key.being_deleted)
        entries_.emplace(key.name, entry_t{sindex, std::nullopt});
    }
    decoding_id_ = decoding_id;
  }
  const auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}
