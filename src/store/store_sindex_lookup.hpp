#pragma once
// The entries of a store's secondary-index list as its reads look them up, kept from read to read: the entries not
// being deleted by name, each with its description once a read has needed it. What is kept stands for one decoding
// of the list's bytes, and a read that finds the block holding other bytes (an index created, dropped, renamed,
// further built, or made again with another function) makes it anew; a read under a snapshot that sees an older
// list does the same. Used on the store's thread only.

#include <stdint.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "btree/secondary_index.hpp"
#include "query/sindex_description.hpp"

class buf_lock_t;

class store_sindex_lookup_t {
 public:
  struct entry_t {
    secondary_index_t sindex;
    // Filled by the first read of the index that needs it.
    std::optional<sindex_description_t> description;
  };

  // The entry of this name, not being deleted, in the list behind the lock the caller holds; null when there is
  // none. Valid until the next call, so it is not kept across a wait.
  entry_t *find(buf_lock_t *sindex_block, std::string_view name);

 private:
  // The decoding the entries were taken from; none is 0.
  uint64_t decoding_id_ = 0;
  std::map<std::string, entry_t, std::less<>> entries_;
};
