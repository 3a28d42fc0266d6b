/*
 * Estimates how far a walk in key order has come, from key counts that the constructor turns into
 * running totals.
 */
#include "qmo_protocol/key_distribution_progress.hpp"

distribution_progress_t::distribution_progress_t(key_distribution_reader_t *store, signal_t *interruptor)
    : key_counts_(store->read_key_distribution(max_depth, result_limit, interruptor)), total_(0) {
  // Counts of 3, 5 and 2 become 3, 8 and 10, with total_ 10.
  for (auto &entry : key_counts_) {
    total_ += entry.second;
    entry.second = total_;
  }
}

double distribution_progress_t::estimate_progress(const store_key_t &key) const {
  if (total_ == 0) {
    return 0;
  }
  // Takes the first entry at or after the key, so a key between the first two entries of that
  // example gives 8 / 10 = 0.8.
  auto it = key_counts_.lower_bound(key);
  if (it == key_counts_.end()) {
    return 1;
  }
  return static_cast<double>(it->second) / static_cast<double>(total_);
}
