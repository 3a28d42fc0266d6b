// The versioned rows of the changefeed tests: the writes of the next version with their retries, and the reads of
// the table's rows.

#include "e2e/versioned_rows.hpp"

#include <thread>

#include "rapidjson/document.h"

namespace e2e {

// Drives rows through numbered versions and reads them back for comparison. A write raises the
// key's started version, sends the query until its answer counts as performed, then raises the
// acknowledged version, so acknowledged never passes started for a key. The table reader and the
// map built from a list of versions give the same key-to-version shape, so the two can be compared
// directly.
const std::string versioned_table = R"js([15,[[14,["test"]],"docs"]])js";

namespace {

// The count of the answer's field, or -1 when the answer is no single write result holding it.
int64_t written_count(const rapidjson::Document &doc, const char *field) {
  if (!doc.IsObject() || !doc.HasMember("t") || !doc["t"].IsInt() || doc["t"].GetInt() != 1 || !doc.HasMember("r") ||
      !doc["r"].IsArray() || doc["r"].Size() != 1)
    return -1;
  const rapidjson::Value &result = doc["r"][0];
  if (!result.IsObject() || !result.HasMember(field) || !result[field].IsInt64())
    return -1;
  return result[field].GetInt64();
}

// A retry may find that an earlier try already took effect, so one row counted as unchanged or
// skipped also passes: 0 inserted + 0 replaced + 1 unchanged = 1. A missing field counts as -1, so
// an answer without an errors field is refused too.
bool acknowledged_write(const std::string &answer, bool deletion) {
  rapidjson::Document doc;
  doc.Parse(answer.c_str());
  if (doc.HasParseError() || written_count(doc, "errors") != 0)
    return false;
  if (deletion)
    return written_count(doc, "deleted") + written_count(doc, "skipped") == 1;
  return written_count(doc, "inserted") + written_count(doc, "replaced") + written_count(doc, "unchanged") == 1;
}

}  // namespace

versioned_rows_t::versioned_rows_t(size_t count) : started_(count), acknowledged_(count) {}

bool versioned_rows_t::write_next(driver_t *driver, int64_t key, std::chrono::milliseconds bound, std::string *answer) {
  const int64_t version = started_.at(key).load() + 1;
  // Stored before the query is sent, since a feed may show the row before the answer arrives. If
  // the bound runs out it stays raised, and the next call goes on to the following version.
  started_[key].store(version);
  const std::string id = std::to_string(key);
  const bool deletion = version_is_deletion(version);
  const std::string query = deletion ? "[54,[[16,[" + versioned_table + "," + id + "]]]]"
                                     : "[56,[" + versioned_table + R"js(,{"id":)js" + id + R"js(,"v":)js" +
                                           std::to_string(version) + R"js(}],{"conflict":"replace"}])js";
  const auto give_up = std::chrono::steady_clock::now() + bound;
  for (;;) {
    *answer = driver->run(query);
    if (acknowledged_write(*answer, deletion))
      break;
    // Checked only after a refused answer, so even a zero bound gives one try; a slow run can
    // overshoot the bound.
    if (std::chrono::steady_clock::now() > give_up)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  acknowledged_[key].store(version);
  ++acknowledged_total_;
  return true;
}

bool versioned_rows_t::write_every_key(driver_t *driver, std::chrono::milliseconds bound, std::string *answer) {
  for (size_t key = 0; key < size(); ++key) {
    if (!write_next(driver, static_cast<int64_t>(key), bound, answer))
      return false;
  }
  return true;
}

// Each key is loaded separately, so with writers running the result is no snapshot of one moment
// across the keys.
std::vector<int64_t> versioned_rows_t::started() const {
  std::vector<int64_t> out;
  for (const std::atomic<int64_t> &v : started_) out.push_back(v.load());
  return out;
}

std::vector<int64_t> versioned_rows_t::acknowledged() const {
  std::vector<int64_t> out;
  for (const std::atomic<int64_t> &v : acknowledged_) out.push_back(v.load());
  return out;
}

std::optional<std::map<int64_t, int64_t>> read_versioned_rows(driver_t *driver, std::string *answer) {
  *answer = driver->run("[41,[" + versioned_table + R"js(,"id"]])js");
  rapidjson::Document doc;
  doc.Parse(answer->c_str());
  // The rows must come as one array inside the answer's single result; any other shape counts as a
  // failed read.
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("r") || !doc["r"].IsArray() || doc["r"].Size() != 1 ||
      !doc["r"][0].IsArray())
    return std::nullopt;
  std::map<int64_t, int64_t> out;
  for (const rapidjson::Value &row : doc["r"][0].GetArray()) {
    if (!row.IsObject() || !row.HasMember("id") || !row["id"].IsInt64() || !row.HasMember("v") || !row["v"].IsInt64())
      return std::nullopt;
    out[row["id"].GetInt64()] = row["v"].GetInt64();
  }
  return out;
}

// The index in the vector is the key: versions 0, 7, 8 leave only key 2 at version 8.
std::map<int64_t, int64_t> rows_of_versions(const std::vector<int64_t> &versions) {
  std::map<int64_t, int64_t> out;
  for (size_t key = 0; key < versions.size(); ++key) {
    if (versions[key] != 0 && !version_is_deletion(versions[key]))
      out[static_cast<int64_t>(key)] = versions[key];
  }
  return out;
}

}  // namespace e2e
