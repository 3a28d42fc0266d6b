// Pages over a real page cache on a log store that lives on another thread: the five ways of making a page and
// their loads, waiters, a token read racing the real load, loads abandoned by the page's destruction, copy on
// write, buffer resizing, eviction and reload under small budgets with many readers, access stamps, and misuse.

#include "buffer_cache/page.hpp"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "buffer_cache/cache_balancer.hpp"
#include "buffer_cache/cache_test_fixture.hpp"
#include "buffer_cache/evicter.hpp"
#include "buffer_cache/page_cache.hpp"
#include "buffer_cache/throttler.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/new_mutex.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/threading.hpp"
#include "serializer/forwarding_serializer.hpp"
#include "serializer/log/log_store_fixture.hpp"
#include "serializer/log/versioned_blocks.hpp"
#include "serializer/serializer.hpp"
#include "serializer/serializer_test_util.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace page_test {

using alt::page_acq_t;
using alt::page_cache_t;
using alt::page_ptr_t;
using alt::page_t;
using alt::timestamped_page_ptr_t;
using serializer_test::disk_env_t;

constexpr uint32_t SER_SIZE = cache_test::BLOCK_SER_SIZE;
constexpr uint32_t OVERHEAD = 120;
constexpr int64_t BIG_BUDGET = 64 * 1024 * 1024;

uint32_t counted_size(uint32_t ser_size) { return static_cast<uint32_t>(device_block_aligned(ser_size)) + OVERHEAD; }

// One image to store: id, version, stored size.
typedef std::tuple<block_id_t, uint64_t, uint32_t> image_t;

// Writes the images straight into the store, on its thread, and points the index at them.
void store_images(serializer_t *ser, const std::vector<image_t> &images) {
  on_thread_t th(ser->home_thread());
  std::vector<buf_ptr_t> bufs;
  for (const image_t &image : images) {
    bufs.push_back(serializer_test::make_block(std::get<0>(image), std::get<1>(image), std::get<2>(image)));
  }
  std::vector<buf_write_info_t> infos;
  for (size_t i = 0; i < images.size(); ++i) {
    infos.emplace_back(bufs[i].ser_buffer(), bufs[i].block_size(), std::get<0>(images[i]));
  }
  serializer_test::write_done_t written;
  std::vector<block_token_t> tokens = ser->block_writes(infos, nullptr, &written);
  written.wait_lazily_unordered();
  std::vector<index_write_op_t> ops;
  for (size_t i = 0; i < images.size(); ++i) ops.emplace_back(std::get<0>(images[i]), tokens[i]);
  new_mutex_t mutex;
  new_mutex_in_line_t acq(&mutex);
  acq.acq_signal()->wait_lazily_unordered();
  ser->index_write(
      &acq, [] {}, ops);
}

// Whether the block's data (behind its header) is the versioned image of the id.
bool holds_image(const void *data, block_id_t id, uint64_t version, uint32_t ser_size) {
  buf_ptr_t expected = serializer_test::make_block(id, version, ser_size);
  return memcmp(data, expected.cache_data(), expected.block_size().value()) == 0;
}

// Yields until the condition holds (the store works on another thread).
template <class fn_t>
bool yield_until(const fn_t &condition) {
  for (int i = 0; i < 10000000 && !condition(); ++i) coro_t::yield();
  return condition();
}

// Counts finished coroutines and wakes the one that waits for all of them.
class countdown_t {
 public:
  explicit countdown_t(int count) : left_(count) {}
  void done() {
    if (--left_ == 0)
      all_done_.pulse();
  }
  void wait() { all_done_.wait_lazily_unordered(); }

 private:
  int left_;
  cond_t all_done_;
};

// A store that passes everything to the one under it, except that index reads can be held at a gate, block reads
// are counted and the maximum block size can be given.
class gated_store_t : public serializer_test::forwarding_serializer_t {
 public:
  gated_store_t(serializer_t *inner, bool gate_closed, uint32_t max_ser_block_size)
      : forwarding_serializer_t(inner), max_ser_block_size_(max_ser_block_size) {
    if (gate_closed)
      gate_ = std::make_unique<cond_t>();
  }

  // All on the store's thread.
  void open_gate() { gate_->pulse(); }
  int index_reads_at_gate() const { return index_reads_at_gate_; }
  int block_reads() const { return block_reads_; }
  int null_token_block_reads() const { return null_token_block_reads_; }

  buf_ptr_t block_read(const block_token_t &token, file_account_t *io_account) override {
    ++block_reads_;
    if (!token.has()) {
      ++null_token_block_reads_;
      return buf_ptr_t();
    }
    return forwarding_serializer_t::block_read(token, io_account);
  }
  block_token_t index_read(block_id_t block_id) override {
    if (gate_ != nullptr && !gate_->is_pulsed()) {
      ++index_reads_at_gate_;
      gate_->wait_lazily_unordered();
      --index_reads_at_gate_;
    }
    return forwarding_serializer_t::index_read(block_id);
  }
  block_size_t max_block_size() const override {
    return max_ser_block_size_ != 0 ? block_size_t::make_from_ser(max_ser_block_size_)
                                    : forwarding_serializer_t::max_block_size();
  }

 private:
  uint32_t max_ser_block_size_;
  std::unique_ptr<cond_t> gate_;
  int index_reads_at_gate_ = 0;
  int block_reads_ = 0;
  int null_token_block_reads_ = 0;
};

struct gated_options_t {
  bool gate_closed = false;
  // 0: the log store's.
  uint32_t max_ser_block_size = 0;
  int64_t budget = BIG_BUDGET;
  // False opens the store file that is there.
  bool create = true;
};

// A page cache on this thread over a gated store over a log store on the next thread.
class gated_env_t {
 public:
  explicit gated_env_t(disk_env_t *env, const gated_options_t &options = gated_options_t()) {
    cache_test::cache_options_t store_options;
    store_options.create = options.create;
    store_ = std::make_unique<cache_test::test_store_t>(env, store_options);
    {
      on_thread_t th(store_->home_thread());
      gated_ = std::make_unique<gated_store_t>(store_->serializer(), options.gate_closed, options.max_ser_block_size);
    }
    balancer_ = std::make_unique<dummy_cache_balancer_t>(options.budget);
    throttler_ = std::make_unique<alt::throttler_t>();
    page_cache_ = std::make_unique<page_cache_t>(gated_.get(), balancer_.get(), throttler_.get());
  }
  ~gated_env_t() {
    page_cache_.reset();
    throttler_.reset();
    balancer_.reset();
    {
      on_thread_t th(store_->home_thread());
      gated_.reset();
    }
    store_.reset();
  }

  page_cache_t *page_cache() const { return page_cache_.get(); }
  gated_store_t *gated() const { return gated_.get(); }
  threadnum_t store_thread() const { return store_->home_thread(); }

 private:
  std::unique_ptr<cache_test::test_store_t> store_;
  std::unique_ptr<gated_store_t> gated_;
  std::unique_ptr<cache_balancer_t> balancer_;
  std::unique_ptr<alt::throttler_t> throttler_;
  std::unique_ptr<page_cache_t> page_cache_;
};

cache_test::cache_options_t with_budget(int64_t budget) {
  cache_test::cache_options_t options;
  options.budget = budget;
  return options;
}

// Runs the body with three threads: the test's own and the store's.
void run(const std::function<void(disk_env_t *)> &body) { serializer_test::run_with_disk(body, 2); }

TEST(Page, LoadByIdFillsEveryWaiterNewestFirstAndEndsEvictableOnDisk) {
  run([](disk_env_t *env) {
    cache_test::page_cache_env_t cache_env(env);
    page_cache_t *pc = cache_env.page_cache();
    alt::evicter_t &evicter = pc->evicter();
    store_images(cache_env.serializer(), {image_t(5, 1, SER_SIZE)});

    const uint64_t clock = evicter.next_access_time();
    page_ptr_t ptr;
    ptr.init(new page_t(5, pc, pc->default_reads_account()));
    page_t *page = ptr.get_page_for_read();
    EXPECT_EQ(5u, page->block_id());
    EXPECT_EQ(clock + 1, page->access_time());
    EXPECT_TRUE(page->is_loading_now());
    EXPECT_FALSE(page->has_buf());
    EXPECT_TRUE(evicter.page_is_in_unevictable_bag(page));
    EXPECT_EQ(1u, page->snapshot_refcount());

    // Pulse order seen by subscriptions, which run inside the pulse.
    struct recorder_t : public signal_t::subscription_t {
      recorder_t(std::vector<int> *order, int n) : order_(order), n_(n) {}
      void run() override { order_->push_back(n_); }
      std::vector<int> *order_;
      int n_;
    };
    std::vector<int> order;
    std::vector<std::unique_ptr<page_acq_t>> acqs;
    std::vector<std::unique_ptr<recorder_t>> recorders;
    for (int i = 0; i < 3; ++i) {
      acqs.push_back(std::make_unique<page_acq_t>());
      acqs.back()->init(page, pc, pc->default_reads_account());
      EXPECT_FALSE(acqs.back()->buf_ready_signal()->is_pulsed());
      recorders.push_back(std::make_unique<recorder_t>(&order, i));
      recorders.back()->reset(acqs.back()->buf_ready_signal());
    }

    constexpr int READERS = 24;
    countdown_t readers(READERS);
    for (int i = 0; i < READERS; ++i) {
      coro_t::spawn_sometime([&] {
        page_acq_t acq;
        acq.init(page, pc, pc->default_reads_account());
        EXPECT_TRUE(holds_image(acq.get_buf_read(), 5, 1, SER_SIZE));
        EXPECT_EQ(SER_SIZE, acq.get_buf_size().ser_value());
        readers.done();
      });
    }
    readers.wait();
    EXPECT_EQ((std::vector<int>{2, 1, 0}), order);
    recorders.clear();
    acqs.clear();

    EXPECT_FALSE(page->is_loading_now());
    EXPECT_TRUE(page->has_buf());
    ASSERT_TRUE(page->is_disk_backed());
    EXPECT_EQ(SER_SIZE, page->block_token()->block_size().ser_value());
    EXPECT_FALSE(evicter.page_is_in_unevictable_bag(page));
    EXPECT_FALSE(evicter.page_is_in_evicted_bag(page));
    EXPECT_EQ(counted_size(SER_SIZE), page->estimated_memory_usage(pc));
    EXPECT_EQ(int64_t{counted_size(SER_SIZE)}, evicter.in_memory_size());

    // A waiter on a loaded page has its buffer before init returns, and the page stays in its bag.
    {
      page_acq_t acq;
      acq.init(page, pc, pc->default_reads_account());
      EXPECT_TRUE(acq.buf_ready_signal()->is_pulsed());
      EXPECT_FALSE(evicter.page_is_in_unevictable_bag(page));
      EXPECT_FALSE(evicter.page_is_in_evicted_bag(page));
    }
    EXPECT_FALSE(evicter.page_is_in_unevictable_bag(page));

    ptr.reset(pc);
    EXPECT_FALSE(ptr.has());
    EXPECT_EQ(0, evicter.in_memory_size());
  });
}

TEST(Page, DeferredPageReadsOnlyItsTokenUntilAWaiterComes) {
  run([](disk_env_t *env) {
    gated_env_t genv(env);
    page_cache_t *pc = genv.page_cache();
    alt::evicter_t &evicter = pc->evicter();
    store_images(pc->serializer(), {image_t(7, 3, 1000)});

    page_ptr_t ptr;
    ptr.init(new page_t(7, pc));
    page_t *page = ptr.get_page_for_read();
    EXPECT_FALSE(page->is_loading_now());
    EXPECT_TRUE(evicter.page_is_in_evicted_bag(page));
    EXPECT_EQ(0, evicter.in_memory_size());

    ASSERT_TRUE(yield_until([&] { return page->is_disk_backed(); }));
    EXPECT_FALSE(page->has_buf());
    EXPECT_TRUE(evicter.page_is_in_evicted_bag(page));
    // Counted by the token's size, rounded.
    EXPECT_EQ(counted_size(1000), page->estimated_memory_usage(pc));
    {
      on_thread_t th(genv.store_thread());
      EXPECT_EQ(0, genv.gated()->block_reads());
    }

    {
      page_acq_t acq;
      acq.init(page, pc, pc->default_reads_account());
      EXPECT_TRUE(page->is_loading_now());
      EXPECT_TRUE(evicter.page_is_in_unevictable_bag(page));
      EXPECT_TRUE(holds_image(acq.get_buf_read(), 7, 3, 1000));
      EXPECT_EQ(1000u, acq.get_buf_size().ser_value());
    }
    EXPECT_TRUE(page->has_buf());
    EXPECT_TRUE(page->is_disk_backed());
    EXPECT_EQ(int64_t{counted_size(1000)}, evicter.in_memory_size());
    ptr.reset(pc);
  });
}

// The token read of a deferred page and the real load that a waiter starts meet on the store's thread. The real
// load must read with the token that the token read stores, also when the index read is still waiting inside the
// store when the real load gets there.
TEST(Page, RealLoadWaitsForTheTokenReadItOvertakes) {
  for (bool gate_closed : {true, false}) {
    SCOPED_TRACE(gate_closed ? "index read held in the store" : "index read at once");
    run([gate_closed](disk_env_t *env) {
      gated_options_t options;
      options.gate_closed = gate_closed;
      gated_env_t genv(env, options);
      page_cache_t *pc = genv.page_cache();
      store_images(pc->serializer(), {image_t(9, 4, SER_SIZE)});

      page_ptr_t ptr;
      ptr.init(new page_t(9, pc));
      page_t *page = ptr.get_page_for_read();
      if (gate_closed) {
        on_thread_t th(genv.store_thread());
        ASSERT_TRUE(yield_until([&] { return genv.gated()->index_reads_at_gate() == 1; }));
      }

      std::optional<page_acq_t> acq;
      acq.emplace();
      acq->init(page, pc, pc->default_reads_account());
      EXPECT_TRUE(page->is_loading_now());
      if (gate_closed) {
        // This switch arrives after the real load's, which is now waiting for the token.
        on_thread_t th(genv.store_thread());
        EXPECT_EQ(0, genv.gated()->block_reads());
        genv.gated()->open_gate();
      }
      EXPECT_TRUE(holds_image(acq->get_buf_read(), 9, 4, SER_SIZE));
      EXPECT_TRUE(page->is_disk_backed());
      {
        on_thread_t th(genv.store_thread());
        EXPECT_EQ(1, genv.gated()->block_reads());
        EXPECT_EQ(0, genv.gated()->null_token_block_reads());
      }
      acq.reset();
      // The token read came back after the real load took over and left the page alone.
      EXPECT_FALSE(page->is_loading_now());
      EXPECT_TRUE(page->has_buf());
      EXPECT_FALSE(pc->evicter().page_is_in_unevictable_bag(page));
      EXPECT_FALSE(pc->evicter().page_is_in_evicted_bag(page));
      ptr.reset(pc);
    });
  }
}

TEST(Page, MaximumSizeCountsUnroundedWhileNeitherBufferNorToken) {
  run([](disk_env_t *env) {
    gated_options_t options;
    options.gate_closed = true;
    options.max_ser_block_size = 4000;
    gated_env_t genv(env, options);
    page_cache_t *pc = genv.page_cache();
    store_images(pc->serializer(), {image_t(2, 1, SER_SIZE)});
    page_ptr_t ptr;
    ptr.init(new page_t(2, pc));
    EXPECT_EQ(4000u + OVERHEAD, ptr.get_page_for_read()->estimated_memory_usage(pc));
    {
      on_thread_t th(genv.store_thread());
      ASSERT_TRUE(yield_until([&] { return genv.gated()->index_reads_at_gate() == 1; }));
      genv.gated()->open_gate();
    }
    ASSERT_TRUE(yield_until([&] { return ptr.get_page_for_read()->is_disk_backed(); }));
    EXPECT_EQ(counted_size(SER_SIZE), ptr.get_page_for_read()->estimated_memory_usage(pc));
    ptr.reset(pc);
  });
}

// The last pointer goes while the page's load is out at the store: the load finishes its I/O and drops the result.
// The page cache's destruction waits for it, and its evicter finds every bag empty.
TEST(Page, LoadsOutliveTheirDestroyedPage) {
  enum class form_t { by_id, token_read, real_load_after_token_read, reload_by_token, copy };
  for (form_t form :
       {form_t::by_id, form_t::token_read, form_t::real_load_after_token_read, form_t::reload_by_token, form_t::copy}) {
    SCOPED_TRACE(static_cast<int>(form));
    run([form](disk_env_t *env) {
      // Budget 0: a loaded page that nobody waits for is evicted at once.
      gated_options_t options;
      options.budget = 0;
      auto genv = std::make_unique<gated_env_t>(env, options);
      page_cache_t *pc = genv->page_cache();
      alt::cache_account_t *account = pc->default_reads_account();
      store_images(pc->serializer(), {image_t(4, 2, SER_SIZE)});
      page_ptr_t ptr;
      page_ptr_t copyee;
      switch (form) {
        case form_t::by_id:
          ptr.init(new page_t(4, pc, account));
          break;
        case form_t::token_read:
          ptr.init(new page_t(4, pc));
          break;
        case form_t::real_load_after_token_read: {
          ptr.init(new page_t(4, pc));
          page_acq_t acq;
          acq.init(ptr.get_page_for_read(), pc, account);
          break;
        }
        case form_t::reload_by_token: {
          ptr.init(new page_t(4, pc, account));
          page_t *page = ptr.get_page_for_read();
          ASSERT_TRUE(yield_until([&] { return !page->is_loading_now(); }));
          ASSERT_TRUE(pc->evicter().page_is_in_evicted_bag(page));
          page_acq_t acq;
          acq.init(page, pc, account);
          EXPECT_TRUE(page->is_loading_now());
          break;
        }
        case form_t::copy:
          copyee.init(new page_t(4, pc, account));
          ptr.init(new page_t(copyee.get_page_for_read(), pc, account));
          EXPECT_EQ(2u, copyee.get_page_for_read()->snapshot_refcount());
          copyee.reset(pc);
          break;
      }
      ptr.reset(pc);
      genv.reset();
      // The store still serves the block.
      options.create = false;
      genv = std::make_unique<gated_env_t>(env, options);
      pc = genv->page_cache();
      ptr.init(new page_t(4, pc, pc->default_reads_account()));
      {
        page_acq_t acq;
        acq.init(ptr.get_page_for_read(), pc, pc->default_reads_account());
        EXPECT_TRUE(holds_image(acq.get_buf_read(), 4, 2, SER_SIZE));
      }
      ptr.reset(pc);
    });
  }
}

TEST(Page, WritingThroughASharedPointerCopiesAndLeavesReadersTheOldVersion) {
  run([](disk_env_t *env) {
    cache_test::page_cache_env_t cache_env(env);
    page_cache_t *pc = cache_env.page_cache();
    alt::cache_account_t *account = pc->default_reads_account();
    store_images(cache_env.serializer(), {image_t(1, 1, SER_SIZE), image_t(2, 1, SER_SIZE)});

    page_ptr_t a;
    a.init(new page_t(1, pc, account));
    page_t *old_page = a.get_page_for_read();
    {
      page_acq_t acq;
      acq.init(old_page, pc, account);
      acq.get_buf_read();
    }
    // Held alone: written in place.
    EXPECT_EQ(old_page, a.get_page_for_write(pc, account));
    EXPECT_EQ(1u, old_page->snapshot_refcount());

    page_ptr_t b;
    b.init(old_page);
    std::optional<page_acq_t> reader;
    reader.emplace();
    reader->init(old_page, pc, account);
    const void *old_data = reader->get_buf_read();

    page_t *new_page = a.get_page_for_write(pc, account);
    ASSERT_NE(old_page, new_page);
    EXPECT_EQ(new_page, a.get_page_for_read());
    EXPECT_EQ(1u, new_page->snapshot_refcount());
    EXPECT_EQ(1u, old_page->snapshot_refcount());
    EXPECT_EQ(1u, new_page->block_id());
    EXPECT_FALSE(new_page->is_disk_backed());
    EXPECT_TRUE(old_page->is_disk_backed());
    // Another write through the same pointer needs no further copy.
    EXPECT_EQ(new_page, a.get_page_for_write(pc, account));
    {
      page_acq_t writer;
      writer.init(new_page, pc, account);
      EXPECT_TRUE(holds_image(writer.get_buf_read(), 1, 1, SER_SIZE));
      memset(writer.get_buf_write(block_size_t::make_from_ser(SER_SIZE)), 0xab, 100);
    }
    EXPECT_TRUE(holds_image(old_data, 1, 1, SER_SIZE));
    EXPECT_TRUE(holds_image(reader->get_buf_read(), 1, 1, SER_SIZE));
    EXPECT_TRUE(old_page->is_disk_backed());
    reader.reset();
    b.reset(pc);
    a.reset(pc);

    // A copy of a page that is still loading waits for it, and starts nothing else.
    a.init(new page_t(2, pc, account));
    b.init(a.get_page_for_read());
    page_t *loading = a.get_page_for_read();
    EXPECT_TRUE(loading->is_loading_now());
    page_t *copy = b.get_page_for_write(pc, account);
    ASSERT_NE(loading, copy);
    EXPECT_TRUE(copy->is_loading_now());
    // The copy's coroutine holds the copyee until it is done.
    EXPECT_EQ(2u, loading->snapshot_refcount());
    {
      page_acq_t acq;
      acq.init(copy, pc, account);
      EXPECT_TRUE(holds_image(acq.get_buf_read(), 2, 1, SER_SIZE));
    }
    EXPECT_EQ(1u, loading->snapshot_refcount());
    EXPECT_FALSE(copy->is_disk_backed());
    EXPECT_TRUE(loading->is_disk_backed());
    a.reset(pc);
    b.reset(pc);
    EXPECT_EQ(0, pc->evicter().in_memory_size());
  });
}

TEST(Page, GetBufWriteResizesKeepingBytesAndDropsTheToken) {
  struct case_t {
    uint32_t stored;
    uint32_t written;
  };
  for (case_t c : {case_t{SER_SIZE, SER_SIZE}, case_t{1000, 3000}, case_t{SER_SIZE, 2000}}) {
    SCOPED_TRACE(std::to_string(c.stored) + " -> " + std::to_string(c.written));
    run([c](disk_env_t *env) {
      // Budget 0: the page would be evicted if it were still disk-backed.
      cache_test::page_cache_env_t cache_env(env, with_budget(0));
      page_cache_t *pc = cache_env.page_cache();
      alt::cache_account_t *account = pc->default_reads_account();
      store_images(cache_env.serializer(), {image_t(3, 5, c.stored)});
      page_ptr_t ptr;
      ptr.init(new page_t(3, pc, account));
      page_t *page = ptr.get_page_for_read();
      {
        page_acq_t acq;
        acq.init(page, pc, account);
        acq.get_buf_read();
        EXPECT_TRUE(page->is_disk_backed());
        const uint8_t *data = static_cast<const uint8_t *>(acq.get_buf_write(block_size_t::make_from_ser(c.written)));
        EXPECT_FALSE(page->is_disk_backed());
        EXPECT_EQ(c.written, acq.get_buf_size().ser_value());
        EXPECT_EQ(c.written, page->get_loaded_block_size().ser_value());
        buf_ptr_t image = serializer_test::make_block(3, 5, c.stored);
        const uint32_t kept = std::min(c.stored, c.written) - 8;
        EXPECT_EQ(0, memcmp(data, image.cache_data(), kept));
        for (uint32_t i = kept; i < c.written - 8; ++i) ASSERT_EQ(0, data[i]) << i;
        EXPECT_EQ(counted_size(c.written), page->estimated_memory_usage(pc));
        EXPECT_EQ(int64_t{counted_size(c.written)}, pc->evicter().in_memory_size());
      }
      // Unbacked now: it stays in memory under any budget.
      EXPECT_TRUE(page->has_buf());
      EXPECT_FALSE(pc->evicter().page_is_in_unevictable_bag(page));
      EXPECT_FALSE(pc->evicter().page_is_in_evicted_bag(page));
      EXPECT_EQ(int64_t{counted_size(c.written)}, pc->evicter().in_memory_size());
      ptr.reset(pc);
    });
  }
}

TEST(Page, EvictedPageReloadsByTokenWhenAWaiterComes) {
  run([](disk_env_t *env) {
    gated_options_t options;
    options.budget = 0;
    gated_env_t genv(env, options);
    page_cache_t *pc = genv.page_cache();
    alt::evicter_t &evicter = pc->evicter();
    alt::cache_account_t *account = pc->default_reads_account();
    store_images(pc->serializer(), {image_t(6, 8, SER_SIZE)});
    page_ptr_t ptr;
    ptr.init(new page_t(6, pc, account));
    page_t *page = ptr.get_page_for_read();
    for (int round = 0; round < 3; ++round) {
      {
        page_acq_t acq;
        acq.init(page, pc, account);
        EXPECT_TRUE(holds_image(acq.get_buf_read(), 6, 8, SER_SIZE));
        // Held, it keeps its buffer although the budget is 0.
        EXPECT_FALSE(evicter.page_is_in_evicted_bag(page));
        EXPECT_TRUE(page->has_buf());
      }
      // Budget 0 takes the buffer as soon as nobody waits; the token stays.
      EXPECT_FALSE(page->has_buf());
      EXPECT_TRUE(page->is_disk_backed());
      EXPECT_TRUE(evicter.page_is_in_evicted_bag(page));
      EXPECT_EQ(0, evicter.in_memory_size());
      EXPECT_EQ(counted_size(SER_SIZE), page->estimated_memory_usage(pc));
    }
    {
      on_thread_t th(genv.store_thread());
      EXPECT_EQ(3, genv.gated()->block_reads());
    }
    ptr.reset(pc);
  });
}

// Many readers on several pages under a budget of a few pages: every read sees its block's bytes, whatever was
// evicted and reloaded meanwhile.
TEST(Page, ConcurrentReadersUnderASmallBudgetAlwaysSeeTheirBlock) {
  run([](disk_env_t *env) {
    constexpr int BLOCKS = 40;
    const int64_t budget = 5 * int64_t{counted_size(SER_SIZE)};
    cache_test::page_cache_env_t cache_env(env, with_budget(budget));
    page_cache_t *pc = cache_env.page_cache();
    std::vector<image_t> images;
    for (block_id_t id = 0; id < BLOCKS; ++id) images.emplace_back(id, id + 100, SER_SIZE);
    store_images(cache_env.serializer(), images);

    std::vector<page_ptr_t> pages(BLOCKS);
    for (block_id_t id = 0; id < BLOCKS; ++id) {
      // Half load by id, half read only their tokens first.
      pages[id].init(id % 2 == 0 ? new page_t(id, pc, pc->default_reads_account()) : new page_t(id, pc));
    }
    constexpr int READERS = 32;
    countdown_t readers(READERS);
    int bad_reads = 0;
    for (int r = 0; r < READERS; ++r) {
      coro_t::spawn_sometime([&, r] {
        std::mt19937 rng(r);
        for (int i = 0; i < 30; ++i) {
          const block_id_t id = rng() % BLOCKS;
          page_acq_t acq;
          acq.init(pages[id].get_page_for_read(), pc, pc->default_reads_account());
          if (!holds_image(acq.get_buf_read(), id, id + 100, SER_SIZE))
            ++bad_reads;
          if (rng() % 3 == 0)
            coro_t::yield();
        }
        readers.done();
      });
    }
    readers.wait();
    EXPECT_EQ(0, bad_reads);
    EXPECT_LE(pc->evicter().in_memory_size(), budget);
    for (page_ptr_t &p : pages) EXPECT_FALSE(p.get_page_for_read()->is_loading_now());
    for (page_ptr_t &p : pages) p.reset(pc);
    EXPECT_EQ(0, pc->evicter().in_memory_size());
  });
}

// Readers keep pointers to the versions they started with while writers write new versions through the blocks'
// pointers, which copy whatever a reader still shares; old versions are evicted and reloaded meanwhile. A block has
// at most one writer at a time and no new reader while it is written, as the page cache's queues ensure.
TEST(Page, SnapshotsKeepTheirBytesWhileWritersCopyUnderASmallBudget) {
  run([](disk_env_t *env) {
    constexpr int BLOCKS = 12;
    cache_test::page_cache_env_t cache_env(env, with_budget(3 * int64_t{counted_size(SER_SIZE)}));
    page_cache_t *pc = cache_env.page_cache();
    alt::cache_account_t *account = pc->default_reads_account();
    std::vector<image_t> images;
    for (block_id_t id = 0; id < BLOCKS; ++id) images.emplace_back(id, 1, SER_SIZE);
    store_images(cache_env.serializer(), images);

    struct block_t {
      page_ptr_t current;
      uint64_t version = 1;
      bool writing = false;
    };
    std::vector<block_t> blocks(BLOCKS);
    for (block_id_t id = 0; id < BLOCKS; ++id) {
      blocks[id].current.init(id % 2 == 0 ? new page_t(id, pc, account) : new page_t(id, pc));
    }

    constexpr int READERS = 20;
    constexpr int WRITERS = 6;
    countdown_t all(READERS + WRITERS);
    int bad_reads = 0;
    int copies = 0;
    for (int r = 0; r < READERS; ++r) {
      coro_t::spawn_sometime([&, r] {
        std::mt19937 rng(r);
        for (int i = 0; i < 25; ++i) {
          const block_id_t id = rng() % BLOCKS;
          if (blocks[id].writing) {
            coro_t::yield();
            continue;
          }
          page_ptr_t snapshot;
          snapshot.init(blocks[id].current.get_page_for_read());
          const uint64_t version = blocks[id].version;
          for (int look = 0; look < 3; ++look) {
            {
              page_acq_t acq;
              acq.init(snapshot.get_page_for_read(), pc, account);
              if (!holds_image(acq.get_buf_read(), id, version, SER_SIZE))
                ++bad_reads;
            }
            coro_t::yield();
          }
          snapshot.reset(pc);
        }
        all.done();
      });
    }
    for (int w = 0; w < WRITERS; ++w) {
      coro_t::spawn_sometime([&, w] {
        std::mt19937 rng(1000 + w);
        for (int i = 0; i < 25; ++i) {
          const block_id_t id = rng() % BLOCKS;
          block_t *block = &blocks[id];
          if (block->writing) {
            coro_t::yield();
            continue;
          }
          block->writing = true;
          page_t *before = block->current.get_page_for_read();
          page_t *page = block->current.get_page_for_write(pc, account);
          if (page != before)
            ++copies;
          {
            page_acq_t acq;
            acq.init(page, pc, account);
            if (!holds_image(acq.get_buf_read(), id, block->version, SER_SIZE))
              ++bad_reads;
            buf_ptr_t image = serializer_test::make_block(id, block->version + 1, SER_SIZE);
            memcpy(acq.get_buf_write(image.block_size()), image.cache_data(), image.block_size().value());
            ++block->version;
          }
          block->writing = false;
          coro_t::yield();
        }
        all.done();
      });
    }
    all.wait();
    EXPECT_EQ(0, bad_reads);
    EXPECT_GT(copies, 0);
    for (block_id_t id = 0; id < BLOCKS; ++id) {
      page_acq_t acq;
      acq.init(blocks[id].current.get_page_for_read(), pc, account);
      EXPECT_TRUE(holds_image(acq.get_buf_read(), id, blocks[id].version, SER_SIZE)) << id;
    }
    for (block_t &block : blocks) block.current.reset(pc);
    EXPECT_EQ(0, pc->evicter().in_memory_size());
  });
}

TEST(Page, AccessStampsFollowTheClockAndReadAheadPagesStartOldest) {
  run([](disk_env_t *env) {
    cache_test::page_cache_env_t cache_env(env);
    page_cache_t *pc = cache_env.page_cache();
    alt::evicter_t &evicter = pc->evicter();
    const block_size_t size = block_size_t::make_from_ser(SER_SIZE);

    // A new block: stamped at construction, unbacked, in memory.
    const uint64_t before = evicter.next_access_time();
    page_ptr_t fresh;
    buf_ptr_t fresh_buf = buf_ptr_t::allocate_zeroed(size);
    fresh.init(new page_t(11, std::move(fresh_buf), pc));
    page_t *page = fresh.get_page_for_read();
    EXPECT_EQ(before + 1, page->access_time());
    EXPECT_TRUE(page->has_buf());
    EXPECT_FALSE(page->is_disk_backed());
    EXPECT_FALSE(page->is_loading_now());
    {
      page_acq_t acq;
      acq.init(page, pc, pc->default_reads_account());
      EXPECT_TRUE(acq.buf_ready_signal()->is_pulsed());
      // Queuing stamps nothing; every buffer access does.
      EXPECT_EQ(before + 1, page->access_time());
      acq.get_buf_read();
      EXPECT_EQ(before + 2, page->access_time());
      acq.get_buf_read();
      EXPECT_EQ(before + 3, page->access_time());
      acq.get_buf_write(size);
      EXPECT_EQ(before + 4, page->access_time());
    }

    // A read-ahead block: disk-backed, stamped one below the clock's start, so older than any stamped page.
    store_images(cache_env.serializer(), {image_t(12, 1, SER_SIZE)});
    block_token_t token;
    buf_ptr_t ahead_buf;
    {
      on_thread_t th(cache_env.serializer()->home_thread());
      token = cache_env.serializer()->index_read(12);
      ahead_buf = cache_env.serializer()->block_read(token, pc->default_reads_account()->get());
    }
    page_ptr_t ahead;
    ahead.init(new page_t(12, std::move(ahead_buf), token, pc));
    page_t *ahead_page = ahead.get_page_for_read();
    EXPECT_EQ(UINT64_MAX - 101, ahead_page->access_time());
    EXPECT_TRUE(ahead_page->is_disk_backed());
    EXPECT_EQ(token.get(), ahead_page->block_token().get());
    const uint64_t clock = evicter.next_access_time();
    EXPECT_GT(clock - ahead_page->access_time(), clock - page->access_time());
    {
      page_acq_t acq;
      acq.init(ahead_page, pc, pc->default_reads_account());
      EXPECT_TRUE(holds_image(acq.get_buf_read(), 12, 1, SER_SIZE));
      EXPECT_GT(ahead_page->access_time(), clock);
    }
    EXPECT_EQ(int64_t{2 * counted_size(SER_SIZE)}, evicter.in_memory_size());

    // A token set by a flush makes an unbacked page disk-backed; the flush moves it to its bag.
    alt::eviction_bag_t *bag = evicter.proper_eviction_bag(page);
    page->set_block_token(token, pc);
    evicter.move_to_proper_bag(bag, page);
    EXPECT_TRUE(page->is_disk_backed());
    EXPECT_EQ(int64_t{2 * counted_size(SER_SIZE)}, evicter.in_memory_size());
    fresh.reset(pc);
    ahead.reset(pc);
  });
}

TEST(Page, TimestampedPointerKeepsItsVersionAndMoves) {
  run([](disk_env_t *env) {
    cache_test::page_cache_env_t cache_env(env);
    page_cache_t *pc = cache_env.page_cache();
    timestamped_page_ptr_t empty;
    EXPECT_FALSE(empty.has());
    EXPECT_EQ(repli_timestamp_t::invalid, empty.get_timestamp());
    // A deleted block's version: a recency and no page.
    empty.init(repli_timestamp_t{7}, nullptr);
    EXPECT_FALSE(empty.has());
    EXPECT_EQ(repli_timestamp_t{7}, empty.get_timestamp());
    empty.reset(pc);

    timestamped_page_ptr_t kept;
    kept.init(repli_timestamp_t{42}, new page_t(3, buf_ptr_t::allocate_zeroed(block_size_t::make_from_ser(512)), pc));
    page_t *page = kept.get_page_for_read();
    EXPECT_EQ(1u, page->snapshot_refcount());
    timestamped_page_ptr_t moved(std::move(kept));
    EXPECT_FALSE(kept.has());
    EXPECT_EQ(repli_timestamp_t::invalid, kept.get_timestamp());
    EXPECT_EQ(page, moved.get_page_for_read());
    EXPECT_EQ(repli_timestamp_t{42}, moved.get_timestamp());
    kept = std::move(moved);
    EXPECT_EQ(page, kept.get_page_for_read());
    EXPECT_EQ(1u, page->snapshot_refcount());
    kept.reset(pc);
    EXPECT_FALSE(kept.has());
    EXPECT_EQ(0, pc->evicter().in_memory_size());
  });
}

// Each misuse runs in a child, with the message it must stop the process with.
TEST(Page, MisuseStopsTheProcess) {
  enum class misuse_t { unloadable, destroyed_with_waiter, buffer_of_unloaded_page, acquired_twice, destroyed_in_bag };
  struct case_t {
    misuse_t misuse;
    const char *message;
  };
  const case_t cases[] = {
      {misuse_t::unloadable, "An unloaded block is not in a loadable state."},
      {misuse_t::destroyed_with_waiter, "non-detached intrusive list half-node destroyed"},
      {misuse_t::buffer_of_unloaded_page, "Guarantee failed: [ser_buffer_.has()] "},
      {misuse_t::acquired_twice, "Guarantee failed: [!elem->in_a_list()] "},
      {misuse_t::destroyed_in_bag, "Guarantee failed: [index_ == NOT_IN_A_BAG] "},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_TRUE(test_support::stops_with(
        [&c] {
          run([&c](disk_env_t *env) {
            cache_test::page_cache_env_t cache_env(env);
            page_cache_t *pc = cache_env.page_cache();
            alt::cache_account_t *account = pc->default_reads_account();
            store_images(cache_env.serializer(), {image_t(1, 1, SER_SIZE)});
            page_ptr_t ptr;
            page_acq_t acq;
            switch (c.misuse) {
              case misuse_t::unloadable: {
                // Block 30 was never written: its token read finds nothing.
                ptr.init(new page_t(30, pc));
                {
                  // Behind the token read on the store's thread, and back behind it.
                  on_thread_t th(cache_env.serializer()->home_thread());
                }
                for (int i = 0; i < 100; ++i) coro_t::yield();
                acq.init(ptr.get_page_for_read(), pc, account);
                break;
              }
              case misuse_t::destroyed_with_waiter:
                ptr.init(new page_t(1, pc, account));
                acq.init(ptr.get_page_for_read(), pc, account);
                acq.get_buf_read();
                ptr.reset(pc);
                break;
              case misuse_t::buffer_of_unloaded_page:
                ptr.init(new page_t(1, pc));
                ptr.get_page_for_read()->get_page_buf(pc);
                break;
              case misuse_t::acquired_twice:
                ptr.init(new page_t(1, pc, account));
                acq.init(ptr.get_page_for_read(), pc, account);
                acq.init(ptr.get_page_for_read(), pc, account);
                break;
              case misuse_t::destroyed_in_bag:
                delete new page_t(1, buf_ptr_t::allocate_zeroed(block_size_t::make_from_ser(SER_SIZE)), pc);
                break;
            }
          });
        },
        c.message));
  }
}

}  // namespace page_test
}  // namespace
