#pragma once
// Watches how much of the server sits in swap: every minute it compares this process's swap use with the previous
// reading and warns in the log, once per episode, when it grew; an hour without growth ends the episode. The
// episode is this server's memory issue while it lasts.

#include <stdint.h>

#include <functional>

#include "admin/issues/local_issues.hpp"
#include "core/concurrency/auto_drainer.hpp"
#include "core/timing.hpp"
#include "runtime/threading.hpp"

// Bytes of this process placed in swap; 0 when the system does not say.
uint64_t get_used_swap();

class memory_checker_t : public repeating_timer_callback_t, public home_thread_mixin_t {
 public:
  // On the thread that owns the checker; runs a first check soon.
  memory_checker_t();
  // The same, with another source of the swap reading.
  explicit memory_checker_t(std::function<uint64_t()> swap_probe);
  // Stops the timer, then waits for a running check.
  ~memory_checker_t() override;
  memory_checker_t(const memory_checker_t &) = delete;
  memory_checker_t &operator=(const memory_checker_t &) = delete;

  void on_ring() override;

  // One comparison of the swap reading with the previous one; what the timer's checks run.
  void check();

  memory_issue_tracker_t *get_memory_issue_tracker() { return &memory_issue_tracker_; }

 private:
  void spawn_check();

  std::function<uint64_t()> swap_probe_;
  uint64_t checks_until_reset_;
  uint64_t last_swap_usage_;
  bool print_log_message_;
  memory_issue_tracker_t memory_issue_tracker_;
  auto_drainer_t drainer_;
  repeating_timer_t timer_;
};
