// The evicter and its bags: which bag a page is counted in, eviction at and below the memory limit, reloading
// evicted pages, victim sampling by age across the wrap of the access clock, size changes, the counters and the
// wake-up of the balancer; and, through whole caches, blocks evicted under a small budget and read back intact by
// many coroutines at once.

#include "buffer_cache/evicter.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "base/random.hpp"
#include "buffer_cache/alt.hpp"
#include "buffer_cache/cache_balancer.hpp"
#include "buffer_cache/cache_test_fixture.hpp"
#include "buffer_cache/eviction_bag.hpp"
#include "buffer_cache/page.hpp"
#include "buffer_cache/page_cache.hpp"
#include "buffer_cache/throttler.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/timing.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_id.hpp"
#include "serializer/serializer.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace evicter_test {

using alt::evicter_t;
using alt::eviction_bag_t;
using alt::page_acq_t;
using alt::page_cache_t;
using alt::page_ptr_t;
using alt::page_t;
using cache_test::BLOCK_SER_SIZE;
using cache_test::BLOCK_VALUE_SIZE;
using serializer_test::disk_env_t;

// What the evicter counts for a loaded page of a full block.
constexpr int64_t FULL_PAGE_USAGE = BLOCK_SER_SIZE + 120;

const block_size_t full_block = block_size_t::make_from_ser(BLOCK_SER_SIZE);

uint8_t pattern_byte(uint64_t seed, size_t i) { return static_cast<uint8_t>((seed * 131 + i * 7) % 251); }

buf_ptr_t patterned_buf(uint64_t seed) {
  buf_ptr_t buf = buf_ptr_t::allocate_zeroed(full_block);
  uint8_t *data = static_cast<uint8_t *>(buf.cache_data());
  for (size_t i = 0; i < BLOCK_VALUE_SIZE; ++i) data[i] = pattern_byte(seed, i);
  return buf;
}

bool has_pattern(const void *bytes, uint64_t seed) {
  const uint8_t *data = static_cast<const uint8_t *>(bytes);
  for (size_t i = 0; i < BLOCK_VALUE_SIZE; ++i) {
    if (data[i] != pattern_byte(seed, i))
      return false;
  }
  return true;
}

// Writes the block's image to the store (no index entry) and returns its token.
block_token_t write_image(serializer_t *ser, block_id_t block_id, uint64_t seed) {
  on_thread_t on_store(ser->home_thread());
  return serializer_block_write(ser, patterned_buf(seed), block_id, nullptr);
}

// A disk-backed page made the way read-ahead makes them: its bytes and the token of their image.
page_t *disk_backed_page(page_cache_t *page_cache, block_id_t block_id, uint64_t seed) {
  block_token_t token = write_image(page_cache->serializer(), block_id, seed);
  return new page_t(block_id, patterned_buf(seed), token, page_cache);
}

page_t *unbacked_page(page_cache_t *page_cache, block_id_t block_id, uint64_t seed) {
  return new page_t(block_id, patterned_buf(seed), page_cache);
}

// Takes the page out of the evicter and destroys it, as its last page pointer would.
void destroy_page(page_cache_t *page_cache, page_t *page) {
  page_ptr_t ptr;
  ptr.init(page);
  ptr.reset(page_cache);
}

void nap(int64_t ms) {
  cond_t never;
  sleep_interruptible(ms, &never);
}

cache_test::cache_options_t budget_of(int64_t budget) {
  cache_test::cache_options_t options;
  options.budget = budget;
  return options;
}

TEST(EvicterTest, LimitZeroEvictsDiskBackedPagesAndReloadsThem) {
  serializer_test::run_with_disk(
      [](disk_env_t *env) {
        cache_test::page_cache_env_t pc_env(env, budget_of(0));
        page_cache_t *pc = pc_env.page_cache();
        evicter_t &evicter = pc->evicter();
        ASSERT_EQ(0, evicter.memory_limit());

        // Disk-backed: evicted the moment it is added, keeping its token.
        page_t *backed = disk_backed_page(pc, 5, 5);
        EXPECT_TRUE(evicter.page_is_in_evicted_bag(backed));
        EXPECT_FALSE(backed->has_buf());
        EXPECT_TRUE(backed->is_disk_backed());
        EXPECT_EQ(0, evicter.in_memory_size());

        // Unbacked: its only copy is in memory, so it stays.
        page_t *unbacked = unbacked_page(pc, 6, 6);
        EXPECT_TRUE(unbacked->has_buf());
        EXPECT_FALSE(evicter.page_is_in_evicted_bag(unbacked));
        EXPECT_EQ(FULL_PAGE_USAGE, evicter.in_memory_size());

        {
          // A waiter reloads the evicted page, which is unevictable while it loads; loaded, it is back among the
          // disk-backed pages, and eviction passes it over while the waiter holds it.
          page_acq_t acq;
          acq.init(backed, pc, pc->default_reads_account());
          EXPECT_TRUE(evicter.page_is_in_unevictable_bag(backed));
          acq.buf_ready_signal()->wait_lazily_unordered();
          EXPECT_TRUE(has_pattern(acq.get_buf_read(), 5));
          EXPECT_FALSE(evicter.page_is_in_unevictable_bag(backed));
          EXPECT_FALSE(evicter.page_is_in_evicted_bag(backed));
          EXPECT_TRUE(backed->has_buf());
          EXPECT_EQ(2 * FULL_PAGE_USAGE, evicter.in_memory_size());
        }
        // The last waiter left: evicted again at once.
        EXPECT_TRUE(evicter.page_is_in_evicted_bag(backed));
        EXPECT_FALSE(backed->has_buf());
        EXPECT_EQ(FULL_PAGE_USAGE, evicter.in_memory_size());

        destroy_page(pc, backed);
        destroy_page(pc, unbacked);
        EXPECT_EQ(0, evicter.in_memory_size());
      },
      2);
}

TEST(EvicterTest, NewLimitEvictsDownToItAndReachesTheThrottler) {
  serializer_test::run_with_disk(
      [](disk_env_t *env) {
        cache_test::page_cache_env_t pc_env(env);
        page_cache_t *pc = pc_env.page_cache();
        evicter_t &evicter = pc->evicter();
        EXPECT_EQ(64 * 1024 * 1024, evicter.memory_limit());
        EXPECT_EQ(8000, pc_env.throttler()->block_changes_capacity());

        std::vector<page_t *> pages;
        for (block_id_t id = 0; id < 10; ++id) pages.push_back(disk_backed_page(pc, id, id));
        pages.push_back(unbacked_page(pc, 10, 10));
        EXPECT_EQ(11 * FULL_PAGE_USAGE, evicter.in_memory_size());
        EXPECT_EQ(11 * FULL_PAGE_USAGE, evicter.get_bytes_loaded());
        EXPECT_EQ(11, evicter.access_count());

        // Down to four pages' worth: seven disk-backed pages go, the unbacked one stays.
        evicter.update_memory_limit(4 * FULL_PAGE_USAGE, 10 * FULL_PAGE_USAGE, 10, true);
        EXPECT_EQ(4 * FULL_PAGE_USAGE, evicter.memory_limit());
        EXPECT_EQ(4 * FULL_PAGE_USAGE, evicter.in_memory_size());
        EXPECT_EQ(FULL_PAGE_USAGE, evicter.get_bytes_loaded());
        EXPECT_EQ(1, evicter.access_count());
        int evicted = 0;
        for (page_t *page : pages) evicted += evicter.page_is_in_evicted_bag(page) ? 1 : 0;
        EXPECT_EQ(7, evicted);
        EXPECT_TRUE(pages.back()->has_buf());
        // floor(0.5 * floor(16864 / 4096)) = 2 changed blocks, 10 index changes.
        EXPECT_EQ(2, pc_env.throttler()->block_changes_capacity());
        EXPECT_EQ(10, pc_env.throttler()->index_changes_capacity());

        // Below the unbacked page alone: every disk-backed page goes, the unbacked one still stays.
        evicter.update_memory_limit(100, 0, 0, true);
        EXPECT_EQ(FULL_PAGE_USAGE, evicter.in_memory_size());
        EXPECT_EQ(1, pc_env.throttler()->block_changes_capacity());

        for (page_t *page : pages) destroy_page(pc, page);
        EXPECT_EQ(0, evicter.in_memory_size());
      },
      2);
}

TEST(EvicterTest, EvictionPassesOverHeldPagesAndTakesThemOnceLetGo) {
  serializer_test::run_with_disk(
      [](disk_env_t *env) {
        cache_test::page_cache_env_t pc_env(env);
        page_cache_t *pc = pc_env.page_cache();
        evicter_t &evicter = pc->evicter();
        std::vector<page_t *> pages;
        for (block_id_t id = 0; id < 12; ++id) pages.push_back(disk_backed_page(pc, id, id));

        // Four pages held, then a limit of two pages' worth.
        std::vector<std::unique_ptr<page_acq_t>> held;
        for (size_t i : {0, 1, 5, 11}) {
          held.push_back(std::make_unique<page_acq_t>());
          held.back()->init(pages[i], pc, pc->default_reads_account());
          EXPECT_TRUE(held.back()->buf_ready_signal()->is_pulsed());
        }
        evicter.update_memory_limit(2 * FULL_PAGE_USAGE, 0, 0, true);
        for (size_t i = 0; i < pages.size(); ++i) {
          const bool is_held = i == 0 || i == 1 || i == 5 || i == 11;
          EXPECT_EQ(is_held, pages[i]->has_buf()) << "page " << i;
          EXPECT_EQ(!is_held, evicter.page_is_in_evicted_bag(pages[i])) << "page " << i;
        }
        EXPECT_EQ(4 * FULL_PAGE_USAGE, evicter.in_memory_size());
        // Each page let go while the cache is above its limit goes at once, its bytes intact until then.
        EXPECT_TRUE(has_pattern(held[1]->get_buf_read(), 1));
        held[1].reset();
        EXPECT_FALSE(pages[1]->has_buf());
        held[0].reset();
        EXPECT_FALSE(pages[0]->has_buf());
        EXPECT_EQ(2 * FULL_PAGE_USAGE, evicter.in_memory_size());
        // At the limit, the next one stays.
        held[2].reset();
        EXPECT_TRUE(pages[5]->has_buf());
        held.clear();

        // A held page written to has its only copy in memory: it is never evicted, held or not.
        page_t *written = disk_backed_page(pc, 20, 20);
        {
          page_acq_t acq;
          acq.init(written, pc, pc->default_reads_account());
          memcpy(acq.get_buf_write(full_block), patterned_buf(21).cache_data(), BLOCK_VALUE_SIZE);
          EXPECT_FALSE(written->is_disk_backed());
          evicter.update_memory_limit(0, 0, 0, true);
        }
        EXPECT_TRUE(written->has_buf());
        EXPECT_FALSE(evicter.page_is_in_evicted_bag(written));
        {
          page_acq_t acq;
          acq.init(written, pc, pc->default_reads_account());
          EXPECT_TRUE(has_pattern(acq.get_buf_read(), 21));
        }
        pages.push_back(written);

        for (page_t *page : pages) destroy_page(pc, page);
        EXPECT_EQ(0, evicter.in_memory_size());
      },
      2);
}

TEST(EvicterTest, BufferResizeIsCountedInItsBag) {
  serializer_test::run_with_disk(
      [](disk_env_t *env) {
        cache_test::page_cache_env_t pc_env(env);
        page_cache_t *pc = pc_env.page_cache();
        evicter_t &evicter = pc->evicter();
        page_t *page = unbacked_page(pc, 3, 3);
        const int64_t loaded_before = evicter.get_bytes_loaded();
        const int64_t accesses_before = evicter.access_count();
        {
          page_acq_t acq;
          acq.init(page, pc, pc->default_reads_account());
          // 100 usable bytes are 108 stored ones, counted as 512 + 120.
          acq.get_buf_write(block_size_t::make_from_value(100));
          EXPECT_EQ(512 + 120, evicter.in_memory_size());
          EXPECT_EQ(loaded_before - (FULL_PAGE_USAGE - 632), evicter.get_bytes_loaded());
          EXPECT_EQ(accesses_before + 1, evicter.access_count());
          acq.get_buf_write(block_size_t::make_from_value(1000));
          EXPECT_EQ(1024 + 120, evicter.in_memory_size());
        }
        EXPECT_EQ(1024 + 120, evicter.in_memory_size());
        EXPECT_FALSE(evicter.page_is_in_unevictable_bag(page));
        destroy_page(pc, page);
        EXPECT_EQ(0, evicter.in_memory_size());
      },
      2);
}

// A bag of the test's own: the pages are taken out of the evicter for the test's lifetime and destroyed by it.
class own_bag_pages_t {
 public:
  explicit own_bag_pages_t(page_cache_t *pc) : pc_(pc) {}
  ~own_bag_pages_t() {
    for (page_t *page : pages_) {
      if (bag.has_page(page))
        bag.remove(page, page->estimated_memory_usage(pc_));
      delete page;
    }
  }
  page_t *take(page_t *page) {
    pc_->evicter().remove_page(page);
    pages_.push_back(page);
    return page;
  }

  eviction_bag_t bag;

 private:
  page_cache_t *pc_;
  std::vector<page_t *> pages_;
};

TEST(EvictionBagTest, AddRemoveAndMembership) {
  serializer_test::run_with_disk(
      [](disk_env_t *env) {
        cache_test::page_cache_env_t pc_env(env);
        page_cache_t *pc = pc_env.page_cache();
        own_bag_pages_t own(pc);
        eviction_bag_t &bag = own.bag;
        EXPECT_EQ(nullptr, bag.pick_eviction_victim(0, pc));

        std::vector<page_t *> pages;
        for (block_id_t id = 0; id < 4; ++id) pages.push_back(own.take(unbacked_page(pc, id, id)));
        for (size_t i = 0; i < pages.size(); ++i) bag.add(pages[i], 100 + i);
        EXPECT_EQ(4u, bag.page_count());
        EXPECT_EQ(100 + 101 + 102 + 103, bag.size());

        // Removing from the middle moves the last page into the hole; every other page stays a member.
        bag.remove(pages[1], 101);
        EXPECT_FALSE(bag.has_page(pages[1]));
        EXPECT_TRUE(bag.has_page(pages[0]));
        EXPECT_TRUE(bag.has_page(pages[2]));
        EXPECT_TRUE(bag.has_page(pages[3]));
        EXPECT_EQ(100 + 102 + 103, bag.size());
        bag.change_size(-50);
        EXPECT_EQ(100 + 102 + 103 - 50, bag.size());
        bag.change_size(50);

        bag.remove(pages[0], 100);
        bag.remove(pages[3], 103);
        // A bag of one page always yields it, taken out with its present size.
        page_t *only = pages[2];
        const int64_t size_left = bag.size();
        bag.change_size(only->estimated_memory_usage(pc) - size_left);
        EXPECT_EQ(only, bag.pick_eviction_victim(12345, pc));
        EXPECT_EQ(0u, bag.page_count());
        EXPECT_EQ(0, bag.size());
        EXPECT_FALSE(bag.has_page(only));
      },
      2);
}

TEST(EvictionBagTest, OldestSampledPageIsTheVictimAcrossTheClockWrap) {
  serializer_test::run_with_disk(
      [](disk_env_t *env) {
        cache_test::page_cache_env_t pc_env(env);
        page_cache_t *pc = pc_env.page_cache();
        evicter_t &evicter = pc->evicter();
        own_bag_pages_t own(pc);

        // Stamped one below the clock's start, and never accessed.
        page_t *read_ahead = own.take(disk_backed_page(pc, 1, 1));
        EXPECT_EQ(static_cast<uint64_t>(-102), read_ahead->access_time());
        // The clock wraps past 0 before the other page is stamped.
        for (int i = 0; i < 200; ++i) evicter.next_access_time();
        page_t *accessed = own.take(unbacked_page(pc, 2, 2));
        EXPECT_LT(accessed->access_time(), 200u);

        // Of five samples from two pages, all miss the older one only 1 time in 32.
        const uint32_t usage = read_ahead->estimated_memory_usage(pc);
        int read_ahead_picked = 0;
        const int picks = 400;
        for (int i = 0; i < picks; ++i) {
          own.bag.add(read_ahead, usage);
          own.bag.add(accessed, usage);
          page_t *victim = own.bag.pick_eviction_victim(evicter.next_access_time(), pc);
          ASSERT_TRUE(victim == read_ahead || victim == accessed);
          read_ahead_picked += victim == read_ahead ? 1 : 0;
          own.bag.remove(victim == read_ahead ? accessed : read_ahead, usage);
        }
        EXPECT_GT(read_ahead_picked, picks * 85 / 100);
      },
      2);
}

TEST(EvictionBagTest, SizeLeftOverAtDestructionIsABrokenInvariant) {
  EXPECT_TRUE(test_support::stops_with(
      [] {
        eviction_bag_t bag;
        bag.change_size(5);
      },
      "Guarantee failed: [size_ == 0] size was 5"));
}

TEST(EvicterTest, UseBeforeInitializeIsABrokenInvariant) {
  struct case_t {
    const char *expected;
    void (*misuse)(evicter_t *evicter);
  };
  const case_t cases[] = {
      {"Guarantee failed: [balancer != nullptr]", [](evicter_t *e) { e->initialize(nullptr, nullptr, nullptr); }},
      {"Guarantee failed: [initialized_]", [](evicter_t *e) { e->in_memory_size(); }},
      {"Guarantee failed: [initialized_]", [](evicter_t *e) { e->next_access_time(); }},
  };
  for (const case_t &c : cases) {
    EXPECT_TRUE(test_support::stops_with(
        [&c] {
          evicter_t evicter;
          c.misuse(&evicter);
        },
        c.expected))
        << c.expected;
  }
}

TEST(EvicterTest, PagesLeftAtDestructionAreABrokenInvariant) {
  EXPECT_TRUE(test_support::stops_with(
      [] {
        serializer_test::run_with_disk(
            [](disk_env_t *env) {
              cache_test::page_cache_env_t pc_env(env);
              unbacked_page(pc_env.page_cache(), 1, 1);
            },
            2);
      },
      "Guarantee failed: [bag_.size() == 0]"));
}

// Hands out a fixed limit, records what the evicter tells it, and lets the test raise the idle flag.
class recording_balancer_t : public cache_balancer_t {
 public:
  int64_t base_memory_per_cache() const override { return 40960; }
  bool read_ahead_ok_at_start() const override { return false; }
  bool *get_notify_flag(int thread) override {
    flag_thread = thread;
    flag_asked_on = get_thread_id();
    return &flag;
  }
  void note_activity() override {
    if (get_thread_id() != home_thread())
      ++activity_on_wrong_thread;
    ++activity_noted;
  }
  void add_evicter(alt::evicter_t *evicter) override { added.push_back(evicter); }
  void remove_evicter(alt::evicter_t *evicter) override { removed.push_back(evicter); }

  bool flag = false;
  int flag_thread = -1;
  int flag_asked_on = -2;
  std::atomic<int> activity_noted{0};
  std::atomic<int> activity_on_wrong_thread{0};
  std::vector<alt::evicter_t *> added;
  std::vector<alt::evicter_t *> removed;
};

TEST(EvicterTest, RegistersWithItsBalancerAndWakesItOnceWhenFlagged) {
  serializer_test::run_with_disk(
      [](disk_env_t *env) {
        recording_balancer_t balancer;
        cache_test::cache_options_t options;
        options.balancer = &balancer;
        const threadnum_t cache_thread = 1;
        options.store_thread = 2;
        std::unique_ptr<cache_test::page_cache_env_t> pc_env;
        evicter_t *evicter = nullptr;
        {
          on_thread_t on_cache_thread(cache_thread);
          pc_env = std::make_unique<cache_test::page_cache_env_t>(env, options);
          page_cache_t *pc = pc_env->page_cache();
          evicter = &pc->evicter();
          EXPECT_EQ(40960, evicter->memory_limit());
          // floor(0.5 * floor(40960 / 4096)) = 5.
          EXPECT_EQ(5, pc_env->throttler()->block_changes_capacity());
          EXPECT_EQ(cache_thread, balancer.flag_thread);
          EXPECT_EQ(cache_thread, balancer.flag_asked_on);

          destroy_page(pc, unbacked_page(pc, 1, 1));
          balancer.flag = true;
          destroy_page(pc, unbacked_page(pc, 2, 2));
          EXPECT_FALSE(balancer.flag);
          destroy_page(pc, unbacked_page(pc, 3, 3));
          EXPECT_EQ(3, evicter->access_count());
        }
        ASSERT_EQ(1u, balancer.added.size());
        EXPECT_EQ(evicter, balancer.added[0]);
        for (int i = 0; i < 500 && balancer.activity_noted.load() == 0; ++i) nap(2);
        nap(20);
        EXPECT_EQ(1, balancer.activity_noted.load());
        EXPECT_EQ(0, balancer.activity_on_wrong_thread.load());
        EXPECT_TRUE(balancer.removed.empty());
        {
          on_thread_t on_cache_thread(cache_thread);
          pc_env.reset();
        }
        ASSERT_EQ(1u, balancer.removed.size());
        EXPECT_EQ(evicter, balancer.removed[0]);
      },
      2);
}

TEST(EvicterTest, EvictionLetsGoOfCurrentPagesThatNothingHolds) {
  serializer_test::run_with_disk(
      [](disk_env_t *env) {
        constexpr block_id_t BLOCKS = 20;
        cache_test::cache_env_t cache_env(env);
        cache_t *cache = cache_env.cache();
        page_cache_t *pc = cache->page_cache();
        evicter_t &evicter = pc->evicter();
        cache_connection_t conn(cache);
        {
          txn_t txn(&conn, write_durability_t::hard, BLOCKS);
          for (block_id_t id = 0; id < BLOCKS; ++id) {
            buf_lock_t lock(&txn, id, alt_create);
            buf_writer_t writer(&lock);
            memcpy(writer.get_data_write(), patterned_buf(id).cache_data(), BLOCK_VALUE_SIZE);
          }
        }
        // Written and flushed: disk-backed pages that only their current pages hold.
        EXPECT_EQ(BLOCKS, pc->current_page_count());
        EXPECT_EQ(static_cast<int64_t>(BLOCKS) * FULL_PAGE_USAGE, evicter.in_memory_size());

        // Each eviction drops the current page, whose page leaves the evicter from inside the eviction.
        evicter.update_memory_limit(0, 0, 0, true);
        EXPECT_EQ(0u, pc->current_page_count());
        EXPECT_EQ(0, evicter.in_memory_size());

        for (block_id_t id = 0; id < BLOCKS; ++id) {
          txn_t txn(&conn, read_access);
          buf_lock_t lock(buf_parent_t(&txn), id, access_t::read);
          buf_reader_t reader(&lock);
          EXPECT_TRUE(has_pattern(reader.get_data_read(), id)) << id;
        }
        EXPECT_EQ(0u, pc->current_page_count());
        EXPECT_EQ(0, evicter.in_memory_size());
      },
      2);
}

// The contents of version `version` of block `id`: the id and the version, then bytes made from both.
void fill_block(void *data, block_id_t id, uint64_t version) {
  uint64_t *words = static_cast<uint64_t *>(data);
  words[0] = id;
  words[1] = version;
  uint8_t *bytes = static_cast<uint8_t *>(data);
  for (size_t i = 16; i < BLOCK_VALUE_SIZE; ++i) bytes[i] = pattern_byte(id * 1000003 + version, i);
}

// The version the block holds, or UINT64_MAX when its bytes are not one of its versions.
uint64_t check_block(const void *data, block_id_t id) {
  const uint64_t *words = static_cast<const uint64_t *>(data);
  if (words[0] != id)
    return UINT64_MAX;
  const uint64_t version = words[1];
  const uint8_t *bytes = static_cast<const uint8_t *>(data);
  for (size_t i = 16; i < BLOCK_VALUE_SIZE; ++i) {
    if (bytes[i] != pattern_byte(id * 1000003 + version, i))
      return UINT64_MAX;
  }
  return version;
}

TEST(EvicterTest, SmallBudgetEvictsBlocksAndTheyComeBackIntact) {
  serializer_test::run_with_disk(
      [](disk_env_t *env) {
        constexpr block_id_t BLOCKS = 300;
        constexpr int64_t BUDGET = 24 * FULL_PAGE_USAGE;
        constexpr int READERS = 24;
        constexpr int WRITERS = 8;
        constexpr int ROUNDS = 60;
        cache_test::cache_options_t options = budget_of(BUDGET);
        options.with_merger = true;
        cache_test::cache_env_t cache_env(env, options);
        cache_t *cache = cache_env.cache();
        evicter_t &evicter = cache->page_cache()->evicter();

        cache_connection_t conn(cache);
        {
          txn_t txn(&conn, write_durability_t::hard, BLOCKS);
          for (block_id_t id = 0; id < BLOCKS; ++id) {
            buf_lock_t lock(&txn, id, alt_create);
            buf_writer_t writer(&lock);
            fill_block(writer.get_data_write(), id, 0);
          }
        }
        EXPECT_LE(evicter.in_memory_size(), BUDGET);
        const int64_t loads_before = evicter.access_count();

        // The newest version written of every block, raised before each write starts.
        std::vector<uint64_t> newest(BLOCKS, 0);
        int running = READERS + WRITERS;
        int bad_reads = 0;
        int stale_reads = 0;
        cond_t all_done;
        for (int r = 0; r < READERS; ++r) {
          coro_t::spawn_sometime([&]() {
            for (int round = 0; round < ROUNDS; ++round) {
              const block_id_t id = randuint64(BLOCKS);
              const uint64_t newest_before = newest[id];
              txn_t txn(&conn, read_access);
              buf_lock_t lock(buf_parent_t(&txn), id, access_t::read);
              buf_reader_t reader(&lock);
              const uint64_t version = check_block(reader.get_data_read(), id);
              // Whatever was written before the read began is seen, and nothing that was not written yet.
              if (version == UINT64_MAX)
                ++bad_reads;
              else if (version < newest_before || version > newest[id])
                ++stale_reads;
            }
            if (--running == 0)
              all_done.pulse();
          });
        }
        for (int w = 0; w < WRITERS; ++w) {
          coro_t::spawn_sometime([&, w]() {
            cache_connection_t own_conn(cache);
            for (int round = 0; round < ROUNDS / 2; ++round) {
              const block_id_t id = randuint64(BLOCKS);
              // The last one is hard, so that every write of this connection is on disk when the loop ends.
              const bool hard = (w + round) % 2 == 0 || round == ROUNDS / 2 - 1;
              txn_t txn(&own_conn, hard ? write_durability_t::hard : write_durability_t::soft, 1);
              buf_lock_t lock(buf_parent_t(&txn), id, access_t::write);
              buf_writer_t writer(&lock);
              void *data = writer.get_data_write();
              // Versions are counted once write access is granted, so they follow the block's order of writers.
              fill_block(data, id, ++newest[id]);
            }
            if (--running == 0)
              all_done.pulse();
          });
        }
        all_done.wait_lazily_unordered();
        EXPECT_EQ(0, bad_reads);
        EXPECT_EQ(0, stale_reads);
        // Far more loads than the budget holds pages: blocks were evicted and read again.
        EXPECT_GT(evicter.access_count() - loads_before, 200);

        // Once the writes are on disk, the cache is within its budget again, and every block reads back intact.
        EXPECT_LE(evicter.in_memory_size(), BUDGET);
        for (block_id_t id = 0; id < BLOCKS; ++id) {
          txn_t txn(&conn, read_access);
          buf_lock_t lock(buf_parent_t(&txn), id, access_t::read);
          buf_reader_t reader(&lock);
          EXPECT_EQ(newest[id], check_block(reader.get_data_read(), id)) << id;
        }
        EXPECT_LE(evicter.in_memory_size(), BUDGET);
      },
      2);
}

}  // namespace evicter_test
}  // namespace
