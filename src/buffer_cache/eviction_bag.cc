// Eviction bags: sampling a victim (adding and removing are inline).

#include "buffer_cache/eviction_bag.hpp"

#include "base/errors.hpp"
#include "base/random.hpp"
#include "buffer_cache/page.hpp"

namespace alt {

namespace {

// The candidate and the pages sampled against it.
constexpr int EVICTION_SAMPLES = 5;

}  // namespace

eviction_bag_t::eviction_bag_t() : size_(0) {}

eviction_bag_t::~eviction_bag_t() {
  guarantee(bag_.size() == 0);
  guarantee(size_ == 0, "size was %llu", static_cast<unsigned long long>(size_));
}

page_t *eviction_bag_t::pick_eviction_victim(uint64_t access_clock, page_cache_t *page_cache) {
  const size_t count = bag_.size();
  if (count == 0)
    return nullptr;
  page_t *victim = bag_.access_random(randsize(count));
  for (int i = 1; i < EVICTION_SAMPLES; ++i) {
    page_t *other = bag_.access_random(randsize(count));
    // Ages modulo 2^64, so that the clock may wrap.
    if (access_clock - other->access_time() > access_clock - victim->access_time())
      victim = other;
  }
  remove(victim, victim->estimated_memory_usage(page_cache));
  return victim;
}

}  // namespace alt
