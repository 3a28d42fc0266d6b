// The replicated table of the end-to-end tests: its creation, the parsing of its table_status row and of its
// documents, and the write checker.

#include "e2e/replicated_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <sstream>

#include "e2e/server_cluster.hpp"
#include "rapidjson/document.h"

namespace e2e {

namespace {

// Query fragments are JSON text joined by plain string concatenation. Values spliced in, such as
// counts, ids and read modes, are not escaped, so they must not contain quotes or backslashes.
const std::string test_db = R"js([14,["test"]])js";
const std::string docs = R"js([15,[[14,["test"]],"docs"]])js";

// The single result of a successful atom answer; null when the answer is anything else.
const rapidjson::Value *atom_result(const rapidjson::Document &doc) {
  // Each test guards the access after it, because rapidjson's operator[] asserts on a missing
  // member and GetInt on a wrong type; the order of the conditions therefore matters.
  if (!doc.IsObject() || !doc.HasMember("t") || !doc["t"].IsInt() || doc["t"].GetInt() != 1 || !doc.HasMember("r") ||
      !doc["r"].IsArray() || doc["r"].Size() != 1)
    return nullptr;
  // The pointer refers into doc, so the caller must keep the document alive and unchanged while
  // using it.
  return &doc["r"][0];
}

// The row of table "docs" among the rows of a system table's sequence answer; null when there is none.
const rapidjson::Value *row_of_docs(const rapidjson::Document &doc) {
  if (!doc.IsObject() || !doc.HasMember("t") || !doc["t"].IsInt() || doc["t"].GetInt() != 2 || !doc["r"].IsArray())
    return nullptr;
  // Both name and database must match, since a table called docs in another database would
  // otherwise be taken for this one.
  for (const rapidjson::Value &row : doc["r"].GetArray()) {
    if (row.IsObject() && row.HasMember("name") && row["name"] == "docs" && row.HasMember("db") && row["db"] == "test")
      return &row;
  }
  return nullptr;
}

// Leaves *out untouched when it returns false, so a caller must test the result before using the
// string.
bool string_member(const rapidjson::Value &object, const char *name, std::string *out) {
  if (!object.IsObject() || !object.HasMember(name) || !object[name].IsString())
    return false;
  *out = object[name].GetString();
  return true;
}

// The member's value, or -1 when it is missing or not an integer.
int int_member(const rapidjson::Value &object, const char *name) {
  // Since -1 can never equal a count of inserted documents or zero errors, a missing field makes
  // write_next treat the write as not acknowledged.
  return object.IsObject() && object.HasMember(name) && object[name].IsInt() ? object[name].GetInt() : -1;
}

// A missing or non-boolean member reads as false, so a wait on a readiness flag goes on instead of
// ending early.
bool bool_member(const rapidjson::Value &object, const char *name) {
  return object.IsObject() && object.HasMember(name) && object[name].IsBool() && object[name].GetBool();
}

// One malformed entry rejects the whole shard, and read_table_status then rejects the whole row.
// Empty arrays are accepted: a shard with no primary at the moment parses well and comes back with
// an empty primary_replicas.
std::optional<shard_status_t> parse_shard(const rapidjson::Value &shard) {
  if (!shard.IsObject() || !shard.HasMember("primary_replicas") || !shard["primary_replicas"].IsArray() ||
      !shard.HasMember("replicas") || !shard["replicas"].IsArray())
    return std::nullopt;
  shard_status_t out;
  for (const rapidjson::Value &primary : shard["primary_replicas"].GetArray()) {
    if (!primary.IsString())
      return std::nullopt;
    out.primary_replicas.push_back(primary.GetString());
  }
  for (const rapidjson::Value &replica : shard["replicas"].GetArray()) {
    replica_status_t status;
    if (!string_member(replica, "server", &status.server) || !string_member(replica, "state", &status.state))
      return std::nullopt;
    out.replicas.push_back(status);
  }
  return out;
}

}  // namespace

// EXPECT rather than ASSERT lets all the steps run and report even after one has failed. The
// result comes from the state of the current test, so a failure recorded before this call also
// makes it false.
bool create_replicated_table(driver_t *driver, int shards, int replicas) {
  const std::string db_answer = driver->run(R"js([57,["test"]])js");
  EXPECT_NE(std::string::npos, db_answer.find(R"js("dbs_created":1)js")) << db_answer;
  const std::string table_answer =
      driver->run("[60,[" + test_db + R"js(,"docs"],{"shards":)js" + std::to_string(shards) +
                  ",\"replicas\":" + std::to_string(replicas) + "}]");
  EXPECT_NE(std::string::npos, table_answer.find(R"js("tables_created":1)js")) << table_answer;
  // Each write must wait for a majority of the replicas and for their disks.
  EXPECT_NE(std::string::npos, table_answer.find(R"js("durability":"hard")js")) << table_answer;
  EXPECT_NE(std::string::npos, table_answer.find(R"js("write_acks":"majority")js")) << table_answer;
  // The answer is compared as exact text, so it has to report one ready table and nothing else,
  // with the fields in this order.
  const std::string wait_answer = driver->run("[177,[" + docs + "]]");
  EXPECT_EQ(R"js({"t":1,"r":[{"ready":1}]})js", wait_answer);
  return !testing::Test::HasFailure();
}

std::optional<table_status_t> read_table_status(driver_t *driver, std::string *answer) {
  *answer = driver->run(R"js([15,[[14,["quillmoor"]],"table_status"]])js");
  rapidjson::Document doc;
  // Parsing works on a copy of the text, so *answer stays intact for messages, and the status
  // below holds its own strings that outlive doc.
  doc.Parse(answer->c_str());
  if (doc.HasParseError())
    return std::nullopt;
  const rapidjson::Value *row = row_of_docs(doc);
  if (row == nullptr || !row->HasMember("raft_leader") || !row->HasMember("shards") || !(*row)["shards"].IsArray() ||
      !row->HasMember("status"))
    return std::nullopt;
  table_status_t status;
  // Null is a valid value meaning that no leader is known, and leaves raft_leader empty. Any other
  // non-string makes the row unreadable.
  if ((*row)["raft_leader"].IsString())
    status.raft_leader = (*row)["raft_leader"].GetString();
  else if (!(*row)["raft_leader"].IsNull())
    return std::nullopt;
  for (const rapidjson::Value &shard : (*row)["shards"].GetArray()) {
    std::optional<shard_status_t> parsed = parse_shard(shard);
    if (!parsed)
      return std::nullopt;
    status.shards.push_back(*parsed);
  }
  status.ready_for_writes = bool_member((*row)["status"], "ready_for_writes");
  status.all_replicas_ready = bool_member((*row)["status"], "all_replicas_ready");
  return status;
}

bool is_primary(const table_status_t &status, const std::string &server) {
  return std::any_of(status.shards.begin(), status.shards.end(), [&](const shard_status_t &shard) {
    return std::count(shard.primary_replicas.begin(), shard.primary_replicas.end(), server) != 0;
  });
}

bool served_without(const table_status_t &status, const std::string &server) {
  return status.ready_for_writes && std::all_of(status.shards.begin(), status.shards.end(), [&](const auto &shard) {
           return !shard.primary_replicas.empty() &&
                  std::count(shard.primary_replicas.begin(), shard.primary_replicas.end(), server) == 0;
         });
}

bool replicated_on(const table_status_t &status, size_t servers) {
  return !status.shards.empty() && std::all_of(status.shards.begin(), status.shards.end(), [&](const auto &shard) {
    // Both counts are needed. With servers = 3, replicas on a, b, b give only 2 distinct names and
    // fail; replicas on a, b, c, a give 3 distinct names but 4 entries and fail too. The emptiness
    // test above is there because all_of is true for an empty list.
    std::set<std::string> distinct;
    for (const replica_status_t &replica : shard.replicas) distinct.insert(replica.server);
    return distinct.size() == servers && shard.replicas.size() == servers;
  });
}

bool read_fully_replicated(driver_t *driver, size_t shards, size_t servers, std::optional<table_status_t> *status,
                           std::string *answer) {
  *status = read_table_status(driver, answer);
  return *status && (*status)->all_replicas_ready && (*status)->shards.size() == shards &&
         replicated_on(**status, servers);
}

bool create_table_on_every_server(server_cluster_t *cluster, int shards, std::chrono::milliseconds bound,
                                  std::optional<table_status_t> *status, std::string *answer) {
  const std::unique_ptr<driver_t> first = cluster->driver(0);
  const int servers = static_cast<int>(cluster->size());
  // The && starts the wait only after a successful creation; when creation fails, *status and
  // *answer are not written.
  return create_replicated_table(first.get(), shards, servers) && cluster->wait_until(bound, [&] {
    return read_fully_replicated(first.get(), shards, servers, status, answer);
  });
}

std::string describe(const table_status_t &status) {
  std::ostringstream out;
  out << "leader " << status.raft_leader.value_or("(none)") << (status.ready_for_writes ? ", writable" : "")
      << (status.all_replicas_ready ? ", all replicas ready" : "");
  for (const shard_status_t &shard : status.shards) {
    out << "; shard: primaries";
    for (const std::string &primary : shard.primary_replicas) out << " " << primary;
    out << ", replicas";
    for (const replica_status_t &replica : shard.replicas) out << " " << replica.server << "=" << replica.state;
  }
  return out.str();
}

bool wait_for_all_replicas_ready(server_cluster_t *cluster, driver_t *driver, std::chrono::milliseconds bound,
                                 std::string *why) {
  // Declared outside the lambda so that the last try survives the wait. If that try gave no
  // readable row, the raw answer is reported instead.
  std::optional<table_status_t> status;
  std::string answer;
  if (cluster->wait_until(bound, [&] {
        status = read_table_status(driver, &answer);
        return status && status->all_replicas_ready;
      }))
    return true;
  *why = status ? describe(*status) : answer;
  return false;
}

std::optional<documents_t> read_documents(driver_t *driver, const std::string &read_mode, std::string *answer) {
  *answer = driver->run("[41,[[15,[" + test_db + R"js(,"docs"],{"read_mode":")js" + read_mode + R"js("}],"id"]])js");
  rapidjson::Document doc;
  doc.Parse(answer->c_str());
  // The rows are expected as one array that is the single result of the answer, hence atom_result
  // and not a walk over a sequence.
  const rapidjson::Value *rows = doc.HasParseError() ? nullptr : atom_result(doc);
  if (rows == nullptr || !rows->IsArray())
    return std::nullopt;
  documents_t out;
  for (const rapidjson::Value &row : rows->GetArray()) {
    std::string value;
    // A row must have exactly id and v. One row of another shape fails the whole read, so a caller
    // never compares against a partial set.
    if (!row.IsObject() || row.MemberCount() != 2 || !row.HasMember("id") || !row["id"].IsInt64() ||
        !string_member(row, "v", &value))
      return std::nullopt;
    out[row["id"].GetInt64()] = value;
  }
  return out;
}

std::string differences(const documents_t &expected, const documents_t &actual) {
  std::ostringstream out;
  for (const auto &[id, value] : expected) {
    const auto found = actual.find(id);
    if (found == actual.end())
      out << "document " << id << " is missing; ";
    else if (found->second != value)
      out << "document " << id << " holds " << found->second << " for " << value << "; ";
  }
  // The first loop sees only expected ids, so this second pass is needed to find extra ones. A
  // differing value is reported once, by the first loop.
  for (const auto &[id, value] : actual) {
    if (expected.count(id) == 0)
      out << "document " << id << " = " << value << " is one too many; ";
  }
  return out.str();
}

bool wait_for_outdated_documents(server_cluster_t *cluster, driver_t *driver, const documents_t &expected,
                                 std::chrono::milliseconds bound, std::string *why) {
  std::optional<documents_t> read;
  std::string answer;
  if (cluster->wait_until(bound, [&] {
        read = read_documents(driver, "outdated", &answer);
        // Map equality covers ids and values both ways, so an extra document keeps the wait going
        // just as a missing one does.
        return read && *read == expected;
      }))
    return true;
  *why = read ? differences(expected, *read).substr(0, 2000) : answer.substr(0, 1000);
  return false;
}

write_checker_t::write_checker_t(uint64_t seed, size_t padding) : filler_(padding, '.'), random_(seed) {}

// A batch is acknowledged as a whole or not at all. With count = 3 and an answer of 2 inserted and
// 1 error, none of the three enters acknowledged_, though all stay in attempted_.
bool write_checker_t::write_next(driver_t *driver, std::string *answer, int count) {
  documents_t batch;
  std::string objects;
  std::unique_lock<std::mutex> lock(mutex_);
  for (int i = 0; i < count; ++i) {
    // The id and its random number are drawn under the same lock, so the n-th id gets the n-th
    // number of the seed, whichever thread asks.
    const int64_t id = next_id_++;
    const std::string value = std::to_string(random_()) + filler_;
    batch[id] = value;
    objects += (i == 0 ? "" : ",") + (R"js({"id":)js" + std::to_string(id) + R"js(,"v":")js" + value + "\"}");
  }
  // Recorded before the query is sent, so that a write whose answer is lost or is an error is
  // still known if it turns up in a later read. The lock is then released so that other threads
  // can write while this one waits for the server.
  attempted_.insert(batch.begin(), batch.end());
  lock.unlock();
  // A single document goes as a bare object; several are wrapped, so count = 2 from a new checker
  // sends [2,[{"id":0,...},{"id":1,...}]].
  const std::string documents = count == 1 ? objects : "[2,[" + objects + "]]";
  *answer = driver->run("[56,[" + docs + "," + documents + R"js(],{"durability":"hard"}])js");
  rapidjson::Document doc;
  doc.Parse(answer->c_str());
  const rapidjson::Value *result = doc.HasParseError() ? nullptr : atom_result(doc);
  const bool acknowledged =
      result != nullptr && int_member(*result, "inserted") == count && int_member(*result, "errors") == 0;
  if (acknowledged) {
    // Taken again for the shared map only; the unique_lock releases it on return.
    lock.lock();
    acknowledged_.insert(batch.begin(), batch.end());
  }
  return acknowledged;
}

std::string write_checker_t::check(const documents_t &read) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::ostringstream out;
  // Acknowledged writes must be present with their value. An attempted write without
  // acknowledgement may be present or absent, so its absence is not reported.
  for (const auto &[id, value] : acknowledged_) {
    const auto found = read.find(id);
    if (found == read.end())
      out << "acknowledged document " << id << " is missing; ";
    else if (found->second != value)
      out << "acknowledged document " << id << " holds " << found->second << " for " << value << "; ";
  }
  // Compared with attempted_ and not acknowledged_, so an unacknowledged write that was performed
  // passes. An acknowledged id holding a wrong value is reported by both loops.
  for (const auto &[id, value] : read) {
    const auto tried = attempted_.find(id);
    if (tried == attempted_.end() || tried->second != value)
      out << "document " << id << " = " << value << " was never written; ";
  }
  return out.str();
}

}  // namespace e2e
