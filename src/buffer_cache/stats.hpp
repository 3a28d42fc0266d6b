#pragma once
// A cache's statistics: the collection "cache" with "in_use_bytes", the evicter's in-memory size read on the
// cache's thread.

#include <stdint.h>

#include "perfmon/core.hpp"

namespace alt {
class page_cache_t;
}  // namespace alt

class alt_cache_stats_t {
 public:
  alt_cache_stats_t(alt::page_cache_t *page_cache, perfmon_collection_t *parent);
  alt_cache_stats_t(const alt_cache_stats_t &) = delete;
  alt_cache_stats_t &operator=(const alt_cache_stats_t &) = delete;

 private:
  // Reads the evicter's in-memory size when the gathering visits the page cache's thread.
  class in_memory_size_perfmon_t : public perfmon_t {
   public:
    explicit in_memory_size_perfmon_t(alt::page_cache_t *page_cache) : page_cache_(page_cache) {}
    void *begin_stats() override;
    void visit_stats(void *context) override;
    ql::datum_t end_stats(void *context) override;

   private:
    alt::page_cache_t *page_cache_;
  };

  perfmon_collection_t cache_collection_;
  perfmon_membership_t cache_membership_;
  in_memory_size_perfmon_t in_use_bytes_;
  perfmon_membership_t in_use_bytes_membership_;
};
