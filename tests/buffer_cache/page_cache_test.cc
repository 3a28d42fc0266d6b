// The page cache over a real log store: the queue order of block acquisitions, snapshots, recencies, read
// accounts, read-ahead offers and the reuse of deleted ids, with the store on another thread than the cache.

#include "buffer_cache/page_cache.hpp"

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "buffer_cache/alt.hpp"
#include "buffer_cache/cache_balancer.hpp"
#include "buffer_cache/cache_test_fixture.hpp"
#include "buffer_cache/page.hpp"
#include "buffer_cache/page_txn.hpp"
#include "buffer_cache/throttler.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/timing.hpp"
#include "runtime/coroutines.hpp"
#include "serializer/forwarding_serializer.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace page_cache_test {

using alt::current_page_acq_t;
using alt::page_cache_t;
using alt::page_txn_t;
using cache_test::cache_options_t;
using cache_test::page_cache_env_t;
using serializer_test::disk_env_t;
using serializer_test::run_with_disk;

std::unique_ptr<page_txn_t> make_txn(page_cache_env_t *env) {
  return std::make_unique<page_txn_t>(env->page_cache(), env->throttler()->begin_txn_or_throttle(1), nullptr);
}

// Commits and waits until the flush has completed.
void commit(page_cache_t *page_cache, std::unique_ptr<page_txn_t> txn) {
  cond_t done;
  page_cache->flush_and_destroy_txn(std::move(txn), [&done](alt::throttler_acq_t *) { done.pulse(); });
  done.wait_lazily_unordered();
}

// Waits for write access and makes the block's bytes the value followed by zeros.
void write_value(current_page_acq_t *acq, uint64_t value) {
  page_cache_t *page_cache = acq->page_cache();
  alt::page_t *page = acq->current_page_for_write(page_cache->default_reads_account());
  alt::page_acq_t page_acq;
  page_acq.init(page, page_cache, page_cache->default_reads_account());
  void *buf = page_acq.get_buf_write(page_cache->max_block_size());
  memset(buf, 0, page_cache->max_block_size().value());
  memcpy(buf, &value, sizeof(value));
}

uint64_t read_value(current_page_acq_t *acq) {
  page_cache_t *page_cache = acq->page_cache();
  alt::page_t *page = acq->current_page_for_read(page_cache->default_reads_account());
  alt::page_acq_t page_acq;
  page_acq.init(page, page_cache, page_cache->default_reads_account());
  uint64_t value;
  memcpy(&value, page_acq.get_buf_read(), sizeof(value));
  return value;
}

// Makes a new normal block holding the value, flushed.
block_id_t make_block(page_cache_env_t *env, uint64_t value) {
  std::unique_ptr<page_txn_t> txn = make_txn(env);
  block_id_t block_id;
  {
    current_page_acq_t acq(txn.get(), block_type_t::normal);
    write_value(&acq, value);
    block_id = acq.block_id();
  }
  commit(env->page_cache(), std::move(txn));
  return block_id;
}

uint64_t get_value(page_cache_env_t *env, block_id_t block_id) {
  current_page_acq_t acq(env->page_cache(), block_id, read_access);
  return read_value(&acq);
}

void nap(int64_t ms) {
  cond_t never;
  sleep_interruptible(ms, &never);
}

// Waits (a few seconds at most) until the condition holds; cross-thread hops need real time.
bool eventually(const std::function<bool()> &condition) {
  for (int i = 0; i < 5000; ++i) {
    if (condition())
      return true;
    coro_t::yield();
    nap(1);
  }
  return condition();
}

// Runs the body with the store on a thread of its own.
void run(const std::function<void(disk_env_t *)> &body) { run_with_disk(body, 2); }

// Runs the body over a page cache on a new store file.
void run_over_page_cache(const std::function<void(page_cache_env_t *)> &body, int workers = 2) {
  run_with_disk(
      [&](disk_env_t *disk) {
        page_cache_env_t env(disk);
        body(&env);
      },
      workers);
}

// The options that open the store file made before.
cache_options_t reopened(cache_options_t options = cache_options_t()) {
  options.create = false;
  return options;
}

// Runs the body over the log store alone and over the log store under a merger.
void for_each_stack(const std::function<void(disk_env_t *, const cache_options_t &)> &body, int workers) {
  for (bool with_merger : {false, true}) {
    SCOPED_TRACE(with_merger ? "merger" : "log store");
    cache_options_t options;
    options.with_merger = with_merger;
    run_with_disk([&](disk_env_t *disk) { body(disk, options); }, workers);
  }
}

TEST(PageCacheQueue, TwoReadersThenAWriter) {
  run_over_page_cache([](page_cache_env_t *env) {
    page_cache_t *page_cache = env->page_cache();
    const block_id_t block_id = make_block(env, 7);

    auto reader1 = std::make_unique<current_page_acq_t>(page_cache, block_id, read_access);
    auto reader2 = std::make_unique<current_page_acq_t>(page_cache, block_id, read_access);
    std::unique_ptr<page_txn_t> txn = make_txn(env);
    auto writer = std::make_unique<current_page_acq_t>(txn.get(), block_id, access_t::write);

    EXPECT_TRUE(reader1->read_acq_signal()->is_pulsed());
    EXPECT_TRUE(reader2->read_acq_signal()->is_pulsed());
    EXPECT_TRUE(writer->read_acq_signal()->is_pulsed());
    EXPECT_FALSE(writer->write_acq_signal()->is_pulsed());
    EXPECT_EQ(reader1->block_version(), reader2->block_version());
    EXPECT_EQ(reader1->block_version() + 1, writer->block_version());

    // The writer reads the block at once, before it may change it.
    EXPECT_EQ(7u, read_value(writer.get()));
    EXPECT_EQ(7u, read_value(reader2.get()));

    reader2.reset();
    EXPECT_FALSE(writer->write_acq_signal()->is_pulsed());
    reader1.reset();
    EXPECT_TRUE(writer->write_acq_signal()->is_pulsed());
    write_value(writer.get(), 8);
    writer.reset();
    commit(page_cache, std::move(txn));
    EXPECT_EQ(8u, get_value(env, block_id));
  });
}

// A reader behind a writer waits until the writer leaves, and then sees the writer's version. A writer that
// changed the block is made read-only and snapshotted as it leaves (its version waits for the flush).
TEST(PageCacheQueue, AReaderBehindAWriterWaitsForIt) {
  for (bool writer_changes : {false, true}) {
    SCOPED_TRACE(writer_changes ? "writer changes the block" : "writer leaves the block as it was");
    run_over_page_cache([&](page_cache_env_t *env) {
      page_cache_t *page_cache = env->page_cache();
      const block_id_t block_id = make_block(env, 1);

      std::unique_ptr<page_txn_t> txn = make_txn(env);
      auto writer = std::make_unique<current_page_acq_t>(txn.get(), block_id, access_t::write);
      EXPECT_TRUE(writer->read_acq_signal()->is_pulsed());
      EXPECT_TRUE(writer->write_acq_signal()->is_pulsed());
      current_page_acq_t reader(page_cache, block_id, read_access);
      current_page_acq_t second_reader(page_cache, block_id, read_access);
      EXPECT_FALSE(reader.read_acq_signal()->is_pulsed());
      EXPECT_EQ(writer->block_version(), reader.block_version());

      bool reader_saw = false;
      uint64_t seen = 0;
      cond_t reader_done;
      coro_t::spawn_sometime([&] {
        seen = read_value(&reader);
        reader_saw = true;
        reader_done.pulse();
      });
      EXPECT_EQ(1u, read_value(writer.get()));
      if (writer_changes)
        write_value(writer.get(), 2);
      coro_t::yield();
      coro_t::yield();
      EXPECT_FALSE(reader_saw);
      EXPECT_FALSE(reader.read_acq_signal()->is_pulsed());

      writer.reset();
      EXPECT_TRUE(reader.read_acq_signal()->is_pulsed());
      EXPECT_TRUE(second_reader.read_acq_signal()->is_pulsed());
      reader_done.wait_lazily_unordered();
      const uint64_t expected = writer_changes ? 2 : 1;
      EXPECT_EQ(expected, seen);
      EXPECT_EQ(expected, read_value(&second_reader));
      commit(page_cache, std::move(txn));
      EXPECT_EQ(expected, get_value(env, block_id));
    });
  }
}

// A writer queued behind another writer gets read access only when the first one leaves.
TEST(PageCacheQueue, WritersPassOneAtATimeInQueueOrder) {
  run_over_page_cache([](page_cache_env_t *env) {
    page_cache_t *page_cache = env->page_cache();
    const block_id_t block_id = make_block(env, 0);

    std::unique_ptr<page_txn_t> txn1 = make_txn(env);
    std::unique_ptr<page_txn_t> txn2 = make_txn(env);
    auto reader = std::make_unique<current_page_acq_t>(page_cache, block_id, read_access);
    auto writer1 = std::make_unique<current_page_acq_t>(txn1.get(), block_id, access_t::write);
    auto writer2 = std::make_unique<current_page_acq_t>(txn2.get(), block_id, access_t::write);
    EXPECT_TRUE(writer1->read_acq_signal()->is_pulsed());
    EXPECT_FALSE(writer1->write_acq_signal()->is_pulsed());
    EXPECT_FALSE(writer2->read_acq_signal()->is_pulsed());

    reader.reset();
    EXPECT_TRUE(writer1->write_acq_signal()->is_pulsed());
    EXPECT_FALSE(writer2->read_acq_signal()->is_pulsed());
    write_value(writer1.get(), 11);
    writer1.reset();
    EXPECT_TRUE(writer2->read_acq_signal()->is_pulsed());
    EXPECT_TRUE(writer2->write_acq_signal()->is_pulsed());
    EXPECT_EQ(11u, read_value(writer2.get()));
    write_value(writer2.get(), 12);
    writer2.reset();

    // The second depends on the first: committing it first flushes nothing until the first commits.
    cond_t second_done;
    page_cache->flush_and_destroy_txn(std::move(txn2), [&](alt::throttler_acq_t *) { second_done.pulse(); });
    coro_t::yield();
    EXPECT_FALSE(second_done.is_pulsed());
    commit(page_cache, std::move(txn1));
    second_done.wait_lazily_unordered();
    EXPECT_EQ(12u, get_value(env, block_id));
  });
}

// Also over a block that is not in memory: the snapshot then holds a page that has read only its token, and the
// writer's copy loads the bytes first.
TEST(PageCacheSnapshot, ASnapshottedReaderKeepsItsVersion) {
  for (bool reopen_first : {false, true}) {
    SCOPED_TRACE(reopen_first ? "block not in memory" : "block in memory");
    run([&](disk_env_t *disk) {
      block_id_t block_id;
      std::unique_ptr<page_cache_env_t> first = std::make_unique<page_cache_env_t>(disk);
      block_id = make_block(first.get(), 100);
      if (reopen_first) {
        first.reset();
        first = std::make_unique<page_cache_env_t>(disk, reopened());
      }
      page_cache_env_t &env = *first;
      page_cache_t *page_cache = env.page_cache();
      {
        std::unique_ptr<page_txn_t> txn = make_txn(&env);
        {
          current_page_acq_t toucher(txn.get(), block_id, access_t::write);
          toucher.set_recency(repli_timestamp_t{40});
          EXPECT_EQ(repli_timestamp_t{40}, toucher.recency());
          // Touched only: not dirtied.
          EXPECT_FALSE(toucher.dirtied_page());
          EXPECT_TRUE(toucher.touched_page());
        }
        commit(page_cache, std::move(txn));
      }

      auto snapshot = std::make_unique<current_page_acq_t>(page_cache, block_id, read_access);
      snapshot->set_snapshotted();
      EXPECT_TRUE(snapshot->declared_snapshotted());
      EXPECT_EQ(repli_timestamp_t{40}, snapshot->recency());
      EXPECT_EQ(!reopen_first, snapshot->current_page_for_read(page_cache->default_reads_account())->has_buf());

      // The snapshot has left the queue: a writer gets write access at once.
      std::unique_ptr<page_txn_t> txn = make_txn(&env);
      auto writer = std::make_unique<current_page_acq_t>(txn.get(), block_id, access_t::write);
      EXPECT_TRUE(writer->write_acq_signal()->is_pulsed());
      write_value(writer.get(), 200);
      writer->set_recency(repli_timestamp_t{50});

      // A snapshot queued behind the writer sees the writer's version once the writer turns read-only.
      auto late_snapshot = std::make_unique<current_page_acq_t>(page_cache, block_id, read_access);
      late_snapshot->set_snapshotted();
      EXPECT_FALSE(late_snapshot->read_acq_signal()->is_pulsed());

      EXPECT_EQ(100u, read_value(snapshot.get()));
      writer.reset();  // dirtied: its version is kept for the flush
      EXPECT_TRUE(late_snapshot->read_acq_signal()->is_pulsed());
      EXPECT_EQ(200u, read_value(late_snapshot.get()));
      EXPECT_EQ(repli_timestamp_t{50}, late_snapshot->recency());

      // A third writer changes the block again while both snapshots live.
      std::unique_ptr<page_txn_t> txn3 = make_txn(&env);
      {
        current_page_acq_t writer3(txn3.get(), block_id, access_t::write);
        EXPECT_TRUE(writer3.write_acq_signal()->is_pulsed());
        write_value(&writer3, 300);
      }
      EXPECT_EQ(100u, read_value(snapshot.get()));
      EXPECT_EQ(200u, read_value(late_snapshot.get()));
      EXPECT_EQ(300u, get_value(&env, block_id));

      commit(page_cache, std::move(txn));
      commit(page_cache, std::move(txn3));
      EXPECT_EQ(100u, read_value(snapshot.get()));
      EXPECT_EQ(200u, read_value(late_snapshot.get()));
      snapshot.reset();
      late_snapshot.reset();
      EXPECT_EQ(300u, get_value(&env, block_id));
    });
  }
}

TEST(PageCacheRecency, UnknownAndAuxIdsHaveNoRecencyAndGapsFillWithInvalid) {
  run([](disk_env_t *disk) {
    block_id_t block_id;
    {
      page_cache_env_t env(disk);
      page_cache_t *page_cache = env.page_cache();
      block_id = make_block(&env, 1);
      // A new block starts at the earliest recency.
      EXPECT_EQ(repli_timestamp_t{0}, page_cache->recency_for_block_id(block_id));
      EXPECT_EQ(repli_timestamp_t::invalid, page_cache->recency_for_block_id(block_id + 1));
      EXPECT_EQ(repli_timestamp_t::invalid, page_cache->recency_for_block_id(FIRST_AUX_BLOCK_ID));
      EXPECT_EQ(repli_timestamp_t::invalid, page_cache->recency_for_block_id(NULL_BLOCK_ID));

      page_cache->set_recency_for_block_id(100000, repli_timestamp_t{9});
      EXPECT_EQ(repli_timestamp_t{9}, page_cache->recency_for_block_id(100000));
      EXPECT_EQ(repli_timestamp_t::invalid, page_cache->recency_for_block_id(block_id + 1));
      EXPECT_EQ(repli_timestamp_t::invalid, page_cache->recency_for_block_id(99999));
      EXPECT_EQ(repli_timestamp_t::invalid, page_cache->recency_for_block_id(100001));
      // Aux ids take only invalid, and keep nothing.
      page_cache->set_recency_for_block_id(FIRST_AUX_BLOCK_ID + 3, repli_timestamp_t::invalid);
      EXPECT_EQ(repli_timestamp_t::invalid, page_cache->recency_for_block_id(FIRST_AUX_BLOCK_ID + 3));

      std::unique_ptr<page_txn_t> txn = make_txn(&env);
      {
        current_page_acq_t acq(txn.get(), block_id, access_t::write);
        acq.set_recency(repli_timestamp_t{77});
      }
      commit(page_cache, std::move(txn));
    }
    // The recencies come back from the store when the cache is made again.
    page_cache_env_t env(disk, reopened());
    EXPECT_EQ(repli_timestamp_t{77}, env.page_cache()->recency_for_block_id(block_id));
    EXPECT_EQ(1u, get_value(&env, block_id));
  });
}

TEST(PageCacheMisuse, BrokenInvariantsStopTheProcess) {
  struct misuse_t {
    const char *name;
    std::function<void(page_cache_env_t *)> body;
    const char *message;
  };
  const std::vector<misuse_t> cases = {
      {"recency on an aux block",
       [](page_cache_env_t *env) {
         env->page_cache()->set_recency_for_block_id(FIRST_AUX_BLOCK_ID, repli_timestamp_t{5});
       },
       "Guarantee failed: [recency == repli_timestamp_t::invalid] "},
      {"acquisition initialised twice",
       [](page_cache_env_t *env) {
         current_page_acq_t acq(env->page_cache(), block_id_t{0}, read_access);
         acq.init(env->page_cache(), 1, read_access);
       },
       "Guarantee failed: [page_cache_ == nullptr] "},
      {"new block over a known id",
       [](page_cache_env_t *env) {
         current_page_acq_t acq(env->page_cache(), 5, read_access);
         env->page_cache()->internal_page_for_new_chosen(5);
       },
       "Guarantee failed: [inserted_page.second] "},
      {"page of a deleted block",
       [](page_cache_env_t *env) {
         const block_id_t block_id = make_block(env, 1);
         std::unique_ptr<page_txn_t> txn = make_txn(env);
         current_page_acq_t acq(txn.get(), block_id, access_t::write);
         acq.record_deletion();
         acq.current_page_for_read(env->page_cache()->default_reads_account());
       },
       "Guarantee failed: [!is_deleted_] "},
      {"block of an unknown type",
       [](page_cache_env_t *env) {
         std::unique_ptr<page_txn_t> txn = make_txn(env);
         current_page_acq_t acq(txn.get(), static_cast<block_type_t>(2));
       },
       "Unreachable code: "},
  };
  for (const misuse_t &misuse : cases) {
    SCOPED_TRACE(misuse.name);
    EXPECT_TRUE(test_support::stops_with([&] { run_over_page_cache(misuse.body, 1); }, misuse.message));
  }
}

// Forwards everything to a real store, recording the accounts it is asked for and keeping the read-ahead callback
// that registers (handing it to the real store only when asked), so that tests can offer blocks themselves.
class spy_serializer_t : public serializer_test::forwarding_serializer_t {
 public:
  spy_serializer_t(serializer_t *inner, bool forward_read_ahead)
      : forwarding_serializer_t(inner), forward_read_ahead_(forward_read_ahead) {}

  file_account_t *make_io_account(int priority, int outstanding_requests_limit) override {
    accounts.emplace_back(priority, outstanding_requests_limit);
    return forwarding_serializer_t::make_io_account(priority, outstanding_requests_limit);
  }
  using forwarding_serializer_t::make_io_account;
  void register_read_ahead_cb(serializer_read_ahead_callback_t *cb) override {
    ++registered;
    callback = cb;
    if (on_register)
      on_register(cb);
    if (forward_read_ahead_)
      forwarding_serializer_t::register_read_ahead_cb(cb);
  }
  void unregister_read_ahead_cb(serializer_read_ahead_callback_t *cb) override {
    ++unregistered;
    if (on_unregister)
      on_unregister(cb);
    if (forward_read_ahead_)
      forwarding_serializer_t::unregister_read_ahead_cb(cb);
  }
  buf_ptr_t block_read(const block_token_t &token, file_account_t *io_account) override {
    ++block_reads;
    return forwarding_serializer_t::block_read(token, io_account);
  }

  // Each touched only on the store's thread (read elsewhere after a hop).
  std::vector<std::pair<int, int>> accounts;
  int registered = 0;
  int unregistered = 0;
  int block_reads = 0;
  serializer_read_ahead_callback_t *callback = nullptr;
  std::function<void(serializer_read_ahead_callback_t *)> on_register;
  std::function<void(serializer_read_ahead_callback_t *)> on_unregister;

 private:
  bool forward_read_ahead_;
};

// Gives a fixed budget and, unlike the dummy balancer, lets read-ahead start.
class read_ahead_balancer_t : public cache_balancer_t {
 public:
  explicit read_ahead_balancer_t(bool read_ahead) : read_ahead_(read_ahead) {}
  int64_t base_memory_per_cache() const override { return 64 * 1024 * 1024; }
  bool read_ahead_ok_at_start() const override { return read_ahead_; }
  bool *get_notify_flag(int) override { return &flag_; }
  void note_activity() override {}
  void add_evicter(alt::evicter_t *) override {}
  void remove_evicter(alt::evicter_t *) override {}

 private:
  bool read_ahead_;
  bool flag_ = false;
};

// A page cache over a spy over an existing store file.
class spied_cache_t {
 public:
  spied_cache_t(disk_env_t *disk, bool read_ahead, bool forward_read_ahead = false,
                std::function<void(spy_serializer_t *, serializer_read_ahead_callback_t *)> on_register = nullptr)
      : balancer_(read_ahead) {
    cache_options_t options;
    options.create = false;
    store_ = std::make_unique<cache_test::test_store_t>(disk, options);
    {
      on_thread_t thread_switcher(store_->home_thread());
      spy_ = std::make_unique<spy_serializer_t>(store_->serializer(), forward_read_ahead);
      if (on_register) {
        spy_serializer_t *spy = spy_.get();
        spy_->on_register = [spy, on_register](serializer_read_ahead_callback_t *cb) { on_register(spy, cb); };
      }
      account_.reset(store_->serializer()->make_io_account(1));
    }
    page_cache_ = std::make_unique<page_cache_t>(spy_.get(), &balancer_, &throttler_);
  }
  ~spied_cache_t() {
    page_cache_.reset();
    on_thread_t thread_switcher(store_->home_thread());
    account_.reset();
    spy_.reset();
  }

  page_cache_t *page_cache() const { return page_cache_.get(); }
  spy_serializer_t *spy() const { return spy_.get(); }

  // Offers the stored image of the block to the registered callback, on the store's thread, as the store's
  // read-ahead does; true when the callback took the buffer.
  bool offer(block_id_t block_id) {
    on_thread_t thread_switcher(store_->home_thread());
    return offer_here(spy_.get(), account_.get(), block_id);
  }

  static bool offer_here(serializer_t *ser, file_account_t *account, block_id_t block_id) {
    spy_serializer_t *spy = static_cast<spy_serializer_t *>(ser);
    block_token_t token = spy->index_read(block_id);
    buf_ptr_t buf = spy->block_read(token, account);
    spy->callback->offer_read_ahead_buf(block_id, &buf, token);
    return !buf.has();
  }

  // The token and image of the block, read on the store's thread.
  void read_image(block_id_t block_id, block_token_t *token_out, buf_ptr_t *buf_out) {
    on_thread_t thread_switcher(store_->home_thread());
    *token_out = spy_->index_read(block_id);
    *buf_out = spy_->block_read(*token_out, account_.get());
  }

 private:
  read_ahead_balancer_t balancer_;
  alt::throttler_t throttler_;
  std::unique_ptr<cache_test::test_store_t> store_;
  std::unique_ptr<spy_serializer_t> spy_;
  std::unique_ptr<file_account_t> account_;
  std::unique_ptr<page_cache_t> page_cache_;
};

// Makes a store file with `count` blocks holding 1000 + their index; returns their ids.
std::vector<block_id_t> make_store_with_blocks(disk_env_t *disk, int count) {
  page_cache_env_t env(disk);
  std::vector<block_id_t> ids;
  for (int i = 0; i < count; ++i) ids.push_back(make_block(&env, 1000 + i));
  return ids;
}

TEST(PageCacheAccounts, CreateCacheAccountScalesThePriority) {
  run([](disk_env_t *disk) {
    make_store_with_blocks(disk, 0);
    spied_cache_t cache(disk, false);
    struct row_t {
      int priority, io_priority, limit;
    };
    const std::vector<row_t> rows = {{1, 1, 1}, {100, 64, 16}, {10, 6, 1}, {0, 1, 1}, {50, 32, 8}, {7, 4, 1}};
    // The default reads account: priority 64, no limit.
    ASSERT_EQ(1u, cache.spy()->accounts.size());
    EXPECT_EQ(std::make_pair(64, int(file_account_t::UNLIMITED_OUTSTANDING_REQUESTS)), cache.spy()->accounts[0]);
    for (const row_t &row : rows) {
      SCOPED_TRACE(row.priority);
      std::unique_ptr<alt::cache_account_t> account = cache.page_cache()->create_cache_account(row.priority);
      ASSERT_NE(nullptr, account->get());
      EXPECT_EQ(std::make_pair(row.io_priority, row.limit), cache.spy()->accounts.back());
    }
  });
}

TEST(PageCacheReadAhead, OffersAreTakenOnlyForUnknownIdsWhileActive) {
  run([](disk_env_t *disk) {
    const std::vector<block_id_t> ids = make_store_with_blocks(disk, 4);
    bool taken_early = false;
    spied_cache_t cache(disk, true, false, [&](spy_serializer_t *spy, serializer_read_ahead_callback_t *cb) {
      // An offer while the page cache is still being made.
      spy->callback = cb;
      std::unique_ptr<file_account_t> account(spy->make_io_account(1));
      taken_early = spied_cache_t::offer_here(spy, account.get(), ids[0]);
    });
    page_cache_t *page_cache = cache.page_cache();
    EXPECT_TRUE(taken_early);
    EXPECT_EQ(1, cache.spy()->registered);
    EXPECT_EQ(0u, page_cache->current_page_count());

    // An id without a current page becomes a loaded, disk-backed page that needs no read.
    EXPECT_TRUE(cache.offer(ids[1]));
    EXPECT_TRUE(eventually([&] { return page_cache->current_page_count() == 1; }));
    EXPECT_TRUE(cache.offer(ids[2]));
    EXPECT_TRUE(eventually([&] { return page_cache->current_page_count() == 2; }));
    {
      const int reads_before = cache.spy()->block_reads;
      current_page_acq_t acq(page_cache, ids[1], read_access);
      alt::page_t *page = acq.current_page_for_read(page_cache->default_reads_account());
      EXPECT_TRUE(page->has_buf());
      EXPECT_TRUE(page->is_disk_backed());
      EXPECT_EQ(UINT64_MAX - 101, page->access_time());
      EXPECT_EQ(1001u, read_value(&acq));
      EXPECT_EQ(reads_before, cache.spy()->block_reads);
    }

    // An id with a current page, even an empty one, keeps it: the offer is discarded.
    {
      current_page_acq_t holder(page_cache, ids[3], read_access);
      EXPECT_EQ(3u, page_cache->current_page_count());
      EXPECT_TRUE(cache.offer(ids[3]));
      EXPECT_TRUE(cache.offer(ids[1]));
      nap(20);
      EXPECT_EQ(3u, page_cache->current_page_count());
      alt::page_t *page = holder.current_page_for_read(page_cache->default_reads_account());
      EXPECT_FALSE(page->has_buf());
      EXPECT_EQ(1003u, read_value(&holder));
    }
    // While read-ahead is on nothing is dropped, not even the page of an id nobody holds.
    { current_page_acq_t unheld(page_cache, 999, read_access); }
    EXPECT_EQ(4u, page_cache->current_page_count());

    // Between the stop and the callback's end the store may still offer blocks: they are discarded. The
    // offer is made from inside the unregistration, on the store's thread, while the callback still lives.
    block_token_t late_token;
    buf_ptr_t late_buf;
    cache.read_image(ids[0], &late_token, &late_buf);
    bool taken_late = false;
    cache.spy()->on_unregister = [&](serializer_read_ahead_callback_t *cb) {
      cb->offer_read_ahead_buf(ids[0], &late_buf, late_token);
      taken_late = !late_buf.has();
    };
    page_cache->stop_read_ahead();
    page_cache->stop_read_ahead();
    EXPECT_TRUE(eventually([&] { return cache.spy()->unregistered == 1; }));
    EXPECT_TRUE(taken_late);
    // The pass drops only the empty current page; the others still hold buffers.
    EXPECT_TRUE(eventually([&] { return page_cache->current_page_count() == 3; }));
    nap(20);
    EXPECT_EQ(3u, page_cache->current_page_count());
    EXPECT_EQ(1, cache.spy()->registered);
    EXPECT_EQ(1, cache.spy()->unregistered);
    // Once off, held pages go as soon as nothing holds them.
    { current_page_acq_t unheld(page_cache, 998, read_access); }
    EXPECT_EQ(3u, page_cache->current_page_count());
    EXPECT_EQ(1000u, [&] {
      current_page_acq_t acq(page_cache, ids[0], read_access);
      return read_value(&acq);
    }());
  });
}

TEST(PageCacheReadAhead, WithoutReadAheadNothingRegistersAndPagesAreDropped) {
  run([](disk_env_t *disk) {
    const std::vector<block_id_t> ids = make_store_with_blocks(disk, 2);
    spied_cache_t cache(disk, false);
    page_cache_t *page_cache = cache.page_cache();
    EXPECT_EQ(0, cache.spy()->registered);
    {
      current_page_acq_t acq(page_cache, ids[0], read_access);
      EXPECT_EQ(1u, page_cache->current_page_count());
    }
    EXPECT_EQ(0u, page_cache->current_page_count());
    page_cache->stop_read_ahead();
    EXPECT_EQ(0, cache.spy()->unregistered);
  });
}

// The store's own read-ahead: reading one block of a freshly opened file brings its neighbours in.
TEST(PageCacheReadAhead, TheStoresReadAheadFillsTheCache) {
  run([](disk_env_t *disk) {
    const std::vector<block_id_t> ids = make_store_with_blocks(disk, 16);
    spied_cache_t cache(disk, true, true);
    page_cache_t *page_cache = cache.page_cache();
    {
      current_page_acq_t acq(page_cache, ids[5], read_access);
      EXPECT_EQ(1005u, read_value(&acq));
    }
    EXPECT_TRUE(eventually([&] { return page_cache->current_page_count() == ids.size(); }));
    const int reads = cache.spy()->block_reads;
    for (size_t i = 0; i < ids.size(); ++i) {
      current_page_acq_t acq(page_cache, ids[i], read_access);
      EXPECT_EQ(1000u + i, read_value(&acq));
    }
    EXPECT_EQ(reads, cache.spy()->block_reads);
  });
}

TEST(PageCacheDeletion, ADeletedIdIsReusedOnlyAfterItsFlush) {
  run_over_page_cache([](page_cache_env_t *env) {
    page_cache_t *page_cache = env->page_cache();
    const block_id_t victim = make_block(env, 5);
    const block_id_t other = make_block(env, 6);

    auto snapshot = std::make_unique<current_page_acq_t>(page_cache, victim, read_access);
    snapshot->set_snapshotted();

    std::unique_ptr<page_txn_t> deleter = make_txn(env);
    {
      current_page_acq_t acq(deleter.get(), victim, access_t::write);
      acq.record_deletion();
      EXPECT_TRUE(acq.dirtied_page());
      EXPECT_EQ(repli_timestamp_t::invalid, page_cache->recency_for_block_id(victim));
    }

    // Before the deletion is flushed a new block gets a fresh id.
    std::vector<block_id_t> fresh;
    std::unique_ptr<page_txn_t> maker = make_txn(env);
    {
      current_page_acq_t acq(maker.get(), block_type_t::normal);
      write_value(&acq, 9);
      fresh.push_back(acq.block_id());
    }
    EXPECT_NE(victim, fresh.back());
    EXPECT_NE(other, fresh.back());
    commit(page_cache, std::move(maker));

    commit(page_cache, std::move(deleter));
    // The snapshot still holds the current page: the id stays taken.
    EXPECT_EQ(5u, read_value(snapshot.get()));
    {
      std::unique_ptr<page_txn_t> txn = make_txn(env);
      {
        current_page_acq_t acq(txn.get(), block_type_t::normal);
        write_value(&acq, 10);
        EXPECT_NE(victim, acq.block_id());
      }
      commit(page_cache, std::move(txn));
    }
    snapshot.reset();

    std::unique_ptr<page_txn_t> txn = make_txn(env);
    {
      current_page_acq_t acq(txn.get(), block_type_t::normal);
      EXPECT_EQ(victim, acq.block_id());
      write_value(&acq, 11);
    }
    commit(page_cache, std::move(txn));
    EXPECT_EQ(11u, get_value(env, victim));
    EXPECT_EQ(6u, get_value(env, other));
  });
}

// Many coroutines read and write a few blocks at once; the queue must never let a writer hold write access while
// another acquisition of its block holds read access, and every reader sees the last value written before it.
TEST(PageCacheStress, ManyCoroutinesKeepTheAccessRule) {
  for_each_stack(
      [](disk_env_t *disk, const cache_options_t &options) {
        std::vector<block_id_t> ids;
        std::map<block_id_t, uint64_t> final_values;
        {
          page_cache_env_t env(disk, options);
          page_cache_t *page_cache = env.page_cache();
          for (int i = 0; i < 4; ++i) ids.push_back(make_block(&env, 0));

          struct block_state_t {
            int readers = 0;
            bool writer = false;
            uint64_t value = 0;
          };
          std::map<block_id_t, block_state_t> states;
          const int coroutines = 24;
          const int rounds = 30;
          int finished = 0;
          cond_t all_done;
          for (int c = 0; c < coroutines; ++c) {
            coro_t::spawn_sometime([&, c] {
              std::mt19937 rng(c);
              for (int r = 0; r < rounds; ++r) {
                const block_id_t id = ids[rng() % ids.size()];
                block_state_t *state = &states[id];
                if (rng() % 3 == 0) {
                  std::unique_ptr<page_txn_t> txn = make_txn(&env);
                  {
                    current_page_acq_t acq(txn.get(), id, access_t::write);
                    acq.write_acq_signal()->wait_lazily_unordered();
                    EXPECT_EQ(0, state->readers);
                    EXPECT_FALSE(state->writer);
                    state->writer = true;
                    EXPECT_EQ(state->value, read_value(&acq));
                    coro_t::yield();
                    write_value(&acq, state->value + 1);
                    ++state->value;
                    state->writer = false;
                  }
                  if (rng() % 2 == 0) {
                    commit(page_cache, std::move(txn));
                  } else {
                    page_cache->flush_and_destroy_txn(std::move(txn), [](alt::throttler_acq_t *) {});
                  }
                } else {
                  current_page_acq_t acq(page_cache, id, read_access);
                  acq.read_acq_signal()->wait_lazily_unordered();
                  EXPECT_FALSE(state->writer);
                  ++state->readers;
                  EXPECT_EQ(state->value, read_value(&acq));
                  coro_t::yield();
                  --state->readers;
                }
              }
              if (++finished == coroutines)
                all_done.pulse();
            });
          }
          all_done.wait_lazily_unordered();
          for (block_id_t id : ids) final_values[id] = states[id].value;
        }
        // Reopened, the store holds the last value of every block.
        page_cache_env_t env(disk, reopened(options));
        for (block_id_t id : ids) EXPECT_EQ(final_values[id], get_value(&env, id));
      },
      3);
}

// The shared fixture's cache_t over each store stack: a hard write is there after reopening.
TEST(CacheTestFixture, ACacheOverEachStackKeepsItsBlocksAcrossAReopen) {
  for_each_stack(
      [](disk_env_t *disk, const cache_options_t &options) {
        block_id_t block_id;
        {
          cache_test::cache_env_t env(disk, options);
          EXPECT_NE(get_thread_id(), env.store()->home_thread());
          cache_connection_t connection(env.cache());
          txn_t txn(&connection, write_durability_t::hard, 1);
          buf_lock_t lock(buf_parent_t(&txn), alt_create);
          block_id = lock.block_id();
          buf_writer_t writer(&lock);
          memcpy(writer.get_data_write(), "fixture", 8);
        }
        cache_test::cache_env_t env(disk, reopened(options));
        cache_connection_t connection(env.cache());
        txn_t txn(&connection, read_access);
        buf_lock_t lock(buf_parent_t(&txn), block_id, access_t::read);
        buf_reader_t reader(&lock);
        EXPECT_STREQ("fixture", static_cast<const char *>(reader.get_data_read()));
      },
      2);
}

}  // namespace page_cache_test
}  // namespace
