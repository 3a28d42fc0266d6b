#pragma once
// The secondary-index keys of one document for one index: the index function's value, cut into one key per
// element for a multi index, or into grid cells for a geospatial index. Each key is the value's secondary encoding
// (at most 111 bytes of it), the row's primary key, for a multi index the element's position, and two offset bytes.

#include <string>
#include <utility>
#include <vector>

#include "btree/nodes/keys.hpp"
#include "datum/datum.hpp"
#include "store/btree_sindex_description.hpp"

class signal_t;

// Index key and index value of one entry.
typedef std::vector<std::pair<store_key_t, ql::datum_t>> index_keys_t;
// Index value and secondary key text of one entry, as changefeeds see it.
typedef std::vector<std::pair<ql::datum_t, std::string>> cfeed_index_keys_t;

// keys_out must be empty; cfeed_keys_out may be null. The index function runs with the interruptor, so a runaway
// function stops when the write that asked for its keys is interrupted (interrupted_exc_t); its query errors
// propagate as ql::base_exc_t.
void compute_index_keys(const store_key_t &primary_key, const ql::datum_t &doc, const sindex_description_t &index,
                        const signal_t *interruptor, index_keys_t *keys_out, cfeed_index_keys_t *cfeed_keys_out);

// The keys of a geometry value; none for a value that is not a geometry.
std::vector<std::string> compute_geo_index_keys(const ql::datum_t &key, quql_version_t version,
                                                const store_key_t &primary_key, std::optional<uint64_t> tag_num);
