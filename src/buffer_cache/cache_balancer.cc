// The fixed-budget balancer and the server's balancer: collecting the evicters' loading counts on their threads,
// dividing the total cache size by them, handing out the new limits, and sleeping while no cache loads anything.

#include "buffer_cache/cache_balancer.hpp"

#include <algorithm>
#include <limits>

#include "base/errors.hpp"
#include "base/time.hpp"
#include "buffer_cache/evicter.hpp"
#include "core/concurrency/pmap.hpp"
#include "runtime/thread_id.hpp"
#include "runtime/thread_pool.hpp"

namespace {

// A pass rebalances at most this often (microseconds), unless many loads came in since the last one.
constexpr int64_t REBALANCE_INTERVAL_US = 500000;
constexpr int64_t REBALANCE_ACCESS_COUNT_THRESHOLD = 100;
// Read-ahead stays on until the caches together have loaded this share of the total cache size.
constexpr double READ_AHEAD_RATIO = 0.9;

// Only the awake state lets a pass begin. A pass moves from awake to the middle state and ends
// either awake again or asleep.
constexpr int ACTIVITY_AWAKE = 0;
constexpr int ACTIVITY_PASS_MAY_SLEEP = 1;
constexpr int ACTIVITY_ASLEEP = 2;

}  // namespace

dummy_cache_balancer_t::dummy_cache_balancer_t(int64_t budget) : budget_(budget), never_set_flag_(false) {}

int64_t dummy_cache_balancer_t::base_memory_per_cache() const { return budget_; }

bool dummy_cache_balancer_t::read_ahead_ok_at_start() const { return false; }

// One flag can serve every thread because it starts false and nothing here writes it, so
// note_activity has no work to do.
bool *dummy_cache_balancer_t::get_notify_flag(int) { return &never_set_flag_; }

void dummy_cache_balancer_t::note_activity() {}

// Nothing is tracked because the budget is const: there is never a new limit to hand out.
void dummy_cache_balancer_t::add_evicter(alt::evicter_t *) {}

void dummy_cache_balancer_t::remove_evicter(alt::evicter_t *) {}

// No initial call is requested, so the first pass comes from the timer. With last_rebalance_time_
// at 0 that pass is not held back by the minimum interval.
alt_cache_balancer_t::alt_cache_balancer_t(const watchable_t<uint64_t> &total_cache_size)
    : total_cache_size_watchable_(total_cache_size.clone()),
      rebalance_timer_(std::make_unique<repeating_timer_t>(REBALANCE_PERIOD_MS, this)),
      activity_state_(ACTIVITY_AWAKE),
      last_rebalance_time_(0),
      read_ahead_ok_(true),
      read_ahead_bytes_loaded_(0),
      evicters_by_thread_(get_thread_count()),
      pump_([this](const signal_t *) { rebalance(); }, 1),
      total_cache_size_subscription_([this]() { on_total_cache_size_change(); }, total_cache_size_watchable_.get(),
                                     initial_call_t::NO) {}

// The subscription goes first so that a size change can no longer notify the pump. The timer goes
// last because a pass that ends awake and finds no timer creates a new one.
alt_cache_balancer_t::~alt_cache_balancer_t() {
  total_cache_size_subscription_.reset(nullptr);
  pump_.drain();
  rebalance_timer_.reset();
}

// A new evicter starts with no memory here and gets a share from the next pass that reaches
// compute_new_sizes.
int64_t alt_cache_balancer_t::base_memory_per_cache() const { return 0; }

bool alt_cache_balancer_t::read_ahead_ok_at_start() const { return true; }

bool *alt_cache_balancer_t::get_notify_flag(int thread) {
  guarantee(thread == get_thread_id());
  // The pointer stays valid for the balancer's lifetime, since the vector gets its full size in
  // the constructor and is not resized.
  return &evicters_by_thread_[thread].idle_flag;
}

void alt_cache_balancer_t::note_activity() {
  switch (activity_state_) {
    case ACTIVITY_AWAKE:
      break;
    case ACTIVITY_PASS_MAY_SLEEP:
      // The running pass reads the state again at its end, so this change keeps it from going to
      // sleep over a load it did not count.
      activity_state_ = ACTIVITY_AWAKE;
      break;
    case ACTIVITY_ASLEEP:
      activity_state_ = ACTIVITY_AWAKE;
      rebalance_timer_ = std::make_unique<repeating_timer_t>(REBALANCE_PERIOD_MS, this);
      break;
    default:
      unreachable();
  }
}

void alt_cache_balancer_t::add_evicter(alt::evicter_t *evicter) {
  auto res = evicters_by_thread_[get_thread_id()].evicters.insert(evicter);
  guarantee(res.second);
}

void alt_cache_balancer_t::remove_evicter(alt::evicter_t *evicter) {
  size_t res = evicters_by_thread_[get_thread_id()].evicters.erase(evicter);
  guarantee(res == 1);
}

// The pass runs in the pump rather than in the timer callback, since it switches threads and waits
// for them.
void alt_cache_balancer_t::on_ring() { pump_.notify(); }

void alt_cache_balancer_t::on_total_cache_size_change() {
  // The zero lifts the minimum interval for the next pass. Waking must come before the notify,
  // because rebalance returns at once while asleep.
  last_rebalance_time_ = 0;
  note_activity();
  pump_.notify();
}

void alt_cache_balancer_t::compute_new_sizes(int64_t total_cache_size,
                                             std::vector<std::vector<cache_data_t>> *caches_by_thread) {
  int64_t cache_count = 0;
  int64_t bytes_loaded = 0;
  for (const std::vector<cache_data_t> &caches : *caches_by_thread) {
    for (const cache_data_t &cache : caches) {
      ++cache_count;
      bytes_loaded += std::max<int64_t>(cache.bytes_loaded, 0);
    }
  }
  if (cache_count == 0)
    return;

  // Each cache keeps its limit, gains what it loaded and gives up its proportional part of all the loading.
  int64_t assigned = 0;
  for (std::vector<cache_data_t> &caches : *caches_by_thread) {
    for (cache_data_t &cache : caches) {
      if (total_cache_size == 0) {
        cache.new_size = 0;
      } else {
        // With a total of 1000, limits 600 and 400, and 100 bytes loaded by the first cache alone,
        // they give up 60 and 40 and end at 640 and 360. The total is nonzero in this branch, so
        // the division is defined.
        const double given_up = (static_cast<double>(cache.old_size) / static_cast<double>(total_cache_size)) *
                                static_cast<double>(bytes_loaded);
        cache.new_size = cache.old_size + std::max<int64_t>(cache.bytes_loaded, 0) - static_cast<int64_t>(given_up);
        if (cache.new_size < 0)
          cache.new_size = 0;
      }
      assigned += cache.new_size;
    }
  }

  // Spread what is left over (or taken too much) evenly, in visiting order, until the limits add up.
  int64_t left = total_cache_size - assigned;
  while (left != 0) {
    int64_t share = left / cache_count;
    // Integer division gives 0 once fewer bytes than caches are left; a step of one byte keeps the
    // loop moving. For example, 100 bytes over three new caches give 33 each, then the last byte
    // makes the first 34.
    if (share == 0)
      share = left > 0 ? 1 : -1;
    for (std::vector<cache_data_t> &caches : *caches_by_thread) {
      for (cache_data_t &cache : caches) {
        if (left == 0)
          break;
        // A cache that cannot give its full share gives all it has, and the rest stays in left for
        // the others. With left at -10 and limits 2 and 20, the share is -5: the first drops to 0,
        // the second to 15, and -3 goes to the next round.
        if (cache.new_size + share < 0) {
          left += cache.new_size;
          cache.new_size = 0;
        } else {
          cache.new_size += share;
          left -= share;
        }
      }
      if (left == 0)
        break;
    }
  }
}

bool alt_cache_balancer_t::collect_stats_from_thread(int thread, std::vector<cache_data_t> *data) {
  bool idle = true;
  for (alt::evicter_t *evicter : evicters_by_thread_[thread].evicters) {
    cache_data_t cache;
    cache.evicter = evicter;
    cache.new_size = 0;
    cache.old_size = evicter->memory_limit();
    cache.bytes_loaded = evicter->get_bytes_loaded();
    cache.access_count = evicter->access_count();
    if (cache.access_count != 0)
      idle = false;
    data->push_back(cache);
  }
  // Set on the evicters' own thread, so they can watch it without locking. A thread without
  // evicters counts as idle.
  evicters_by_thread_[thread].idle_flag = idle;
  return idle;
}

void alt_cache_balancer_t::apply_rebalance_to_thread(int thread, const std::vector<cache_data_t> &data,
                                                     bool read_ahead_ok) {
  for (const cache_data_t &cache : data) {
    // An evicter that went away since its counts were taken is skipped.
    if (evicters_by_thread_[thread].evicters.count(cache.evicter) == 0)
      continue;
    cache.evicter->update_memory_limit(cache.new_size, cache.bytes_loaded, cache.access_count, read_ahead_ok);
  }
}

void alt_cache_balancer_t::rebalance() {
  if (activity_state_ != ACTIVITY_AWAKE)
    return;

  watchable_t<uint64_t> *total_cache_size_watchable = total_cache_size_watchable_.get();
  // Keeps the cast to a signed type below from turning a huge size negative.
  guarantee(total_cache_size_watchable->get() <= static_cast<uint64_t>(std::numeric_limits<intptr_t>::max()));
  const int64_t total_cache_size = static_cast<int64_t>(total_cache_size_watchable->get());

  // Set before the first wait, so that a note_activity arriving while the threads are visited is
  // seen at the end.
  activity_state_ = ACTIVITY_PASS_MAY_SLEEP;
  const int thread_count = static_cast<int>(evicters_by_thread_.size());
  std::vector<std::vector<cache_data_t>> caches_by_thread(thread_count);
  // Chars rather than bools: threads write neighbouring elements at the same time, and
  // vector<bool> would pack them into shared bytes.
  std::vector<char> idle_by_thread(thread_count, 1);
  pmap(thread_count, [&](int64_t i) {
    on_thread_t on_thread(static_cast<threadnum_t>(i));
    idle_by_thread[i] = collect_stats_from_thread(static_cast<int>(i), &caches_by_thread[i]);
  });

  int64_t bytes_loaded = 0;
  int64_t access_count = 0;
  bool cache_found = false;
  for (const std::vector<cache_data_t> &caches : caches_by_thread) {
    for (const cache_data_t &cache : caches) {
      cache_found = true;
      bytes_loaded += std::max<int64_t>(cache.bytes_loaded, 0);
      access_count += cache.access_count;
    }
  }
  bool idle = true;
  for (char thread_idle : idle_by_thread) {
    if (!thread_idle)
      idle = false;
  }

  // Once the flag turns false this block is skipped, so read-ahead does not come back on. Evicters
  // learn of the change only in a pass that gets as far as handing out limits.
  if (read_ahead_ok_) {
    read_ahead_bytes_loaded_ += bytes_loaded;
    read_ahead_ok_ =
        READ_AHEAD_RATIO * static_cast<double>(total_cache_size) > static_cast<double>(read_ahead_bytes_loaded_);
  }

  const int64_t now = static_cast<int64_t>(current_microtime());
  // Both conditions must hold to skip: 200 ms after the last rebalance, 40 accesses end the pass
  // here, while 150 let it go on. Returning to awake keeps the timer's later rings effective.
  if (now < last_rebalance_time_ + REBALANCE_INTERVAL_US && access_count < REBALANCE_ACCESS_COUNT_THRESHOLD) {
    activity_state_ = ACTIVITY_AWAKE;
    return;
  }
  last_rebalance_time_ = now;

  if (cache_found) {
    compute_new_sizes(total_cache_size, &caches_by_thread);
    const bool read_ahead_ok = read_ahead_ok_;
    pmap(thread_count, [&](int64_t i) {
      on_thread_t on_thread(static_cast<threadnum_t>(i));
      apply_rebalance_to_thread(static_cast<int>(i), caches_by_thread[i], read_ahead_ok);
    });
  }

  // Sleeping needs both zero counts on every thread and no note_activity since the pass began. The
  // idle flags are set by then, so the next load can wake the balancer, which recreates the timer.
  if (idle && activity_state_ == ACTIVITY_PASS_MAY_SLEEP) {
    activity_state_ = ACTIVITY_ASLEEP;
    rebalance_timer_.reset();
  } else {
    activity_state_ = ACTIVITY_AWAKE;
    if (!rebalance_timer_)
      rebalance_timer_ = std::make_unique<repeating_timer_t>(REBALANCE_PERIOD_MS, this);
  }
}
