#pragma once
// Threads that take the versioned rows through their versions, each over a connection of its own and each on keys
// of its own, drawn at random from a seed, until they have written their count or are stopped.

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/driver.hpp"
#include "e2e/versioned_rows.hpp"

namespace e2e {

class versioned_writers_t {
 public:
  // Writer w writes the keys w * keys_each .. (w + 1) * keys_each - 1 of the rows, `count` versions (0: until
  // stopped), each retried up to the bound. connect makes each writer's connection.
  versioned_writers_t(versioned_rows_t *rows, size_t writers, size_t keys_each, uint32_t seed, int count,
                      std::chrono::milliseconds bound, const std::function<std::unique_ptr<driver_t>()> &connect);
  // Stops the writers if the test did not.
  ~versioned_writers_t();
  versioned_writers_t(const versioned_writers_t &) = delete;
  versioned_writers_t &operator=(const versioned_writers_t &) = delete;

  // Lets each writer finish its write under way (or its count) and waits for them; the first failure (a write never
  // acknowledged, a broken connection), empty when there was none.
  std::string stop();
  // Waits until every writer has written its count.
  std::string wait();

 private:
  void run(size_t writer, std::unique_ptr<driver_t> driver);

  versioned_rows_t *const rows_;
  const size_t keys_each_;
  const uint32_t seed_;
  const int count_;
  const std::chrono::milliseconds bound_;
  std::atomic<bool> stopping_{false};
  std::vector<std::string> failures_;
  std::vector<std::thread> threads_;
};

}  // namespace e2e
