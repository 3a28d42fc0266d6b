// The evicter: sorting pages into their eviction bags, counting memory and loading activity, evicting disk-backed
// pages while the cache is above its limit, and taking new limits from the balancer.

#include "buffer_cache/evicter.hpp"

#include <utility>

#include "base/errors.hpp"
#include "buffer_cache/cache_balancer.hpp"
#include "buffer_cache/page.hpp"
#include "buffer_cache/page_cache.hpp"
#include "buffer_cache/throttler.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_id.hpp"

namespace alt {

namespace {

// The access clock starts just below wrapping, so that its arithmetic is exercised from the start; read-ahead
// pages are stamped one below it.
constexpr uint64_t INITIAL_ACCESS_TIME = static_cast<uint64_t>(-101);

}  // namespace

evicter_t::evicter_t()
    : initialized_(false),
      page_cache_(nullptr),
      balancer_(nullptr),
      balancer_notify_flag_(nullptr),
      throttler_(nullptr),
      memory_limit_(0),
      bytes_loaded_counter_(0),
      access_count_counter_(0),
      access_time_counter_(INITIAL_ACCESS_TIME),
      evict_if_necessary_active_(false) {}

evicter_t::~evicter_t() {
  drainer_.drain();
  if (initialized_)
    balancer_->remove_evicter(this);
  guarantee(!evict_if_necessary_active_);
}

void evicter_t::initialize(page_cache_t *page_cache, cache_balancer_t *balancer, throttler_t *throttler) {
  guarantee(balancer != nullptr);
  initialized_ = true;
  page_cache_ = page_cache;
  balancer_ = balancer;
  throttler_ = throttler;
  memory_limit_ = balancer_->base_memory_per_cache();
  balancer_notify_flag_ = balancer_->get_notify_flag(get_thread_id());
  balancer_->add_evicter(this);
  throttler_->apply_new_memory_limit(memory_limit_, page_cache_->max_block_size());
}

void evicter_t::update_memory_limit(int64_t new_memory_limit, int64_t bytes_loaded_accounted_for,
                                    int64_t access_count_accounted_for, bool read_ahead_ok) {
  guarantee(initialized_);
  if (!read_ahead_ok)
    page_cache_->stop_read_ahead();
  bytes_loaded_counter_ -= bytes_loaded_accounted_for;
  access_count_counter_ -= access_count_accounted_for;
  memory_limit_ = new_memory_limit;
  evict_if_necessary();
  throttler_->apply_new_memory_limit(memory_limit_, page_cache_->max_block_size());
}

int64_t evicter_t::memory_limit() const {
  guarantee(initialized_);
  return memory_limit_;
}

int64_t evicter_t::get_bytes_loaded() const {
  guarantee(initialized_);
  return bytes_loaded_counter_;
}

int64_t evicter_t::access_count() const {
  guarantee(initialized_);
  return access_count_counter_;
}

uint64_t evicter_t::next_access_time() {
  guarantee(initialized_);
  return ++access_time_counter_;
}

void evicter_t::add_not_yet_loaded(page_t *page) {
  guarantee(initialized_);
  const uint32_t size = page->estimated_memory_usage(page_cache_);
  unevictable_.add(page, size);
  evict_if_necessary();
  notify_bytes_loading(size);
}

void evicter_t::add_deferred_loaded(page_t *page) {
  guarantee(initialized_);
  evicted_.add(page, page->estimated_memory_usage(page_cache_));
}

void evicter_t::finish_deferred_load(page_t *page) {
  guarantee(initialized_);
  notify_bytes_loading(page->estimated_memory_usage(page_cache_));
}

void evicter_t::reloading_page(page_t *page) {
  guarantee(initialized_);
  notify_bytes_loading(page->estimated_memory_usage(page_cache_));
}

void evicter_t::add_to_evictable_disk_backed(page_t *page) {
  guarantee(initialized_);
  const uint32_t size = page->estimated_memory_usage(page_cache_);
  evictable_disk_backed_.add(page, size);
  evict_if_necessary();
  notify_bytes_loading(size);
}

void evicter_t::add_to_evictable_unbacked(page_t *page) {
  guarantee(initialized_);
  const uint32_t size = page->estimated_memory_usage(page_cache_);
  evictable_unbacked_.add(page, size);
  evict_if_necessary();
  notify_bytes_loading(size);
}

void evicter_t::move_unevictable_to_evictable(page_t *page) {
  guarantee(initialized_);
  move_to_proper_bag(&unevictable_, page);
}

void evicter_t::move_to_proper_bag(eviction_bag_t *old_bag, page_t *page) {
  guarantee(initialized_);
  eviction_bag_t *new_bag = proper_eviction_bag(page);
  // Most often a page stays where it was (a second reader of a page in use), and the bags stay as they are.
  if (new_bag != old_bag) {
    const uint32_t size = page->estimated_memory_usage(page_cache_);
    old_bag->remove(page, size);
    new_bag->add(page, size);
  }
  evict_if_necessary();
}

void evicter_t::remove_page(page_t *page) {
  guarantee(initialized_);
  proper_eviction_bag(page)->remove(page, page->estimated_memory_usage(page_cache_));
  evict_if_necessary();
}

bool evicter_t::page_is_in_unevictable_bag(page_t *page) const {
  guarantee(initialized_);
  return unevictable_.has_page(page);
}

bool evicter_t::page_is_in_evicted_bag(page_t *page) const {
  guarantee(initialized_);
  return evicted_.has_page(page);
}

void evicter_t::evict_while_above_limit() {
  // An eviction further up the stack (the page cache dropping a page calls back here) finishes the job.
  evict_if_necessary_active_ = true;
  page_t *page;
  while (in_memory_size() > memory_limit_ &&
         (page = evictable_disk_backed_.pick_eviction_victim(access_time_counter_, page_cache_)) != nullptr) {
    // A disk-backed page counts its token's size, which is its buffer's: the size stays the same without it.
    evicted_.add(page, page->estimated_memory_usage(page_cache_));
    const block_id_t block_id = page->block_id();
    page->evict_self();
    // May destroy the page.
    page_cache_->maybe_drop_current_page(block_id);
  }
  evict_if_necessary_active_ = false;
}

void evicter_t::notify_bytes_loading(int64_t in_memory_buf_change) {
  guarantee(initialized_);
  bytes_loaded_counter_ += in_memory_buf_change;
  access_count_counter_ += 1;
  if (*balancer_notify_flag_) {
    // The balancer found this thread idle and may be asleep: wake it, once.
    *balancer_notify_flag_ = false;
    coro_t::spawn_sometime([this, keepalive = drainer_.lock()]() mutable {
      auto_drainer_t::lock_t lock = std::move(keepalive);
      on_thread_t on_balancer_thread(balancer_->home_thread());
      balancer_->note_activity();
    });
  }
}

usage_adjuster_t::usage_adjuster_t(page_cache_t *page_cache, page_t *page)
    : page_cache_(page_cache),
      page_(page),
      eviction_bag_(page_cache->evicter().proper_eviction_bag(page)),
      original_usage_(page->estimated_memory_usage(page_cache)) {}

usage_adjuster_t::~usage_adjuster_t() {
  const int64_t new_usage = page_->estimated_memory_usage(page_cache_);
  const int64_t difference = new_usage - original_usage_;
  eviction_bag_->change_size(difference);
  evicter_t &evicter = page_cache_->evicter();
  evicter.evict_if_necessary();
  evicter.notify_bytes_loading(difference);
}

}  // namespace alt
