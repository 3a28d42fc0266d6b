#pragma once
// The index value that a secondary-index key holds whole, read back from the key's bytes, so that a range read can
// check and sort an entry without running the index function on its row.

#include <optional>

#include "btree/nodes/keys.hpp"
#include "datum/datum.hpp"
#include "datum/quql_version.hpp"

namespace ql {

// The datum the index function of the given version gave for the key, when the key gives it exactly: none for a
// key whose value may have been cut, a key with a multi index's tag, an index function older than the current key
// form, and values the encoding does not keep whole (a time, whose zone it drops; a zero, whose sign it drops).
std::optional<datum_t> secondary_key_value(const store_key_t &key, quql_version_t func_version);
// The same for a key already taken apart.
std::optional<datum_t> secondary_key_value(const secondary_key_views_t &parts, quql_version_t func_version);

}  // namespace ql
