// The inserting threads, each with its own connection and draws, and the check of what a table holds.

#include "e2e/insert_load.hpp"

#include <map>
#include <memory>
#include <random>

#include "e2e/client_socket.hpp"
#include "e2e/driver.hpp"
#include "rapidjson/document.h"

namespace e2e {

namespace {

constexpr size_t max_batch = 100;

// The whole reply to a fully successful insert of count documents. It is compared as text, so one
// error or one document reported as unchanged makes it differ.
std::string insert_answer(size_t count) {
  return R"js({"t":1,"r":[{"deleted":0,"errors":0,"inserted":)js" + std::to_string(count) +
         R"js(,"replaced":0,"skipped":0,"unchanged":0}]})js";
}

}  // namespace

// Depends on nothing but the id, so check_load can rebuild the document instead of storing it. For
// id 1, "document 1:" has 11 characters, the next one is 'a' + 12 = 'm', and so on up to 200; seq
// is 7.
std::string load_document(int64_t id) {
  std::string pad = "document " + std::to_string(id) + ":";
  while (pad.size() < 200) pad += static_cast<char>('a' + (id + static_cast<int64_t>(pad.size())) % 26);
  return R"js({"id":)js" + std::to_string(id) + R"js(,"pad":")js" + pad + R"js(","seq":)js" + std::to_string(id * 7) +
         "}";
}

insert_load_t::insert_load_t(int port, const std::string &key, const std::string &table, int connections, uint32_t seed,
                             int64_t first_id)
    : next_id_(first_id) {
  // Each thread gets the seed plus its index, so the threads draw differently but repeatably. The
  // arguments are captured by value because the threads outlive this call.
  for (int i = 0; i < connections; ++i)
    threads_.emplace_back([this, port, key, table, s = seed + static_cast<uint32_t>(i)] { work(port, key, table, s); });
}

insert_load_t::~insert_load_t() { stop(); }

// Joining first is what lets the accessors read without the lock. Clearing the list makes a second
// call harmless, as when the destructor follows an explicit stop.
void insert_load_t::stop() {
  stopping_ = true;
  for (std::thread &t : threads_) t.join();
  threads_.clear();
}

bool insert_load_t::wait_for_acknowledged(size_t count, std::chrono::seconds wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Also wakes with true when all threads have ended, so a dead server does not cost the full
  // wait; true therefore does not prove that count was reached.
  return changed_.wait_for(lock, wait, [&] { return acknowledged_.size() >= count || ended_ == threads_.size(); });
}

std::vector<int64_t> insert_load_t::take_ids(size_t count) {
  // One atomic step reserves the whole range: from 10, a count of 3 gives 10 to 12 and leaves 13.
  // No two queries share an id.
  const int64_t first = next_id_.fetch_add(static_cast<int64_t>(count));
  std::vector<int64_t> ids;
  for (size_t i = 0; i < count; ++i) ids.push_back(first + static_cast<int64_t>(i));
  return ids;
}

void insert_load_t::work(int port, const std::string &key, const std::string &table, uint32_t seed) {
  std::mt19937 random(seed);
  try {
    driver_t driver(port, key);
    while (!stopping_) {
      // Half the queries insert one document, the others a batch.
      const size_t count = random() % 2 == 0 ? 1 : 2 + random() % (max_batch - 1);
      // Taken before sending, so even a document whose query is cut off lies below ids_below().
      const std::vector<int64_t> ids = take_ids(count);
      std::string documents;
      for (int64_t id : ids) documents += (documents.empty() ? "" : ",") + load_document(id);
      const std::string what = count == 1 ? documents : "[2,[" + documents + "]]";
      {
        // Held just for the counter: keeping it during the query would make the connections take
        // turns.
        std::lock_guard<std::mutex> lock(mutex_);
        ++queries_;
      }
      const std::string answer = driver.run("[56,[" + table + "," + what + R"js(],{"durability":"hard"}])js");
      std::lock_guard<std::mutex> lock(mutex_);
      // A batch counts as a whole; after any other answer none of its ids are acknowledged.
      if (answer == insert_answer(count)) {
        acknowledged_.insert(ids.begin(), ids.end());
      } else {
        failures_.push_back("insert from " + std::to_string(ids.front()) + " answered " + answer);
      }
      changed_.notify_all();
    }
  } catch (const client_error_t &) {
    // The server went away; what it acknowledged before stays counted.
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Reached after a stop as well as after a lost connection, which wait_for_acknowledged depends
  // on.
  ++ended_;
  changed_.notify_all();
}

bool is_unavailable_refusal(const std::string &failure) {
  // Operation failed or indeterminate, with the text every refusal of a write begins with.
  const bool refused = failure.find(R"js("e":4100000,)js") != std::string::npos ||
                       failure.find(R"js("e":4200000,)js") != std::string::npos;
  // Both the code and the text must match, so another failure with the same code is not excused.
  return refused && failure.find(R"js("r":["Cannot perform write: )js") != std::string::npos;
}

load_check_t check_load(const std::vector<std::string> &documents, const std::set<int64_t> &acknowledged,
                        int64_t first_id, int64_t ids_below) {
  load_check_t check;
  std::map<int64_t, std::string> present;
  for (const std::string &text : documents) {
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("id") || !doc["id"].IsInt64()) {
      check.problems.push_back("a document without an integer id: " + text);
      continue;
    }
    const int64_t id = doc["id"].GetInt64();
    // Ids below first_id are passed over, those from ids_below on are reported: with 0 and 120, a
    // document 120 was never sent.
    if (id >= first_id && id < ids_below)
      present[id] = text;
    else if (id >= first_id)
      check.problems.push_back("a document that was never sent: " + text);
  }
  for (const auto &[id, text] : present) {
    if (text != load_document(id))
      check.problems.push_back("document " + std::to_string(id) + " is " + text);
    // Not a problem: the server may have stored the documents before the connection broke.
    if (acknowledged.count(id) == 0)
      ++check.unacknowledged_present;
  }
  for (int64_t id : acknowledged) {
    if (present.count(id) == 0)
      check.problems.push_back("acknowledged document " + std::to_string(id) + " is missing");
  }
  return check;
}

}  // namespace e2e
