// The writers of the versioned rows: each thread's loop, and the stop.

#include "e2e/versioned_writers.hpp"

#include <random>

namespace e2e {

// Runs one thread per writer, each taking random keys from its own range through their next
// versions. Connections are made on the constructing thread and moved into the writers. Each
// writer records failure only in its own slot, which is read after the joins, so the slots need no
// lock.
versioned_writers_t::versioned_writers_t(versioned_rows_t *rows, size_t writers, size_t keys_each, uint32_t seed,
                                         int count, std::chrono::milliseconds bound,
                                         const std::function<std::unique_ptr<driver_t>()> &connect)
    : rows_(rows), keys_each_(keys_each), seed_(seed), count_(count), bound_(bound), failures_(writers) {
  for (size_t w = 0; w < writers; ++w)
    threads_.emplace_back([this, w, driver = connect()]() mutable { run(w, std::move(driver)); });
}

versioned_writers_t::~versioned_writers_t() { stop(); }

void versioned_writers_t::run(size_t writer, std::unique_ptr<driver_t> driver) {
  std::mt19937 random(seed_ + static_cast<uint32_t>(writer));
  std::string answer;
  try {
    for (int i = 0; (count_ == 0 || i < count_) && !stopping_.load(); ++i) {
      // Ranges never overlap, which keeps one writer per key: writer 2 with 10 keys each and a
      // draw of 37 gets 20 + 7 = 27.
      const int64_t key = static_cast<int64_t>(writer * keys_each_ + random() % keys_each_);
      if (!rows_->write_next(driver.get(), key, bound_, &answer)) {
        failures_[writer] = "a write never acknowledged: " + answer;
        return;
      }
    }
  } catch (const client_error_t &error) {
    failures_[writer] = std::string("connection: ") + error.what();
  }
}

// Joined threads are skipped, so it can be called again; the failure returned is the
// lowest-numbered writer's, not the earliest.
std::string versioned_writers_t::wait() {
  for (std::thread &t : threads_) {
    if (t.joinable())
      t.join();
  }
  for (const std::string &failure : failures_) {
    if (!failure.empty())
      return failure;
  }
  return "";
}

std::string versioned_writers_t::stop() {
  stopping_.store(true);
  return wait();
}

}  // namespace e2e
