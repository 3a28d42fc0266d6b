// Reading and writing system-table rows through a driver.
#include "e2e/system_rows.hpp"

#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <limits>

namespace e2e {

// Builds the query terms for system tables, runs them through a driver and turns the answers into
// rapidjson values that tests search by path. A row term wraps the table term. read_atom and
// write_error both unpack their answer with single_result, while read_rows parses each text that
// read_all gives. value_at and row_with return pointers into the values they were given, so those
// must outlive the result.
std::string system_table_term(const std::string &table, const std::string &format) {
  return R"js([15,[[14,["quillmoor"]],")js" + table + "\"]" +
         (format.empty() ? std::string() : R"js(,{"identifier_format":")js" + format + "\"}") + "]";
}

std::string system_row_term(const std::string &table, const std::string &key, const std::string &format) {
  return "[16,[" + system_table_term(table, format) + "," + key + "]]";
}

std::vector<rapidjson::Document> read_rows(driver_t *driver, const std::string &term) {
  std::vector<rapidjson::Document> rows;
  try {
    for (const std::string &text : driver->read_all(term)) {
      rows.emplace_back();
      // A text that does not parse still adds a row, with its parse error set.
      rows.back().Parse(text.c_str());
    }
  } catch (const client_error_t &e) {
    // This fails the test without ending it, so the caller still gets a vector, possibly empty,
    // and must check its size before indexing.
    ADD_FAILURE() << e.what();
  }
  return rows;
}

namespace {

// The one result of an answer of type 1, or null.
const rapidjson::Value *single_result(const rapidjson::Document &doc) {
  // FindMember may only be called on an object, so other answers leave here.
  if (doc.HasParseError() || !doc.IsObject())
    return nullptr;
  const auto type = doc.FindMember("t");
  const auto results = doc.FindMember("r");
  if (type == doc.MemberEnd() || !type->value.IsInt() || type->value.GetInt() != 1 || results == doc.MemberEnd() ||
      !results->value.IsArray() || results->value.Size() != 1)
    return nullptr;
  return &results->value[rapidjson::SizeType(0)];
}

}  // namespace

rapidjson::Document read_atom(driver_t *driver, const std::string &term) {
  const std::string answer = driver->run(term);
  rapidjson::Document doc;
  doc.Parse(answer.c_str());
  rapidjson::Document value;
  const rapidjson::Value *result = single_result(doc);
  if (result == nullptr) {
    ADD_FAILURE() << term << " answered " << answer;
    value.Parse("");
    return value;
  }
  // The result points into doc, which dies on return, so it is copied into memory that value owns.
  value.CopyFrom(*result, value.GetAllocator());
  return value;
}

const rapidjson::Value *value_at(const rapidjson::Value &value, const std::string &path) {
  const rapidjson::Value *at = &value;
  size_t begin = 0;
  // With "a/0" the names are cut at 0 to 1 and 2 to 3; begin then becomes 4, past the size of 3,
  // and the loop ends. An empty path looks up one empty name, not the root.
  while (begin <= path.size()) {
    const size_t end = std::min(path.find('/', begin), path.size());
    const std::string name = path.substr(begin, end - begin);
    // Digits are an index only in an array; in an object they are a member name.
    if (at->IsArray() && !name.empty() && name.find_first_not_of("0123456789") == std::string::npos) {
      const size_t index = std::stoul(name);
      if (index >= at->Size())
        return nullptr;
      at = &(*at)[static_cast<rapidjson::SizeType>(index)];
    } else if (at->IsObject() && at->HasMember(name.c_str())) {
      at = &(*at)[name.c_str()];
    } else {
      return nullptr;
    }
    begin = end + 1;
  }
  return at;
}

std::string string_at(const rapidjson::Value &value, const std::string &path) {
  const rapidjson::Value *at = value_at(value, path);
  // The placeholder carries the path, so a failed comparison shows which value was missing.
  return at != nullptr && at->IsString() ? at->GetString() : "<no string at " + path + ">";
}

double number_at(const rapidjson::Value &value, const std::string &path) {
  const rapidjson::Value *at = value_at(value, path);
  return at != nullptr && at->IsNumber() ? at->GetDouble() : std::numeric_limits<double>::quiet_NaN();
}

std::string json_text(const rapidjson::Value &value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  return buffer.GetString();
}

const rapidjson::Value *row_with(const std::vector<rapidjson::Document> &rows, const std::string &path,
                                 const std::string &text) {
  for (const rapidjson::Document &row : rows) {
    const rapidjson::Value *at = value_at(row, path);
    // The first match wins, and rows without a string there are passed over.
    if (at != nullptr && at->IsString() && at->GetString() == text)
      return &row;
  }
  return nullptr;
}

std::string write_error(driver_t *driver, const std::string &term) {
  const std::string answer = driver->run(term);
  rapidjson::Document doc;
  doc.Parse(answer.c_str());
  const rapidjson::Value *stats = single_result(doc);
  if (stats == nullptr || !stats->IsObject())
    return answer;
  const auto errors = stats->FindMember("errors");
  if (errors == stats->MemberEnd() || !errors->value.IsNumber())
    return answer;
  if (errors->value.GetDouble() == 0)
    return "";
  const auto first_error = stats->FindMember("first_error");
  // Errors counted without a textual first_error give the whole answer.
  return first_error != stats->MemberEnd() && first_error->value.IsString() ? first_error->value.GetString() : answer;
}

}  // namespace e2e
