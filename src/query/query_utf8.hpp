#pragma once
// The UTF-8 check of a client's query as it is read: every string of the query text, the term strings, the strings
// and object keys of literal values, the names of optional arguments and the global optional arguments alike, must
// be valid UTF-8 before anything is compiled from the query or sent to another server.

#include <rapidjson/document.h>

namespace ql {

// Throws bt_exc_t, a CLIENT_ERROR of error type QUERY_LOGIC with an empty back-trace, when a string or an object
// key of the parsed query is not valid UTF-8; its message is the datum layer's for the first such string in
// document order (an object's key before its value). Walks the value without recursion, so any nesting depth is
// checked in constant stack.
void check_query_utf8(const rapidjson::Value &query);

}  // namespace ql
