#pragma once
// Writers that interrupt their own writes, for the tests of rows and indexes that must agree: threads, each with a
// driver connection and ids of its own, insert, update and delete rows {id, v, w, s} in batches and one at a time,
// with every change listed in the answer; some writes they interrupt while they run, with a STOP after a short
// while or by closing the connection. The ledger says what each row may be: exactly what the last answer listed (a
// row an answer leaves out is as it was before), or, for a write whose answer never came, the row before that write
// or after it.

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

// A row as the writers write it: v and w are what the tests' index functions read (w sets how long the slow ones
// run), s differs for every write, so that a write always changes its rows.
struct test_row_t {
  int64_t id = 0;
  int64_t v = 0;
  int64_t w = 0;
  int64_t s = 0;

  bool operator==(const test_row_t &other) const {
    return id == other.id && v == other.v && w == other.w && s == other.s;
  }
  std::string json() const;
};

// The row of a document's JSON text; none when the text is not such a row.
std::optional<test_row_t> parse_test_row(const std::string &json);

// What the rows may be. Every writer touches only its own ids; the lock guards the maps.
class row_ledger_t {
 public:
  // What a row may be: each element one possibility (none: there is no row).
  typedef std::vector<std::optional<test_row_t>> possible_t;

  // Compares the table's rows (JSON texts) with what they may be and records, for each row, what it turned out to
  // be; what is wrong goes to problems.
  void settle(const std::vector<std::string> &documents, std::vector<std::string> *problems);

  // The rows the ledger is sure of, of the writer's ids.
  std::vector<test_row_t> certain_rows(int writer);
  // An id of the writer never used before.
  int64_t new_id(int writer);
  // A value of s never used before.
  int64_t new_sequence();
  // The change's outcome is known: the row is now exactly this.
  void set(int64_t id, const std::optional<test_row_t> &row);
  // The change's outcome is unknown: the row may also be this.
  void add_possibility(int64_t id, const std::optional<test_row_t> &row);
  // Acknowledged row changes so far.
  size_t acknowledged();

 private:
  std::mutex mutex_;
  std::map<int64_t, possible_t> rows_;
  std::map<int, int64_t> next_ids_;
  int64_t next_sequence_ = 1;
  size_t acknowledged_ = 0;
};

class interrupting_writers_t {
 public:
  // That many connections to the port (logged in with the key) write into the table (a term) from the seed.
  interrupting_writers_t(int port, const std::string &key, const std::string &table, int writers, uint32_t seed,
                         row_ledger_t *ledger);
  ~interrupting_writers_t();
  interrupting_writers_t(const interrupting_writers_t &) = delete;
  interrupting_writers_t &operator=(const interrupting_writers_t &) = delete;

  // Waits until the ledger counts this many acknowledged row changes, or every writer has ended; false when neither
  // came in time.
  bool wait_for_acknowledged(size_t count, std::chrono::seconds wait);
  // Ends the threads once their running write is over, or their connection fails.
  void stop();

  // After stop: answers that contradict the ledger or themselves.
  const std::vector<std::string> &problems() const { return problems_; }
  // After stop: the writes sent, and those of them interrupted by their writer.
  size_t writes() const { return writes_; }
  size_t interrupted() const { return interrupted_; }

 private:
  void work(int writer, int port, const std::string &key, const std::string &table, uint32_t seed);

  row_ledger_t *ledger_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  int ended_ = 0;
  std::vector<std::string> problems_;
  size_t writes_ = 0;
  size_t interrupted_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace e2e
