// The statistics of one cache.

#include "buffer_cache/stats.hpp"

#include <memory>

#include "buffer_cache/evicter.hpp"
#include "buffer_cache/page_cache.hpp"

alt_cache_stats_t::alt_cache_stats_t(alt::page_cache_t *page_cache, perfmon_collection_t *parent)
    : cache_membership_(parent, &cache_collection_, "cache"),
      in_use_bytes_(page_cache),
      in_use_bytes_membership_(&cache_collection_, &in_use_bytes_, "in_use_bytes") {}

void *alt_cache_stats_t::in_memory_size_perfmon_t::begin_stats() { return new int64_t(0); }

void alt_cache_stats_t::in_memory_size_perfmon_t::visit_stats(void *context) {
  // Only the page cache's thread writes the context, so the concurrent visits of other threads touch nothing.
  if (get_thread_id() == page_cache_->home_thread())
    *static_cast<int64_t *>(context) = page_cache_->evicter().in_memory_size();
}

ql::datum_t alt_cache_stats_t::in_memory_size_perfmon_t::end_stats(void *context) {
  std::unique_ptr<int64_t> size(static_cast<int64_t *>(context));
  return ql::datum_t(static_cast<double>(*size));
}
