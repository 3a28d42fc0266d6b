#pragma once
// A changefeed on the versioned rows read by a thread of its own over a connection of its own: it opens the feed,
// notes the versions acknowledged before it opened and started once its first batch came, hands every document to
// a checker, and reads on until the test stops it or the feed ends. The test's thread sends the stop itself, so
// that a reader waiting for a change that will not come is not left waiting.

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/driver.hpp"
#include "e2e/feed_checker.hpp"
#include "e2e/versioned_rows.hpp"

namespace e2e {

class feed_reader_t {
 public:
  // Starts reading the feed of the term (options "include_initial" and "include_states" read from the term's own
  // optional arguments by the caller) at once.
  feed_reader_t(std::unique_ptr<driver_t> driver, std::string feed_term, bool include_initial, bool include_states,
                const versioned_rows_t *rows);
  // Stops the feed if it is still open and waits for the thread.
  ~feed_reader_t();
  feed_reader_t(const feed_reader_t &) = delete;
  feed_reader_t &operator=(const feed_reader_t &) = delete;

  // Waits up to the bound until the first batch came; whether it came and was a feed's.
  bool wait_subscribed(std::chrono::milliseconds bound);
  // Waits until the keys are at the versions or the deadline passes, then stops the feed; whether they got there.
  // Feeds read together are given one deadline, which must come before their connections' own wait (60 s) runs out
  // for a reader still waiting for a change.
  bool finish_at(const std::vector<int64_t> &versions, std::chrono::steady_clock::time_point deadline);
  // Waits up to the bound until the feed ended by itself (an error answer or a broken connection); whether it did.
  bool wait_ended(std::chrono::milliseconds bound);

  // Once the thread is done (after finish_at or wait_ended): how the feed ended, empty when the reader stopped it;
  // the checker; what it found wrong with where the keys began.
  std::string ending() const;
  const feed_checker_t &checker() const { return checker_; }
  std::string check_beginnings() const;

 private:
  void run();
  void end(const std::string &why);
  // Asks the server to stop the feed, once; the lock must be held.
  void request_stop(std::unique_lock<std::mutex> *lock);

  const std::string term_;
  const bool include_initial_;
  const versioned_rows_t *const rows_;
  std::unique_ptr<driver_t> driver_;
  feed_checker_t checker_;
  std::vector<int64_t> acknowledged_before_open_;
  std::vector<int64_t> started_when_subscribed_;

  mutable std::mutex mutex_;  // guards the members below
  std::condition_variable changed_;
  bool subscribed_ = false;
  bool ended_ = false;
  std::string ending_;
  int64_t token_ = 0;  // the feed's query, once sent
  bool stop_requested_ = false;
  std::thread thread_;
};

}  // namespace e2e
