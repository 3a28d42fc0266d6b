#pragma once
// The versioned rows of the changefeed tests: each row of test.docs goes through numbered versions, every seventh a
// deletion, each key written by one connection at a time; the versions started and acknowledged are kept per key,
// so that what a feed shows can be held against them.

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e/driver.hpp"

namespace e2e {

// Version v of a key is the row {"id": key, "v": v}, or no row when v is a multiple of seven; version 0 is the row
// that was never written.
inline bool version_is_deletion(int64_t version) { return version % 7 == 0; }

// The table test.docs as a term.
extern const std::string versioned_table;

class versioned_rows_t {
 public:
  // The keys 0 .. count - 1, all at version 0.
  explicit versioned_rows_t(size_t count);

  size_t size() const { return started_.size(); }

  // Writes the key's next version through the driver and retries it every 50 ms until the server acknowledges it
  // (an unchanged row or a skipped deletion too: an earlier try was performed) or the bound runs out. Each key must
  // be written by one caller at a time. Whether it was acknowledged; the last answer in *answer.
  bool write_next(driver_t *driver, int64_t key, std::chrono::milliseconds bound, std::string *answer);

  // Writes every key's next version in turn, while no other writer runs; whether all were acknowledged.
  bool write_every_key(driver_t *driver, std::chrono::milliseconds bound, std::string *answer);

  // Per key, the last version whose write was sent and the last one acknowledged, as of now.
  std::vector<int64_t> started() const;
  std::vector<int64_t> acknowledged() const;
  int64_t acknowledged_total() const { return acknowledged_total_.load(); }

 private:
  std::vector<std::atomic<int64_t>> started_;
  std::vector<std::atomic<int64_t>> acknowledged_;
  std::atomic<int64_t> acknowledged_total_{0};
};

// The rows of test.docs read through the driver: key to version. None when the read fails, and then the answer is
// in *answer.
std::optional<std::map<int64_t, int64_t>> read_versioned_rows(driver_t *driver, std::string *answer);
// The rows that these versions of the keys leave: key to version, deletions left out.
std::map<int64_t, int64_t> rows_of_versions(const std::vector<int64_t> &versions);

}  // namespace e2e
