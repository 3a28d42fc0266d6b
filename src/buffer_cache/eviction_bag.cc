// Eviction bags: sampling a victim (adding and removing are inline).

#include "buffer_cache/eviction_bag.hpp"

#include "base/errors.hpp"
#include "base/random.hpp"
#include "buffer_cache/page.hpp"

namespace alt {

namespace {

// The candidate and the pages sampled against it, among pages without waiters, found in at most this many draws.
constexpr int EVICTION_SAMPLES = 5;
constexpr int EVICTION_DRAWS = 4 * EVICTION_SAMPLES;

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
  // A page with waiters is in use and passed over; the draws are bounded, and when every one found a page in use
  // the bag is searched in order, so that a page free to go is always found.
  page_t *victim = nullptr;
  int sampled = 0;
  for (int draw = 0; draw < EVICTION_DRAWS && sampled < EVICTION_SAMPLES; ++draw) {
    page_t *other = bag_.access_random(randsize(count));
    if (other->has_waiters())
      continue;
    ++sampled;
    // Ages modulo 2^64, so that the clock may wrap.
    if (victim == nullptr || access_clock - other->access_time() > access_clock - victim->access_time())
      victim = other;
  }
  for (size_t i = 0; victim == nullptr && i < count; ++i) {
    if (!bag_.access_random(i)->has_waiters())
      victim = bag_.access_random(i);
  }
  if (victim == nullptr)
    return nullptr;
  remove(victim, victim->estimated_memory_usage(page_cache));
  return victim;
}

}  // namespace alt
