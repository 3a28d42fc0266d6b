#pragma once
// A thread that keeps writing documents through a write checker, one at a time over a connection of its own, while
// the test takes servers down and brings them back; stopped, it tells how the writes went.

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "e2e/driver.hpp"
#include "e2e/replicated_table.hpp"

namespace e2e {

class background_writer_t {
 public:
  struct outcome_t {
    int64_t acknowledged = 0;
    int64_t failed = 0;
    std::string first_failure;  // the answer to the first write that was not acknowledged
    std::string error;          // why the connection broke, when it did; the writing stopped then
  };

  // Starts writing at once through the checker, which other writers may share.
  background_writer_t(write_checker_t *checker, std::unique_ptr<driver_t> driver);
  // Stops the writing if the test did not.
  ~background_writer_t();
  background_writer_t(const background_writer_t &) = delete;
  background_writer_t &operator=(const background_writer_t &) = delete;

  // The writes acknowledged so far.
  int64_t acknowledged() const { return acknowledged_.load(); }
  // Lets the write under way finish, and returns how all of them went.
  outcome_t stop();

 private:
  void run();

  write_checker_t *const checker_;
  const std::unique_ptr<driver_t> driver_;
  std::atomic<bool> stopping_{false};
  std::atomic<int64_t> acknowledged_{0};
  outcome_t outcome_;
  std::thread thread_;
};

}  // namespace e2e
