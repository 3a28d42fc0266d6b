#pragma once
// The index-function blob: the stored form of an index's definition behind the prefix "$quql_index_function$", which
// index status reports as the binary "function" of every index and which index creation takes back to make the
// same index again, on this table or another.

#include <string>

#include "query/sindex_definition.hpp"
#include "query/val.hpp"

namespace ql {

// The prefix, the current serialization version, the function's version as original and latest compatible one,
// the latest version as the one checked, the function, multi and geo.
std::string index_definition_to_blob(const sindex_definition_t &definition);

// The definition the blob holds, its multi and geo flags included, its function version the blob's original one.
// A blob that does not start with the prefix, can't be read or holds an index of a release no longer supported
// is a logic error against the value it came in; a serialization version that no release wrote is an internal
// error without a back-trace.
sindex_definition_t index_definition_from_blob(const std::string &blob, const val_t &value);

}  // namespace ql
