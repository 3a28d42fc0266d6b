// Progress estimates from a store's key distribution, and their byte form.

#include "query/key_distribution_progress.hpp"

#include "base/archive/varint.hpp"

// The sampled counts become running totals in place: counts of 10, 30 and 60 turn into 10, 40 and
// 100, with total_ at 100. This relies on the map being walked in key order.
distribution_progress_t::distribution_progress_t(key_distribution_reader_t *store, signal_t *interruptor)
    : key_counts_(store->read_key_distribution(max_depth, result_limit, interruptor)), total_(0) {
  for (auto &entry : key_counts_) {
    total_ += entry.second;
    entry.second = total_;
  }
}

double distribution_progress_t::estimate_progress(const store_key_t &key) const {
  // This also covers sampled keys whose counts are all zero, which would otherwise divide 0 by 0.
  if (total_ == 0) {
    return 0;
  }
  // With totals 10, 40 and 100 at keys b, f and m, the key d finds f and gives 0.4, b itself gives
  // 0.1, and z finds nothing and gives 1.
  auto it = key_counts_.lower_bound(key);
  if (it == key_counts_.end()) {
    return 1;
  }
  return static_cast<double>(it->second) / static_cast<double>(total_);
}

void serialize_distribution_progress(write_message_t *wm, const distribution_progress_t &p) {
  serialize_varint_uint64(wm, p.key_counts_.size());
  for (const auto &[key, count] : p.key_counts_) {
    serialize<cluster_version_t::CLUSTER>(wm, key);
    serialize<cluster_version_t::CLUSTER>(wm, static_cast<int64_t>(count));
  }
  serialize<cluster_version_t::CLUSTER>(wm, static_cast<int64_t>(p.total_));
}

// The target is emptied first and filled entry by entry, so after any result but SUCCESS it may
// hold some of the keys with a total of 0.
archive_result_t deserialize_distribution_progress(read_stream_t *s, distribution_progress_t *p) {
  p->key_counts_.clear();
  p->total_ = 0;
  uint64_t size;
  archive_result_t res = deserialize_varint_uint64(s, &size);
  if (res != archive_result_t::SUCCESS)
    return res;
  if (size > UINT32_MAX)
    return archive_result_t::RANGE_ERROR;
  for (uint64_t i = 0; i < size; ++i) {
    store_key_t key;
    int64_t count;
    res = deserialize<cluster_version_t::CLUSTER>(s, &key);
    if (res == archive_result_t::SUCCESS)
      res = deserialize<cluster_version_t::CLUSTER>(s, &count);
    if (res != archive_result_t::SUCCESS)
      return res;
    // The strict comparison refuses a repeated key as well as a smaller one. It also makes the end
    // the right hint for the insertion below.
    if (count < 0 || (!p->key_counts_.empty() && !(p->key_counts_.rbegin()->first < key)))
      return archive_result_t::RANGE_ERROR;
    p->key_counts_.emplace_hint(p->key_counts_.end(), key, static_cast<uint64_t>(count));
  }
  int64_t total;
  res = deserialize<cluster_version_t::CLUSTER>(s, &total);
  if (res != archive_result_t::SUCCESS)
    return res;
  if (total < 0)
    return archive_result_t::RANGE_ERROR;
  p->total_ = static_cast<uint64_t>(total);
  return archive_result_t::SUCCESS;
}
