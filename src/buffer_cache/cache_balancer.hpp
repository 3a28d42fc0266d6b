#pragma once
// Cache balancers hand every cache's evicter its memory limit. The dummy balancer gives each of its caches one fixed
// budget; the server's balancer shares one total cache size among all caches of the process, on every thread,
// moving memory from caches that load little towards caches that load much, and sleeps while every cache is idle.

#include <stdint.h>

#include <memory>
#include <set>
#include <vector>

#include "core/concurrency/publisher.hpp"
#include "core/concurrency/pump_coro.hpp"
#include "core/concurrency/watchable.hpp"
#include "core/timing.hpp"
#include "runtime/threading.hpp"

namespace alt {
class evicter_t;
}  // namespace alt

class cache_balancer_t : public home_thread_mixin_t {
 public:
  virtual ~cache_balancer_t() {}

  // The memory limit a newly initialized evicter starts with.
  virtual int64_t base_memory_per_cache() const = 0;
  // Whether a new page cache may take blocks the store reads ahead.
  virtual bool read_ahead_ok_at_start() const = 0;
  // The flag that evicters of the given thread (the calling one) watch: set, it asks for note_activity on the
  // next load.
  virtual bool *get_notify_flag(int thread) = 0;
  // On the balancer's home thread: an evicter saw activity while its flag was set.
  virtual void note_activity() = 0;
  // An evicter of the calling thread starts or stops taking limits from this balancer.
  virtual void add_evicter(alt::evicter_t *evicter) = 0;
  virtual void remove_evicter(alt::evicter_t *evicter) = 0;

 protected:
  cache_balancer_t() = default;
};

class dummy_cache_balancer_t : public cache_balancer_t {
 public:
  explicit dummy_cache_balancer_t(int64_t budget);
  dummy_cache_balancer_t(const dummy_cache_balancer_t &) = delete;
  dummy_cache_balancer_t &operator=(const dummy_cache_balancer_t &) = delete;

  int64_t base_memory_per_cache() const override;
  bool read_ahead_ok_at_start() const override;
  bool *get_notify_flag(int thread) override;
  void note_activity() override;
  void add_evicter(alt::evicter_t *evicter) override;
  void remove_evicter(alt::evicter_t *evicter) override;

 private:
  const int64_t budget_;
  bool never_set_flag_;
};

class alt_cache_balancer_t : public cache_balancer_t, public repeating_timer_callback_t {
 public:
  // Lives on the calling thread; keeps a clone of the watchable.
  explicit alt_cache_balancer_t(const watchable_t<uint64_t> &total_cache_size);
  ~alt_cache_balancer_t() override;
  alt_cache_balancer_t(const alt_cache_balancer_t &) = delete;
  alt_cache_balancer_t &operator=(const alt_cache_balancer_t &) = delete;

  int64_t base_memory_per_cache() const override;
  bool read_ahead_ok_at_start() const override;
  bool *get_notify_flag(int thread) override;
  void note_activity() override;
  void add_evicter(alt::evicter_t *evicter) override;
  void remove_evicter(alt::evicter_t *evicter) override;

  // What one pass learns of one evicter and decides for it.
  struct cache_data_t {
    alt::evicter_t *evicter;
    int64_t new_size;
    int64_t old_size;
    int64_t bytes_loaded;
    int64_t access_count;
  };

  // The arithmetic of a rebalance: sets every record's new_size from its old limit and the bytes it loaded, so
  // that the new sizes add up to total_cache_size. Records are visited thread by thread, in order.
  static void compute_new_sizes(int64_t total_cache_size, std::vector<std::vector<cache_data_t>> *caches_by_thread);

 private:
  // The evicters of one thread and that thread's idle flag; touched only on that thread.
  struct thread_evicters_t {
    std::set<alt::evicter_t *> evicters;
    bool idle_flag = false;
  };

  static constexpr int64_t REBALANCE_PERIOD_MS = 20;

  void on_ring() override;
  void rebalance();
  void on_total_cache_size_change();
  // On the given thread: fills data with its records and sets its idle flag; true when every access count is 0.
  bool collect_stats_from_thread(int thread, std::vector<cache_data_t> *data);
  void apply_rebalance_to_thread(int thread, const std::vector<cache_data_t> &data, bool read_ahead_ok);

  std::unique_ptr<watchable_t<uint64_t>> total_cache_size_watchable_;
  std::unique_ptr<repeating_timer_t> rebalance_timer_;
  // 0 awake, 1 a pass is running that may put the balancer to sleep, 2 asleep.
  int activity_state_;
  int64_t last_rebalance_time_;
  bool read_ahead_ok_;
  int64_t read_ahead_bytes_loaded_;
  std::vector<thread_evicters_t> evicters_by_thread_;
  pump_coro_t pump_;
  watchable_subscription_t total_cache_size_subscription_;
};
