// An index's answers compared with a full scan with its function.

#include "e2e/index_scan_check.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "e2e/driver.hpp"
#include "rapidjson/document.h"

namespace e2e {

namespace {

// Rows as (id, s), sorted.
typedef std::vector<std::pair<int64_t, int64_t>> row_versions_t;

// Accepts longer arrays too, so it serves both the scan's [id, s, value] and the index's [id, s].
// The integer tests must come before any GetInt64, which requires that type.
bool is_row_version(const rapidjson::Value &value) {
  return value.IsArray() && value.Size() >= 2 && value[0].IsInt64() && value[1].IsInt64();
}

}  // namespace

std::vector<std::string> check_index_against_scan(driver_t *driver, const std::string &table,
                                                  const test_index_t &index) {
  std::vector<std::string> problems;
  const std::string in = "index " + index.name + ": ";
  // [id, s, value] for every row, the value computed by the index's own function.
  const std::string scan =
      "[38,[" + table + R"js(,[69,[[2,[1]],[2,[[31,[[10,[1]],"id"]],[31,[[10,[1]],"s"]],)js" + index.body + "]]]]]]";
  // Ordered by value, and that order is relied on: the lookups are sent in it and their answers
  // are matched by position.
  std::map<int64_t, row_versions_t> expected;
  // Counts index entries, not rows: a multi row with the values [3,3,5] adds three, and is listed
  // twice under 3.
  size_t entries = 0;
  for (const std::string &text : driver->read_all(scan)) {
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    if (doc.HasParseError() || !is_row_version(doc) || doc.Size() != 3) {
      problems.push_back(in + "the scan gave " + text);
      continue;
    }
    const std::pair<int64_t, int64_t> row(doc[0].GetInt64(), doc[1].GetInt64());
    // Points into doc, so the pointers hold just for this turn of the loop.
    std::vector<const rapidjson::Value *> values;
    // For a multi index, each element of an array is an entry of its own; a value that is no array
    // counts as one.
    if (index.multi && doc[2].IsArray()) {
      for (const rapidjson::Value &element : doc[2].GetArray()) values.push_back(&element);
    } else {
      values.push_back(&doc[2]);
    }
    for (const rapidjson::Value *value : values) {
      if (!value->IsInt64()) {
        problems.push_back(in + "a value that is no integer in " + text);
        continue;
      }
      expected[value->GetInt64()].push_back(row);
      ++entries;
    }
  }

  // What the index finds for each of those values, in one query.
  std::string values;
  for (auto &[value, rows] : expected) {
    std::sort(rows.begin(), rows.end());
    values += (values.empty() ? "" : ",") + std::to_string(value);
  }
  // Maps the values over a get_all each and coerces every result to an array. The values 3 and 5
  // thus give one array holding two lists of [id, s], in that order.
  const std::string lookups =
      "[38,[[2,[" + values + "]],[69,[[2,[2]],[51,[[38,[[78,[" + table + R"js(,[10,[2]]],{"index":")js" + index.name +
      R"js("}],[69,[[2,[3]],[2,[[31,[[10,[3]],"id"]],[31,[[10,[3]],"s"]]]]]]]],"array"]]]]]])js";
  const std::string answer = driver->run(lookups);
  rapidjson::Document doc;
  doc.Parse(answer.c_str());
  // Each test guards the next one. Equal sizes are also what keeps the iterator below from running
  // past the end.
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("r") || !doc["r"].IsArray() || doc["r"].Size() != 1 ||
      !doc["r"][0].IsArray() || doc["r"][0].Size() != expected.size()) {
    problems.push_back(in + "the lookups answered " + answer);
    return problems;
  }
  auto looked_up = doc["r"][0].GetArray().begin();
  for (const auto &[value, rows] : expected) {
    row_versions_t found;
    for (const rapidjson::Value &row : looked_up->GetArray()) {
      if (is_row_version(row))
        found.emplace_back(row[0].GetInt64(), row[1].GetInt64());
    }
    ++looked_up;
    // Both sides are sorted, so the order within a value does not matter, but repeated rows do.
    std::sort(found.begin(), found.end());
    if (found != rows) {
      std::string listed;
      for (const auto &[id, s] : found) listed += " " + std::to_string(id) + "@" + std::to_string(s);
      std::string wanted;
      for (const auto &[id, s] : rows) wanted += " " + std::to_string(id) + "@" + std::to_string(s);
      problems.push_back(in + "value " + std::to_string(value) + " finds" + listed + " instead of" + wanted);
    }
  }

  // The lookups ask just for values the scan gave, so an entry under some other value would go
  // unnoticed there; the total over the whole range reveals it.
  const std::string count =
      driver->run("[43,[[182,[" + table + R"js(,[180,[]],[181,[]]],{"index":")js" + index.name + R"js("}]]])js");
  if (count != R"js({"t":1,"r":[)js" + std::to_string(entries) + "]}")
    problems.push_back(in + "the whole index counts " + count + " where the scan gives " + std::to_string(entries) +
                       " entries");
  return problems;
}

}  // namespace e2e
