#pragma once
// The evicter of one page cache: keeps every page in the eviction bag of its category, counts the memory of the
// loaded pages against the memory limit the cache balancer gives, drops the buffers of disk-backed pages chosen by
// sampled least-recent access whenever the count is above the limit, and counts loading activity for the balancer.
// A page that holds its buffer stays in its evictable bag while it has waiters, and the choice of a victim passes
// it over: a read of a loaded page moves it between no bags.

#include <stdint.h>

#include "base/errors.hpp"
#include "buffer_cache/eviction_bag.hpp"
#include "buffer_cache/page.hpp"
#include "core/concurrency/auto_drainer.hpp"
#include "runtime/threading.hpp"

class cache_balancer_t;

namespace alt {

class page_cache_t;
class throttler_t;

class evicter_t : public home_thread_mixin_debug_only_t {
 public:
  evicter_t();
  // Every page must have been removed.
  ~evicter_t();
  evicter_t(const evicter_t &) = delete;
  evicter_t &operator=(const evicter_t &) = delete;

  // Once, on the page cache's home thread, before any other operation.
  void initialize(page_cache_t *page_cache, cache_balancer_t *balancer, throttler_t *throttler);

  // The balancer's new limit; the two amounts it has accounted for are taken off the counters.
  void update_memory_limit(int64_t new_memory_limit, int64_t bytes_loaded_accounted_for,
                           int64_t access_count_accounted_for, bool read_ahead_ok);

  int64_t memory_limit() const;
  int64_t get_bytes_loaded() const;
  int64_t access_count() const;
  // The sizes of the pages that may hold a buffer.
  int64_t in_memory_size() const {
    guarantee(initialized_);
    return unevictable_.size() + evictable_disk_backed_.size() + evictable_unbacked_.size();
  }
  // Advances the access clock and returns it.
  uint64_t next_access_time();

  // A page being loaded from disk or copied.
  void add_not_yet_loaded(page_t *page);
  // A page that reads only its block token for now.
  void add_deferred_loaded(page_t *page);
  // A deferred page's real load has begun.
  void finish_deferred_load(page_t *page);
  // An evicted page is being read again.
  void reloading_page(page_t *page);
  // A page made from a read-ahead block.
  void add_to_evictable_disk_backed(page_t *page);
  // A new page with a buffer and no on-disk copy.
  void add_to_evictable_unbacked(page_t *page);
  void move_unevictable_to_evictable(page_t *page);
  // Out of old_bag (where the page was counted before its change), into the bag of its category now.
  void move_to_proper_bag(eviction_bag_t *old_bag, page_t *page);
  // The page is about to be destroyed.
  void remove_page(page_t *page);
  // The last waiter of a page that holds its buffer has gone: the page may be evicted now.
  void page_released(page_t *) { evict_if_necessary(); }
  eviction_bag_t *proper_eviction_bag(page_t *page) {
    guarantee(initialized_);
    if (page->is_loading_now() || (page->has_waiters() && !page->has_buf())) {
      return &unevictable_;
    } else if (page->has_buf()) {
      return page->is_disk_backed() ? &evictable_disk_backed_ : &evictable_unbacked_;
    } else {
      return &evicted_;
    }
  }

  bool page_is_in_unevictable_bag(page_t *page) const;
  bool page_is_in_evicted_bag(page_t *page) const;

 private:
  friend class usage_adjuster_t;

  // Evicts while the cache is above its limit (and no eviction further up the stack is doing so).
  void evict_if_necessary() {
    guarantee(initialized_);
    if (!evict_if_necessary_active_ && in_memory_size() > memory_limit_) {
      evict_while_above_limit();
    }
  }
  void evict_while_above_limit();
  void notify_bytes_loading(int64_t in_memory_buf_change);

  bool initialized_;
  page_cache_t *page_cache_;
  cache_balancer_t *balancer_;
  bool *balancer_notify_flag_;
  throttler_t *throttler_;

  int64_t memory_limit_;
  int64_t bytes_loaded_counter_;
  int64_t access_count_counter_;
  uint64_t access_time_counter_;

  bool evict_if_necessary_active_;

  eviction_bag_t unevictable_;
  eviction_bag_t evictable_disk_backed_;
  eviction_bag_t evictable_unbacked_;
  eviction_bag_t evicted_;

  auto_drainer_t drainer_;
};

// One change of a page that may alter its size: notes the page's bag and size at construction and, at
// destruction, counts the difference in that bag, evicts if necessary and reports the bytes as loading. The page
// stays in its bag; its owner moves it afterwards when its category changed.
class usage_adjuster_t {
 public:
  usage_adjuster_t(page_cache_t *page_cache, page_t *page);
  ~usage_adjuster_t();
  usage_adjuster_t(const usage_adjuster_t &) = delete;
  usage_adjuster_t &operator=(const usage_adjuster_t &) = delete;

 private:
  page_cache_t *const page_cache_;
  page_t *const page_;
  eviction_bag_t *const eviction_bag_;
  const int64_t original_usage_;
};

}  // namespace alt
