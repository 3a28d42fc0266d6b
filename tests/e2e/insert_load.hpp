#pragma once
// Inserts with hard durability from several driver connections at once, each on a thread of its own, until the test
// stops them or their server goes away; and the check of a table's documents against the inserts that the server
// acknowledged: each one is there exactly as written, and nothing is there that was not sent.

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

// The document of the id, as the server gives it back (keys in order).
std::string load_document(int64_t id);

class insert_load_t {
 public:
  // Connections to the port, logged in with the key, insert into the table (a term) documents of new ids from
  // first_id on: one document a query, or a batch of 2 to 100, drawn from the seed.
  insert_load_t(int port, const std::string &key, const std::string &table, int connections, uint32_t seed,
                int64_t first_id);
  // Stops the threads.
  ~insert_load_t();
  insert_load_t(const insert_load_t &) = delete;
  insert_load_t &operator=(const insert_load_t &) = delete;

  // Waits until count documents are acknowledged, or every connection has ended; false when neither came in time.
  bool wait_for_acknowledged(size_t count, std::chrono::seconds wait);
  // Ends the threads once their running query is answered, or their connection fails.
  void stop();

  // After stop: the ids of the acknowledged documents.
  const std::set<int64_t> &acknowledged() const { return acknowledged_; }
  // After stop: ids below this one were sent.
  int64_t ids_below() const { return next_id_; }
  // After stop: answers that were not a success, with the query's first id; a connection that fails is no
  // failure.
  const std::vector<std::string> &failures() const { return failures_; }
  // After stop: how many queries were sent.
  size_t queries() const { return queries_; }

 private:
  void work(int port, const std::string &key, const std::string &table, uint32_t seed);
  // The ids of one query, taken from the shared counter.
  std::vector<int64_t> take_ids(size_t count);

  std::atomic<bool> stopping_{false};
  std::atomic<int64_t> next_id_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t ended_ = 0;
  std::set<int64_t> acknowledged_;
  std::vector<std::string> failures_;
  size_t queries_ = 0;
  std::vector<std::thread> threads_;
};

// Whether a failure names an insert that the cluster refused for want of a reachable primary or quorum, which
// happens while a table's replicas change: its documents count as not acknowledged.
bool is_unavailable_refusal(const std::string &failure);

struct load_check_t {
  // What is wrong: acknowledged documents missing, documents that differ from what was sent or were never sent.
  std::vector<std::string> problems;
  // Documents there that were sent but not acknowledged (their query was cut off).
  size_t unacknowledged_present = 0;
};

// Checks the table's documents (JSON texts) against the loads' acknowledged ids, for the ids from first_id to
// ids_below; documents of other ids are left alone.
load_check_t check_load(const std::vector<std::string> &documents, const std::set<int64_t> &acknowledged,
                        int64_t first_id, int64_t ids_below);

}  // namespace e2e
