#pragma once
// The conversion of a term in the query protocol's binary `Term` message, as servers of cluster versions 2 to 6
// wrote it, into the walked JSON form of current terms. Every back-trace id of the result is 0.

#include <rapidjson/document.h>

#include "query/ql2.pb.h"

namespace ql {

// False when the message is not a complete term: a term or datum without its type, a DATUM term without its value,
// a datum without the field its type needs, a pair without key or value, or JSON text that does not parse.
bool legacy_term_to_json(const Term &src, rapidjson::Value *out, rapidjson::Document::AllocatorType *allocator);

}  // namespace ql
