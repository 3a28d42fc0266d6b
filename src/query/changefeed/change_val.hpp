#pragma once
// The changes a subscription keeps until its reader takes them: a document with the index key it was seen under,
// and one change of a row (its server and stamp, its primary key, and the row before and after, each absent where
// there is none).

#include <stdint.h>

#include <optional>
#include <string>
#include <utility>

#include "btree/nodes/keys.hpp"
#include "core/uuid.hpp"
#include "datum/datum.hpp"

namespace ql {
namespace changefeed {

struct indexed_datum_t {
  indexed_datum_t(datum_t _val, std::optional<std::string> _btree_index_key)
      : val(std::move(_val)), btree_index_key(std::move(_btree_index_key)) {
    guarantee(val.has());
  }
  datum_t val;
  // For a change seen through a secondary index: the key of the index entry the value belongs to.
  std::optional<std::string> btree_index_key;
};

struct change_val_t {
  change_val_t(std::pair<uuid_u, uint64_t> _source_stamp, store_key_t _pkey, std::optional<indexed_datum_t> _old_val,
               std::optional<indexed_datum_t> _new_val)
      : source_stamp(std::move(_source_stamp)), pkey(std::move(_pkey)), old_val(std::move(_old_val)),
        new_val(std::move(_new_val)) {
    guarantee(old_val || new_val);
    if (old_val && new_val)
      guarantee(old_val->btree_index_key.has_value() == new_val->btree_index_key.has_value());
  }
  std::pair<uuid_u, uint64_t> source_stamp;
  store_key_t pkey;
  std::optional<indexed_datum_t> old_val;
  std::optional<indexed_datum_t> new_val;
};

}  // namespace changefeed
}  // namespace ql
