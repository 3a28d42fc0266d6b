#pragma once
// The rows of the system tables as a driver reads and writes them, for the end-to-end tests of the server tables:
// the terms of a table and of one row, the rows and single values parsed, a value found by its path, and the first
// error of a write.

#include <rapidjson/document.h>

#include <string>
#include <vector>

#include "e2e/driver.hpp"

namespace e2e {

// The system table, in the identifier format ("name" or "uuid") when one is given.
std::string system_table_term(const std::string &table, const std::string &format = "");
// Its row with the key, given as the JSON of a term ("\"<uuid>\"", "[2,[\"cluster\"]]").
std::string system_row_term(const std::string &table, const std::string &key, const std::string &format = "");

// Every row the term gives, parsed; the test is told of an answer that is not rows.
std::vector<rapidjson::Document> read_rows(driver_t *driver, const std::string &term);
// The one datum the term gives, parsed; a parse error of an answer that is not one.
rapidjson::Document read_atom(driver_t *driver, const std::string &term);

// The value under the path of member names (or array indexes) separated by '/', or null when one is missing.
const rapidjson::Value *value_at(const rapidjson::Value &value, const std::string &path);
std::string string_at(const rapidjson::Value &value, const std::string &path);
// NaN when there is no number there.
double number_at(const rapidjson::Value &value, const std::string &path);
std::string json_text(const rapidjson::Value &value);

// The row among the rows whose member at the path holds the text; null when there is none.
const rapidjson::Value *row_with(const std::vector<rapidjson::Document> &rows, const std::string &path,
                                 const std::string &text);

// The first error of the write that the term makes, or the whole answer when it is not a write's statistics; empty
// when the write succeeded.
std::string write_error(driver_t *driver, const std::string &term);

}  // namespace e2e
