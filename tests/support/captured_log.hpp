#pragma once
// Collects what is logged on the test's thread while it exists, in place of the writer installed before.

#include <string>
#include <utility>
#include <vector>

#include "base/logger.hpp"

namespace test_support {

class captured_log_t : public thread_log_writer_t {
 public:
  captured_log_t() : previous_(TLS_get_thread_log_writer()) { TLS_set_thread_log_writer(this); }
  ~captured_log_t() override { TLS_set_thread_log_writer(previous_); }
  captured_log_t(const captured_log_t &) = delete;
  captured_log_t &operator=(const captured_log_t &) = delete;

  void take_log_message(log_level_t level, std::string &&text) override { lines.emplace_back(level, std::move(text)); }

  std::vector<std::pair<log_level_t, std::string>> lines;

 private:
  thread_log_writer_t *previous_;
};

}  // namespace test_support
