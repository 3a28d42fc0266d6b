// The cache balancers: the fixed budget of the dummy one; the arithmetic that divides the total cache size by the
// caches' loading; and the server's balancer over real caches on several threads: new caches sharing a new total,
// budget following the cache that loads, sleeping while every cache is idle and waking on the next load.

#include "buffer_cache/cache_balancer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "base/random.hpp"
#include "buffer_cache/alt.hpp"
#include "buffer_cache/cache_test_fixture.hpp"
#include "buffer_cache/evicter.hpp"
#include "buffer_cache/page_cache.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/pmap.hpp"
#include "core/concurrency/watchable_variable.hpp"
#include "core/timing.hpp"
#include "runtime/thread_id.hpp"
#include "runtime/thread_pool.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace cache_balancer_test {

using cache_data_t = alt_cache_balancer_t::cache_data_t;
using serializer_test::disk_env_t;

void nap(int64_t ms) {
  cond_t never;
  sleep_interruptible(ms, &never);
}

TEST(CacheBalancerTest, DummyGivesItsBudgetAndNeverAsks) {
  dummy_cache_balancer_t balancer(2097152);
  EXPECT_EQ(2097152, balancer.base_memory_per_cache());
  EXPECT_FALSE(balancer.read_ahead_ok_at_start());
  bool *flag = balancer.get_notify_flag(0);
  ASSERT_NE(nullptr, flag);
  EXPECT_FALSE(*flag);
  EXPECT_EQ(flag, balancer.get_notify_flag(3));
  balancer.note_activity();
  balancer.add_evicter(nullptr);
  balancer.remove_evicter(nullptr);
  EXPECT_FALSE(*flag);
}

cache_data_t record(int64_t old_size, int64_t bytes_loaded) {
  return cache_data_t{nullptr, -1, old_size, bytes_loaded, bytes_loaded != 0 ? 1 : 0};
}

TEST(CacheBalancerTest, NewSizesFollowLoadingAndAddUpToTheTotal) {
  struct case_t {
    const char *what;
    int64_t total;
    // Per thread: (old size, bytes loaded) of each cache.
    std::vector<std::vector<std::pair<int64_t, int64_t>>> caches;
    std::vector<std::vector<int64_t>> expected;
  };
  const case_t cases[] = {
      {"a total of 0 gives every cache 0", 0, {{{500, 100}, {0, 0}}, {{300, 0}}}, {{0, 0}, {0}}},
      {"one cache gets the whole total", 1 << 20, {{{0, 0}}}, {{1 << 20}}},
      {"the remainder goes to the first caches visited", 1000, {{{0, 0}}, {{0, 0}}, {{0, 0}}}, {{334}, {333}, {333}}},
      {"within a thread, in order", 1000, {{{0, 0}, {0, 0}}, {}, {{0, 0}}}, {{334, 333}, {}, {333}}},
      // 600 - trunc(0.6 * 200) = 480; 400 + 200 - trunc(0.4 * 200) = 520.
      {"a cache that loaded nothing gives up its share of the loading",
       1000,
       {{{600, 0}}, {{400, 200}}},
       {{480}, {520}}},
      // 900 + 300 - trunc(0.9 * 300) = 930, 100 - trunc(0.1 * 300) = 70: the sum is the total already.
      {"the loader gains", 1000, {{{900, 300}, {100, 0}}}, {{930, 70}}},
      // Negative counts (pages that shrank) count as nothing loaded.
      {"negative loading counts as none", 1000, {{{500, -4000}}, {{500, 0}}}, {{500}, {500}}},
      {"a smaller total is taken evenly", 1000, {{{800, 0}}, {{800, 0}}}, {{500}, {500}}},
      // -800 to take: 900 gives 400, 100 goes to 0 and gives only 100; then the rest from the first.
      {"no cache goes below 0", 200, {{{900, 0}}, {{100, 0}}}, {{200}, {0}}},
      // 701 to give: 350 each, then the last 1 to the first.
      {"a larger total is spread evenly", 1001, {{{100, 0}}, {{200, 0}}}, {{451}, {550}}},
  };
  for (const case_t &c : cases) {
    std::vector<std::vector<cache_data_t>> data;
    for (const auto &thread : c.caches) {
      data.emplace_back();
      for (const auto &cache : thread) data.back().push_back(record(cache.first, cache.second));
    }
    alt_cache_balancer_t::compute_new_sizes(c.total, &data);
    ASSERT_EQ(c.expected.size(), data.size()) << c.what;
    int64_t sum = 0;
    for (size_t t = 0; t < data.size(); ++t) {
      ASSERT_EQ(c.expected[t].size(), data[t].size()) << c.what;
      for (size_t i = 0; i < data[t].size(); ++i) {
        EXPECT_EQ(c.expected[t][i], data[t][i].new_size) << c.what << ", thread " << t << ", cache " << i;
        sum += data[t][i].new_size;
      }
    }
    EXPECT_EQ(c.total, sum) << c.what;
  }
}

TEST(CacheBalancerTest, MisuseIsABrokenInvariant) {
  struct case_t {
    const char *expected;
    uint64_t total;
    void (*misuse)(alt_cache_balancer_t *balancer);
  };
  const case_t cases[] = {
      {"Guarantee failed: [thread == get_thread_id()]", 1000,
       [](alt_cache_balancer_t *b) { b->get_notify_flag(get_thread_id() + 1); }},
      {"Guarantee failed: [res.second]", 1000,
       [](alt_cache_balancer_t *b) {
         b->add_evicter(reinterpret_cast<alt::evicter_t *>(16));
         b->add_evicter(reinterpret_cast<alt::evicter_t *>(16));
       }},
      {"Guarantee failed: [res == 1]", 1000,
       [](alt_cache_balancer_t *b) { b->remove_evicter(reinterpret_cast<alt::evicter_t *>(16)); }},
      // The first pass reads the total; the child waits for it to end the process.
      {"Guarantee failed: [total_cache_size_watchable->get() <= "
       "static_cast<uint64_t>(std::numeric_limits<intptr_t>::max())]",
       uint64_t{1} << 63,
       [](alt_cache_balancer_t *) {
         cond_t never;
         never.wait_lazily_unordered();
       }},
  };
  for (const case_t &c : cases) {
    EXPECT_TRUE(test_support::stops_with(
        [&c] {
          run_in_thread_pool(
              [&c] {
                watchable_variable_t<uint64_t> total(c.total);
                alt_cache_balancer_t balancer(*total.get_watchable());
                c.misuse(&balancer);
              },
              1);
        },
        c.expected))
        << c.expected;
  }
}

// Caches under one server balancer, cache i on thread first_thread + i, each over its own store.
class balanced_caches_t {
 public:
  balanced_caches_t(disk_env_t *env, cache_balancer_t *balancer, int count, threadnum_t first_thread)
      : first_thread_(first_thread), envs_(count) {
    for (int i = 0; i < count; ++i) {
      on_thread_t on_cache_thread(thread(i));
      cache_test::cache_options_t options;
      options.balancer = balancer;
      options.file_name = "cache_" + std::to_string(i);
      envs_[i] = std::make_unique<cache_test::cache_env_t>(env, options);
    }
  }
  ~balanced_caches_t() {
    for (size_t i = 0; i < envs_.size(); ++i) {
      on_thread_t on_cache_thread(thread(i));
      envs_[i].reset();
    }
  }

  threadnum_t thread(size_t i) const { return first_thread_ + static_cast<threadnum_t>(i); }
  // On the cache's thread.
  cache_t *cache(size_t i) const { return envs_[i]->cache(); }

  std::vector<int64_t> limits() const {
    std::vector<int64_t> result;
    for (size_t i = 0; i < envs_.size(); ++i) {
      on_thread_t on_cache_thread(thread(i));
      result.push_back(cache(i)->page_cache()->evicter().memory_limit());
    }
    return result;
  }

  // Polls (every 5 ms, up to timeout_ms) until the limits satisfy the predicate.
  template <class predicate_t>
  std::vector<int64_t> wait_for_limits(const predicate_t &predicate, int timeout_ms) const {
    std::vector<int64_t> now = limits();
    for (int waited = 0; waited < timeout_ms && !predicate(now); waited += 5) {
      nap(5);
      now = limits();
    }
    return now;
  }

 private:
  threadnum_t first_thread_;
  std::vector<std::unique_ptr<cache_test::cache_env_t>> envs_;
};

int64_t sum_of(const std::vector<int64_t> &v) {
  int64_t sum = 0;
  for (int64_t x : v) sum += x;
  return sum;
}

TEST(CacheBalancerTest, NewCachesShareANewTotalInVisitingOrder) {
  serializer_test::run_with_disk(
      [](disk_env_t *env) {
        watchable_variable_t<uint64_t> total(0);
        alt_cache_balancer_t balancer(*total.get_watchable());
        EXPECT_EQ(0, balancer.base_memory_per_cache());
        EXPECT_TRUE(balancer.read_ahead_ok_at_start());
        {
          balanced_caches_t caches(env, &balancer, 3, 1);
          EXPECT_EQ(std::vector<int64_t>({0, 0, 0}), caches.limits());
          // A new total rebalances at the next pass, however recent the last one.
          total.set_value(1000);
          EXPECT_EQ(std::vector<int64_t>({334, 333, 333}),
                    caches.wait_for_limits([](const std::vector<int64_t> &l) { return sum_of(l) == 1000; }, 5000));
          total.set_value(3000);
          // 2000 to give: 666 each, then one each to the first two.
          EXPECT_EQ(std::vector<int64_t>({1001, 1000, 999}),
                    caches.wait_for_limits([](const std::vector<int64_t> &l) { return sum_of(l) == 3000; }, 5000));
          total.set_value(0);
          EXPECT_EQ(std::vector<int64_t>({0, 0, 0}),
                    caches.wait_for_limits([](const std::vector<int64_t> &l) { return sum_of(l) == 0; }, 5000));
        }
      },
      5);
}

constexpr uint64_t BLOCKS_PER_CACHE = 200;
constexpr uint32_t PAGE_USAGE = cache_test::BLOCK_SER_SIZE + 120;

void write_blocks(cache_t *cache) {
  cache_connection_t conn(cache);
  txn_t txn(&conn, write_durability_t::hard, BLOCKS_PER_CACHE);
  for (block_id_t id = 0; id < BLOCKS_PER_CACHE; ++id) {
    buf_lock_t lock(&txn, id, alt_create);
    buf_writer_t writer(&lock);
    memset(writer.get_data_write(), static_cast<int>(id), cache_test::BLOCK_VALUE_SIZE);
  }
}

// Reads random blocks of the cache, on its thread, while *keep_going; counts the bad ones.
void read_while(cache_t *cache, const std::atomic<bool> *keep_going, std::atomic<int> *bad) {
  cache_connection_t conn(cache);
  while (keep_going->load()) {
    const block_id_t id = randuint64(BLOCKS_PER_CACHE);
    txn_t txn(&conn, read_access);
    buf_lock_t lock(buf_parent_t(&txn), id, access_t::read);
    buf_reader_t reader(&lock);
    const uint8_t *data = static_cast<const uint8_t *>(reader.get_data_read());
    if (data[0] != static_cast<uint8_t>(id) || data[cache_test::BLOCK_VALUE_SIZE - 1] != static_cast<uint8_t>(id))
      ++*bad;
  }
}

TEST(CacheBalancerTest, BudgetFollowsUseAndTheBalancerSleepsWhileAllIsIdle) {
  serializer_test::run_with_disk(
      [](disk_env_t *env) {
        // Less than one cache's blocks, so that the reading cache keeps loading.
        const uint64_t total_size = 120 * PAGE_USAGE;
        watchable_variable_t<uint64_t> total(total_size);
        alt_cache_balancer_t balancer(*total.get_watchable());
        balanced_caches_t caches(env, &balancer, 2, 1);
        pmap(2, [&](int64_t i) {
          on_thread_t on_cache_thread(caches.thread(i));
          write_blocks(caches.cache(i));
        });
        std::atomic<int> bad{0};

        // Cache `reader` reads for a while; the other one is idle.
        auto read_phase = [&](size_t reader, const auto &predicate) {
          std::atomic<bool> keep_going{true};
          std::vector<int64_t> seen;
          pmap(2, [&](int64_t i) {
            if (i == 0) {
              on_thread_t on_cache_thread(caches.thread(reader));
              read_while(caches.cache(reader), &keep_going, &bad);
            } else {
              seen = caches.wait_for_limits(predicate, 20000);
              keep_going = false;
            }
          });
          return seen;
        };
        std::vector<int64_t> limits = read_phase(0, [&](const std::vector<int64_t> &l) {
          return sum_of(l) == static_cast<int64_t>(total_size) && l[0] > 9 * l[1];
        });
        EXPECT_GT(limits[0], 9 * limits[1]);
        limits = read_phase(1, [&](const std::vector<int64_t> &l) {
          return sum_of(l) == static_cast<int64_t>(total_size) && l[1] > 9 * l[0];
        });
        EXPECT_GT(limits[1], 9 * limits[0]);
        EXPECT_EQ(0, bad.load());

        // Thread 0 holds no cache; every pass marks it idle. Cleared by hand, it stays clear only while no pass
        // runs, that is while the balancer sleeps.
        bool *probe = balancer.get_notify_flag(get_thread_id());
        auto asleep = [&]() {
          *probe = false;
          nap(150);
          return !*probe;
        };
        bool slept = false;
        for (int i = 0; i < 40 && !slept; ++i) slept = asleep();
        ASSERT_TRUE(slept);
        EXPECT_TRUE(asleep());
        const std::vector<int64_t> while_asleep = caches.limits();

        // One load wakes it: the passes run again and the budget moves towards the loading cache.
        {
          std::atomic<bool> keep_going{true};
          bool woke = false;
          pmap(2, [&](int64_t i) {
            if (i == 0) {
              on_thread_t on_cache_thread(caches.thread(0));
              read_while(caches.cache(0), &keep_going, &bad);
            } else {
              for (int waited = 0; waited < 10000 && !woke; waited += 5) {
                nap(5);
                woke = *probe;
              }
              keep_going = false;
            }
          });
          EXPECT_TRUE(woke);
        }
        limits = caches.wait_for_limits([&](const std::vector<int64_t> &l) { return l[0] > while_asleep[0]; }, 5000);
        EXPECT_GT(limits[0], while_asleep[0]);
        EXPECT_EQ(static_cast<int64_t>(total_size), sum_of(limits));
        EXPECT_EQ(0, bad.load());
      },
      4);
}

}  // namespace cache_balancer_test
}  // namespace
