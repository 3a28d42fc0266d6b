#pragma once
// JSON text of queries and wire terms, read and written without deep recursion: text is parsed in place and
// iteratively, whatever its nesting, with numbers at full precision; a parsed value is written back with enough
// stack for every nested level.

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <vector>

namespace ql {

class held_literals_t;

// Parses the text, which must end with a NUL byte (the last byte of the buffer), in place: strings of the document
// point into the buffer, which must outlive it. False when the text is not one JSON value.
bool parse_json_in_place(std::vector<char> *text, rapidjson::Document *doc);
// The same for a text that ends at its first NUL byte.
bool parse_json_in_place(char *text, rapidjson::Document *doc);
// The same, with the reader's result: its error code and offset when the text is not one JSON value.
rapidjson::ParseResult parse_json_in_place_result(char *text, rapidjson::Document *doc);
// The same as parse_json_in_place_result, for a long text: slower, but the document is built without holding any
// value twice. With a table, the text is a client query whose long arrays of bare literals go to the table instead
// (term_json_large.cc). A text whose reading would take more memory than the query memory limit of its length
// (memory_limit.hpp) stops being read there: the result's code is then kParseErrorTermination.
rapidjson::ParseResult parse_large_json_in_place(char *text, rapidjson::Document *doc, held_literals_t *held);
// Parses the text of that length (no NUL needed) the same way, its strings copied into the document's allocator.
bool parse_json_copy(const char *text, size_t length, rapidjson::Document *doc);

// Writes the value as it was read: integers as integers, other numbers in their shortest form.
void write_json_value(const rapidjson::Value &value, rapidjson::Writer<rapidjson::StringBuffer> *writer);

}  // namespace ql
