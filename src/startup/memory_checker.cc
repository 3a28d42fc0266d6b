/*
 * Compares successive readings of the process's swap use and turns growth into a log warning and a
 * memory issue. The constructor and each timer ring spawn a coroutine that runs check() under a
 * drainer lock, so destruction can wait for it. The counter and the last reading carry an episode
 * from one check to the next.
 */
#include "startup/memory_checker.hpp"

#include <utility>

#include "base/logger.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/system_info.hpp"

namespace {

const int64_t check_period_ms = 60000;
// Quiet checks after the last growth before the episode ends.
const uint64_t checks_until_reset_after_growth = 60;

}  // namespace

uint64_t get_used_swap() {
  uint64_t bytes;
  // Processes without a swap line (and systems without /proc) report nothing in swap.
  if (os_process_swap_bytes(&bytes) != 0)
    return 0;
  return bytes;
}

memory_checker_t::memory_checker_t() : memory_checker_t(&get_used_swap) {}

memory_checker_t::memory_checker_t(std::function<uint64_t()> swap_probe)
    : swap_probe_(std::move(swap_probe)),
      checks_until_reset_(0),
      last_swap_usage_(0),
      print_log_message_(true),
      timer_(check_period_ms, this) {
  spawn_check();
}

memory_checker_t::~memory_checker_t() = default;

void memory_checker_t::on_ring() { spawn_check(); }

void memory_checker_t::spawn_check() {
  coro_t::spawn_sometime([this, lock = drainer_.lock()] { check(); });
}

void memory_checker_t::check() {
  const uint64_t new_swap_usage = swap_probe_();
  // The previous reading starts at 0, so swap already in use at startup counts as growth. After a
  // drop, a rise counts again even below the earlier peak.
  if (new_swap_usage > last_swap_usage_) {
    if (print_log_message_) {
      logWRN("Some Quillmoor data on this server has been placed into swap memory. This may impact performance.");
      print_log_message_ = false;
    }
    memory_issue_tracker_.report_error(
        "Some Quillmoor data on this server has been placed into swap memory in the past hour. This may impact "
        "performance.");
    // The decrement below makes this 59 in the same check, so the 60th quiet check in a row finds
    // 0 and ends the episode.
    checks_until_reset_ = checks_until_reset_after_growth;
  } else if (checks_until_reset_ == 0) {
    print_log_message_ = true;
    memory_issue_tracker_.report_success();
  }
  last_swap_usage_ = new_swap_usage;
  if (checks_until_reset_ != 0)
    --checks_until_reset_;
}
