// The writers that interrupt some of their writes, and the ledger of what each row may be.

#include "e2e/interrupting_writers.hpp"

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <utility>

#include "base/containers/printf_buffer.hpp"
#include "e2e/client_socket.hpp"
#include "e2e/driver.hpp"
#include "rapidjson/document.h"

namespace e2e {

namespace {

// The ids of writer k are k * id_space and up.
constexpr int64_t id_space = 1000000;
// A writer keeps about this many rows of its own.
constexpr size_t rows_per_writer = 25;
constexpr size_t max_batch = 8;
// How long a writer lets a write run before it interrupts it, at most.
constexpr int64_t max_interruption_delay_us = 30000;

std::string describe(const std::optional<test_row_t> &row) { return row.has_value() ? row->json() : "no row"; }

// The row of a JSON value (an object with the four integer fields, or null for none); false when it is neither.
bool row_of_value(const rapidjson::Value &value, std::optional<test_row_t> *row_out) {
  if (value.IsNull()) {
    row_out->reset();
    return true;
  }
  // Four members in all, and each of the four names present below, leave no room for a fifth field
  // or a repeated one.
  if (!value.IsObject() || value.MemberCount() != 4)
    return false;
  // Filled apart from the output, so that a value refused halfway leaves *row_out as it was.
  test_row_t row;
  for (const auto &[field, out] : {std::make_pair("id", &row.id), std::make_pair("v", &row.v),
                                   std::make_pair("w", &row.w), std::make_pair("s", &row.s)}) {
    // A number written as a double, such as 5.0, is refused too: the fields have to come back as
    // integers.
    if (!value.HasMember(field) || !value[field].IsInt64())
      return false;
    *out = value[field].GetInt64();
  }
  *row_out = row;
  return true;
}

// One write as a writer plans it: the term, and for each row it touches the row before and the row it makes.
struct planned_write_t {
  std::string term;
  // Keyed by id. No row before means an insert, no row after means a delete, and both present
  // means a replace or an update.
  std::map<int64_t, std::pair<std::optional<test_row_t>, std::optional<test_row_t>>> rows;
};

// Each id has a comma before it, because the list follows the table in the term's arguments: ids
// 1000003 and 1000007 give ",1000003,1000007".
std::string id_list(const std::map<int64_t, std::pair<std::optional<test_row_t>, std::optional<test_row_t>>> &rows) {
  std::string out;
  for (const auto &row : rows) out += "," + std::to_string(row.first);
  return out;
}

// Draws the next write from the writer's certain rows only. A row whose last write went unanswered
// is left alone until settle() has seen it, so the row before each planned change is known
// exactly.
planned_write_t plan_write(int writer, const std::string &table, std::mt19937 *random, row_ledger_t *ledger) {
  std::vector<test_row_t> rows = ledger->certain_rows(writer);
  std::shuffle(rows.begin(), rows.end(), *random);
  // The new sequence number makes the row differ from whatever it replaces, so no planned write
  // leaves a row unchanged, and settle_write can insist on an "unchanged" count of 0. Braces
  // evaluate left to right, which keeps the order of the draws fixed.
  const auto fresh = [&](int64_t id) {
    return test_row_t{id, static_cast<int64_t>((*random)() % 30), 2000 + static_cast<int64_t>((*random)() % 38000),
                      ledger->new_sequence()};
  };
  const size_t batch = 1 + (*random)() % max_batch;
  const unsigned draw = (*random)() % 100;
  planned_write_t plan;
  // With fewer than 12 certain rows (25 / 2) the write is an insert whatever the draw, so the
  // branches below can count on rows[0].
  if (rows.size() < rows_per_writer / 2 || draw < 35) {
    // New rows, in one batch.
    std::string docs;
    for (size_t i = 0; i < batch; ++i) {
      // new_id() also enters the id in the ledger as "no row" before anything is sent, so an
      // insert that gets no answer ends up as "no row or this row".
      const test_row_t row = fresh(ledger->new_id(writer));
      plan.rows[row.id] = {std::nullopt, row};
      docs += (docs.empty() ? "" : ",") + row.json();
    }
    plan.term = "[56,[" + table + ",[2,[" + docs + R"js(]]],{"return_changes":true}])js";
  } else if (draw < 50) {
    // One row written over, as a single document.
    const test_row_t row = fresh(rows[0].id);
    plan.rows[row.id] = {rows[0], row};
    plan.term = "[56,[" + table + "," + row.json() + R"js(],{"conflict":"replace","return_changes":true}])js";
  } else if (draw < 85 || rows.size() > 2 * rows_per_writer) {
    // Rows updated with the same new fields.
    const test_row_t fields = fresh(0);
    for (size_t i = 0; i < batch && i < rows.size(); ++i) {
      test_row_t after = fields;
      after.id = rows[i].id;
      plan.rows[after.id] = {rows[i], after};
    }
    plan.term =
        "[53,[[78,[" + table + id_list(plan.rows) + "]]," +
        strprintf(R"js({"v":%lld,"w":%lld,"s":%lld}]],{"return_changes":true}])js", static_cast<long long>(fields.v),
                  static_cast<long long>(fields.w), static_cast<long long>(fields.s));
  } else {
    // The batch may be larger than the number of rows left, so both limits apply.
    for (size_t i = 0; i < batch && i < rows.size(); ++i) plan.rows[rows[i].id] = {rows[i], std::nullopt};
    plan.term = "[54,[[78,[" + table + id_list(plan.rows) + R"js(]]],{"return_changes":true}])js";
  }
  return plan;
}

// Takes the write's answer into the ledger. A success lists every row it wrote with the row before and after, and
// counts those rows and (as errors) the others, which are as they were; anything else leaves each row as it was or
// as the write would make it.
void settle_write(const planned_write_t &plan, const std::optional<std::string> &answer, row_ledger_t *ledger,
                  std::vector<std::string> *problems) {
  rapidjson::Document doc;
  if (answer.has_value())
    doc.Parse(answer->c_str());
  const bool success = answer.has_value() && !doc.HasParseError() && doc.IsObject() && doc.HasMember("t") &&
                       doc["t"].IsInt() && doc["t"].GetInt() == 1;
  if (!success) {
    // The state before the write is already in the ledger, so adding the planned one gives the two
    // outcomes allowed. Nothing counts as acknowledged here.
    for (const auto &row : plan.rows) ledger->add_possibility(row.first, row.second.second);
    return;
  }
  const std::string context = " in the answer " + *answer + " to " + plan.term;
  if (!doc["r"].IsArray() || doc["r"].Size() != 1 || !doc["r"][0].IsObject()) {
    problems->push_back("no statistics" + context);
    return;
  }
  const rapidjson::Value &stats = doc["r"][0];
  // A missing or non-integer counter reads as -1, which no expected count equals, so it is
  // reported instead of passing for 0.
  const auto counter = [&](const char *name) -> int64_t {
    return stats.HasMember(name) && stats[name].IsInt64() ? stats[name].GetInt64() : -1;
  };
  std::set<int64_t> listed;
  int64_t inserted = 0, replaced = 0, deleted = 0;
  if (stats.HasMember("changes") && stats["changes"].IsArray()) {
    for (const rapidjson::Value &change : stats["changes"].GetArray()) {
      std::optional<test_row_t> before, after;
      if (!change.IsObject() || !change.HasMember("old_val") || !change.HasMember("new_val") ||
          !row_of_value(change["old_val"], &before) || !row_of_value(change["new_val"], &after) ||
          (!before.has_value() && !after.has_value())) {
        problems->push_back("a change that is no row change" + context);
        continue;
      }
      // A delete has no row after, so its id comes from the row before.
      const int64_t id = after.has_value() ? after->id : before->id;
      const auto planned = plan.rows.find(id);
      // Both sides of the change have to match the plan. The insert into the set comes last, so
      // only a matching change is listed, and a second change to the same row is caught.
      if (planned == plan.rows.end() || planned->second.first != before || planned->second.second != after ||
          !listed.insert(id).second) {
        problems->push_back("row " + std::to_string(id) + " changed from " + describe(before) + " to " +
                            describe(after) + context);
        continue;
      }
      (before.has_value() ? (after.has_value() ? replaced : deleted) : inserted) += 1;
      // From here the row has one possible state; for a delete that state is "no row".
      ledger->set(id, after);
    }
  }
  // Planned rows without an accepted change have to be the errors: 5 planned and 3 listed means
  // the server should report 2.
  const int64_t errors = static_cast<int64_t>(plan.rows.size() - listed.size());
  if (counter("inserted") != inserted || counter("replaced") != replaced || counter("deleted") != deleted ||
      counter("errors") != errors || counter("unchanged") != 0 || counter("skipped") != 0)
    problems->push_back("the counts differ from the changes listed" + context);
  // A row the answer leaves out stays as it was; only an interruption of the server's own may leave it out.
  if (errors > 0 && (!stats.HasMember("first_error") || !stats["first_error"].IsString() ||
                     std::string(stats["first_error"].GetString()).rfind("interrupted (", 0) != 0))
    problems->push_back("rows left out for another reason than an interruption" + context);
}

}  // namespace

std::string test_row_t::json() const {
  return strprintf(R"js({"id":%lld,"s":%lld,"v":%lld,"w":%lld})js", static_cast<long long>(id),
                   static_cast<long long>(s), static_cast<long long>(v), static_cast<long long>(w));
}

// The JSON text null gives nullopt just as unreadable text does: it parses, but holds no row.
std::optional<test_row_t> parse_test_row(const std::string &json) {
  rapidjson::Document doc;
  doc.Parse(json.c_str());
  std::optional<test_row_t> row;
  if (doc.HasParseError() || !row_of_value(doc, &row))
    return std::nullopt;
  return row;
}

// Compares the table's documents with what the ledger allows. The lock is held throughout and
// std::mutex is not recursive, so nothing called from here may be a ledger method that locks.
void row_ledger_t::settle(const std::vector<std::string> &documents, std::vector<std::string> *problems) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::map<int64_t, test_row_t> present;
  for (const std::string &text : documents) {
    const std::optional<test_row_t> row = parse_test_row(text);
    if (!row.has_value()) {
      problems->push_back("a document that is no row of the writers: " + text);
      continue;
    }
    present[row->id] = *row;
    if (rows_.count(row->id) == 0)
      problems->push_back("a row that was never written: " + text);
  }
  // Goes through the ledger's ids, not the documents, so that lost rows and deleted rows that came
  // back are found as well.
  for (auto &[id, possible] : rows_) {
    const auto found = present.find(id);
    const std::optional<test_row_t> row =
        found == present.end() ? std::nullopt : std::optional<test_row_t>(found->second);
    if (std::find(possible.begin(), possible.end(), row) == possible.end()) {
      std::string expected;
      for (const std::optional<test_row_t> &one : possible)
        expected += (expected.empty() ? "" : " or ") + describe(one);
      problems->push_back("row " + std::to_string(id) + " is " + describe(row) + ", not " + expected);
    }
    // What the table holds becomes the only possibility, even after a problem: a mismatch is
    // reported once, and rows left in doubt can be written again in the next round.
    possible = {row};
  }
}

std::vector<test_row_t> row_ledger_t::certain_rows(int writer) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<test_row_t> out;
  // Writer 1 owns ids 1000000 to 1999999; the ordered map lets the scan start at the first of them
  // and stop after the last.
  for (auto it = rows_.lower_bound(writer * id_space); it != rows_.end() && it->first < (writer + 1) * id_space; ++it) {
    if (it->second.size() == 1 && it->second[0].has_value())
      out.push_back(*it->second[0]);
  }
  return out;
}

// The counter only goes up, so a deleted row's id is not handed out again.
int64_t row_ledger_t::new_id(int writer) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t id = writer * id_space + next_ids_[writer]++;
  rows_[id] = {std::nullopt};
  return id;
}

int64_t row_ledger_t::new_sequence() {
  std::lock_guard<std::mutex> lock(mutex_);
  return next_sequence_++;
}

// Replaces all earlier possibilities. The count is of rows, not writes: an acknowledged batch of 5
// adds 5.
void row_ledger_t::set(int64_t id, const std::optional<test_row_t> &row) {
  std::lock_guard<std::mutex> lock(mutex_);
  rows_[id] = {row};
  ++acknowledged_;
}

// Keeps the earlier possibilities, and with two of them the row drops out of certain_rows().
void row_ledger_t::add_possibility(int64_t id, const std::optional<test_row_t> &row) {
  std::lock_guard<std::mutex> lock(mutex_);
  rows_[id].push_back(row);
}

size_t row_ledger_t::acknowledged() {
  std::lock_guard<std::mutex> lock(mutex_);
  return acknowledged_;
}

interrupting_writers_t::interrupting_writers_t(int port, const std::string &key, const std::string &table, int writers,
                                               uint32_t seed, row_ledger_t *ledger)
    : ledger_(ledger) {
  // The strings are captured by value because the threads outlive the constructor's arguments.
  // Each writer has its own seed, so the writers draw different sequences.
  for (int i = 0; i < writers; ++i)
    threads_.emplace_back(
        [this, i, port, key, table, s = seed + static_cast<uint32_t>(i)] { work(i, port, key, table, s); });
}

// Destroying a thread that was not joined would terminate the process.
interrupting_writers_t::~interrupting_writers_t() { stop(); }

// The flag is read between writes, so a write under way is still settled before the join returns.
// With the threads cleared, a second call does nothing, and the destructor may follow an explicit
// stop().
void interrupting_writers_t::stop() {
  stopping_ = true;
  for (std::thread &t : threads_) t.join();
  threads_.clear();
}

// Also returns true when every writer has ended, even if the count was not reached, so that a lost
// server does not cost the whole wait; false means the time ran out. The ledger's own lock is
// taken while mutex_ is held, so no code may take the two in the opposite order.
bool interrupting_writers_t::wait_for_acknowledged(size_t count, std::chrono::seconds wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(
      lock, wait, [&] { return ledger_->acknowledged() >= count || ended_ == static_cast<int>(threads_.size()); });
}

void interrupting_writers_t::work(int writer, int port, const std::string &key, const std::string &table,
                                  uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::string> problems;
  // Kept local while the writer runs and merged under the lock at its end, so the totals are
  // complete only after stop().
  size_t writes = 0, interrupted = 0;
  try {
    std::unique_ptr<driver_t> driver = std::make_unique<driver_t>(port, key);
    // The token keeps counting across reconnections, so an answer can be matched to its write.
    for (int64_t token = 1; !stopping_; ++token) {
      const planned_write_t plan = plan_write(writer, table, &random, ledger_);
      // Most writes are waited for; the others are stopped, or their connection closed, after a short while.
      enum { WAIT, STOP, CLOSE } how = random() % 10 < 6 ? WAIT : random() % 2 == 0 ? STOP : CLOSE;
      // About 60% of the writes are waited for, 20% stopped and 20% cut off by closing the
      // connection. The delay is below 30 ms and is drawn even when it goes unused.
      const auto delay = std::chrono::microseconds(random() % max_interruption_delay_us);
      ++writes;
      if (how != WAIT)
        ++interrupted;
      std::optional<std::string> answer;
      bool server_gone = false;
      try {
        driver->send(token, "[1," + plan.term + ",{}]");
        if (how != WAIT)
          std::this_thread::sleep_for(delay);
        if (how == STOP)
          driver->send(token, "[3]");
        if (how == CLOSE) {
          // The answer stays empty, so settle_write treats the rows as either written or not.
          driver.reset();
        } else {
          const response_frame_t frame = driver->next_answer();
          if (frame.token != token)
            problems.push_back("an answer to token " + std::to_string(frame.token) + " for " + plan.term);
          // Stored before the STOP's answer is read: if the connection breaks on that second read,
          // the first answer still counts.
          answer = frame.json;
          // The STOP is answered too, once the START is.
          if (how == STOP)
            driver->next_answer();
        }
      } catch (const client_error_t &) {
        // Caught here and not by the outer handler, so that the write whose answer was lost is
        // still settled before the loop ends.
        server_gone = true;
      }
      settle_write(plan, answer, ledger_, &problems);
      changed_.notify_all();
      if (server_gone)
        break;
      // Only a CLOSE leaves no driver; the next write needs a new connection.
      if (driver == nullptr)
        driver = std::make_unique<driver_t>(port, key);
    }
  } catch (const client_error_t &) {
    // The server went away; what it acknowledged before stays in the ledger.
  }
  // Reached whichever way the loop ended, so ended_ counts every writer and
  // wait_for_acknowledged() can notice when none is left.
  std::lock_guard<std::mutex> lock(mutex_);
  problems_.insert(problems_.end(), problems.begin(), problems.end());
  writes_ += writes;
  interrupted_ += interrupted;
  ++ended_;
  changed_.notify_all();
}

}  // namespace e2e
