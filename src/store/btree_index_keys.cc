// The secondary-index keys of one document: the index function's value encoded once, or once per element of a
// multi index's array.

#include "store/btree_index_keys.hpp"

#include "datum/error.hpp"
#include "query/env.hpp"
#include "query/func.hpp"
#include "query/val.hpp"

namespace {

// Adds the keys of one value (a whole value, or one element with its tag).
void add_keys_of_value(const ql::datum_t &value, quql_version_t version, const store_key_t &primary_key,
                       std::optional<uint64_t> tag, sindex_geo_bool_t geo, index_keys_t *keys_out,
                       cfeed_index_keys_t *cfeed_keys_out) {
  if (geo == sindex_geo_bool_t::GEO) {
    std::vector<std::string> grid_keys = compute_geo_index_keys(value, version, primary_key, tag);
    std::string smallest;
    for (const std::string &key : grid_keys) {
      keys_out->emplace_back(store_key_t(key), value);
      if (smallest.empty() || key < smallest)
        smallest = key;
    }
    if (cfeed_keys_out != nullptr && !grid_keys.empty())
      cfeed_keys_out->emplace_back(value, smallest);
    return;
  }
  try {
    const store_key_t key = value.secondary_index_key(version, primary_key, tag);
    keys_out->emplace_back(key, value);
    if (cfeed_keys_out != nullptr)
      cfeed_keys_out->emplace_back(value, key.as_string());
  } catch (const ql::base_exc_t &) {
    // Since 1.16 a value that can't be encoded is left out of the index; before, it failed the document.
    if (version < quql_version_t::v1_16)
      throw;
  }
}

}  // namespace

void compute_index_keys(const store_key_t &primary_key, const ql::datum_t &doc, const sindex_description_t &index,
                        const signal_t *interruptor, index_keys_t *keys_out, cfeed_index_keys_t *cfeed_keys_out) {
  guarantee(keys_out->empty());
  const quql_version_t version = index.latest_compatible_quql_version;
  ql::env_t env(interruptor, ql::return_empty_normal_batches_t::NO, version);
  const ql::datum_t value = index.mapping.get_func()->call(&env, doc)->as_datum();
  if (index.multi == sindex_multi_bool_t::MULTI && value.get_type() == ql::datum_t::R_ARRAY) {
    for (uint64_t i = 0; i < value.arr_size(); ++i)
      add_keys_of_value(value.get(i), version, primary_key, i, index.geo, keys_out, cfeed_keys_out);
  } else {
    add_keys_of_value(value, version, primary_key, std::nullopt, index.geo, keys_out, cfeed_keys_out);
  }
}
