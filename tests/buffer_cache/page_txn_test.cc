// Page transactions and their flushes over a real log store on another thread: which committed transactions are
// flushed together, in which order, what one flush hands the store (block writes and the ops of its one index
// write), and the versions that reach the disk when many coroutines write through many connections at once.

#include "buffer_cache/page_txn.hpp"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "buffer_cache/alt.hpp"
#include "buffer_cache/cache_balancer.hpp"
#include "buffer_cache/cache_test_fixture.hpp"
#include "buffer_cache/page.hpp"
#include "buffer_cache/page_cache.hpp"
#include "buffer_cache/throttler.hpp"
#include "core/concurrency/cond_var.hpp"
#include "runtime/coroutines.hpp"
#include "serializer/recording_serializer.hpp"
#include "serializer/serializer.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace page_txn_test {

using alt::current_page_acq_t;
using alt::page_cache_t;
using alt::page_txn_t;
using serializer_test::disk_env_t;
using serializer_test::recorded_op_t;
using serializer_test::recording_serializer_t;
using serializer_test::run_with_disk;

// A page cache over a recorder over a log store on the next thread of the pool.
class flush_env_t {
 public:
  explicit flush_env_t(disk_env_t *disk, int64_t soft_flush_delay_ms = page_cache_t::default_soft_flush_delay_ms)
      : store_(std::make_unique<cache_test::test_store_t>(disk, cache_test::cache_options_t())),
        balancer_(64 * 1024 * 1024) {
    {
      on_thread_t th(store_->home_thread());
      recorder_ = std::make_unique<recording_serializer_t>(store_->serializer());
    }
    page_cache_ = std::make_unique<page_cache_t>(recorder_.get(), &balancer_, &throttler_, soft_flush_delay_ms);
  }
  ~flush_env_t() {
    page_cache_.reset();
    {
      on_thread_t th(store_->home_thread());
      recorder_.reset();
    }
    store_.reset();
  }

  page_cache_t *pc() const { return page_cache_.get(); }
  void destroy_cache() { page_cache_.reset(); }

  std::unique_ptr<page_txn_t> txn(cache_connection_t *conn = nullptr) {
    return std::make_unique<page_txn_t>(pc(), throttler_.begin_txn_or_throttle(1), conn);
  }

  // Runs fn on the store's thread, where the recorder lives.
  template <class fn_t>
  auto on_store(fn_t fn) {
    on_thread_t th(store_->home_thread());
    return fn(recorder_.get());
  }

  size_t index_write_count() {
    return on_store([](recording_serializer_t *r) { return r->index_writes.size(); });
  }
  std::vector<recorded_op_t> index_write(size_t n) {
    return on_store([n](recording_serializer_t *r) { return r->index_writes.at(n); });
  }
  std::vector<size_t> block_write_counts() {
    return on_store([](recording_serializer_t *r) { return r->block_write_counts; });
  }
  void hold_index_writes(bool hold) {
    on_store([hold](recording_serializer_t *r) {
      r->hold_index_writes(hold);
      return 0;
    });
  }
  size_t held_count() {
    return on_store([](recording_serializer_t *r) { return r->held_write_count(); });
  }
  void release_oldest() {
    on_store([](recording_serializer_t *r) {
      r->release_held_write();
      return 0;
    });
  }

  // The first byte of the block's image as the store's index has it, or nothing when the id has no image.
  std::optional<char> stored_byte(block_id_t id) {
    file_account_t *account = pc()->default_reads_account()->get();
    return on_store([id, account](recording_serializer_t *r) -> std::optional<char> {
      block_token_t token = r->index_read(id);
      if (!token.has())
        return std::nullopt;
      buf_ptr_t buf = r->block_read(token, account);
      return static_cast<const char *>(buf.cache_data())[0];
    });
  }
  repli_timestamp_t stored_recency(block_id_t id) {
    return on_store([id](recording_serializer_t *r) { return r->get_all_recencies(id, 1)[0]; });
  }

  // Hops between the threads a few times, so that work that was going to happen has happened.
  void settle() {
    for (int i = 0; i < 20; ++i) {
      coro_t::yield();
      on_store([](recording_serializer_t *) { return 0; });
    }
  }

  // Waits (within a bound) until the condition holds.
  bool eventually(const std::function<bool()> &condition) {
    for (int i = 0; i < 20000; ++i) {
      if (condition())
        return true;
      settle();
    }
    return condition();
  }

 private:
  std::unique_ptr<cache_test::test_store_t> store_;
  std::unique_ptr<recording_serializer_t> recorder_;
  dummy_cache_balancer_t balancer_;
  alt::throttler_t throttler_;
  std::unique_ptr<page_cache_t> page_cache_;
};

// Whether a committed transaction's flush has completed.
struct commit_t {
  bool done = false;
  cond_t cond;
};

std::shared_ptr<commit_t> commit(page_cache_t *pc, std::unique_ptr<page_txn_t> txn,
                                 write_durability_t durability = write_durability_t::hard) {
  auto state = std::make_shared<commit_t>();
  pc->flush_and_destroy_txn(
      std::move(txn),
      [state](alt::throttler_acq_t *) {
        state->done = true;
        state->cond.pulse();
      },
      durability);
  return state;
}

// Waits for write access and fills the block with the byte.
void fill(current_page_acq_t *acq, char byte) {
  page_cache_t *pc = acq->page_cache();
  alt::page_t *page = acq->current_page_for_write(pc->default_reads_account());
  alt::page_acq_t page_acq;
  page_acq.init(page, pc, pc->default_reads_account());
  memset(page_acq.get_buf_write(pc->max_block_size()), byte, pc->max_block_size().value());
}

// A new normal block filled with the byte, in the transaction; returns its id.
block_id_t create_block(page_txn_t *txn, char byte) {
  current_page_acq_t acq(txn, block_type_t::normal);
  fill(&acq, byte);
  return acq.block_id();
}

void write_block(page_txn_t *txn, block_id_t id, char byte) {
  current_page_acq_t acq(txn, id, access_t::write);
  fill(&acq, byte);
}

// Commits a transaction that creates a block of 'a's while the store holds index writes, and returns once its
// index write is held; the block's id goes to *id.
std::shared_ptr<commit_t> commit_and_hold(flush_env_t *env, block_id_t *id) {
  std::unique_ptr<page_txn_t> a = env->txn();
  *id = create_block(a.get(), 'a');
  env->hold_index_writes(true);
  std::shared_ptr<commit_t> done = commit(env->pc(), std::move(a));
  EXPECT_TRUE(env->eventually([&] { return env->held_count() == 1; }));
  return done;
}

// Lets the store go on with every held index write, then waits for the commits and checks that the held one is
// done.
void release_held(flush_env_t *env, const std::shared_ptr<commit_t> &held,
                  const std::vector<std::shared_ptr<commit_t>> &waiting) {
  env->hold_index_writes(false);
  while (env->held_count() > 0) env->release_oldest();
  for (const std::shared_ptr<commit_t> &done : waiting) done->cond.wait_lazily_unordered();
  EXPECT_TRUE(held->done);
}

const recorded_op_t *find_op(const std::vector<recorded_op_t> &ops, block_id_t id) {
  for (const recorded_op_t &op : ops) {
    if (op.block_id == id)
      return &op;
  }
  return nullptr;
}

TEST(PageTxnFlush, ATransactionThatChangedNothingCompletesInsideTheCommit) {
  run_with_disk(
      [](disk_env_t *disk) {
        flush_env_t env(disk);
        // A read transaction's: an empty ticket and no connection.
        std::shared_ptr<commit_t> c =
            commit(env.pc(), std::make_unique<page_txn_t>(env.pc(), alt::throttler_acq_t(), nullptr));
        EXPECT_TRUE(c->done);

        // Write-acquired but neither changed nor touched: also nothing to write.
        block_id_t id;
        {
          std::unique_ptr<page_txn_t> t = env.txn();
          id = create_block(t.get(), 'x');
          commit(env.pc(), std::move(t))->cond.wait_lazily_unordered();
        }
        std::unique_ptr<page_txn_t> t = env.txn();
        {
          current_page_acq_t acq(t.get(), id, access_t::write);
          acq.write_acq_signal()->wait_lazily_unordered();
        }
        EXPECT_TRUE(commit(env.pc(), std::move(t))->done);
        EXPECT_EQ(1u, env.index_write_count());
      },
      1);
}

TEST(PageTxnFlush, ALaterWriterOfABlockWaitsForTheEarlierOneAndIsFlushedWithIt) {
  run_with_disk(
      [](disk_env_t *disk) {
        flush_env_t env(disk);
        std::unique_ptr<page_txn_t> setup = env.txn();
        const block_id_t shared = create_block(setup.get(), 's');
        const block_id_t other = create_block(setup.get(), 'o');
        commit(env.pc(), std::move(setup))->cond.wait_lazily_unordered();
        ASSERT_EQ(1u, env.index_write_count());

        std::unique_ptr<page_txn_t> a = env.txn();
        std::unique_ptr<page_txn_t> b = env.txn();
        write_block(a.get(), shared, 'a');
        write_block(b.get(), shared, 'b');
        write_block(b.get(), other, 'B');

        std::shared_ptr<commit_t> b_done = commit(env.pc(), std::move(b));
        env.settle();
        EXPECT_FALSE(b_done->done);
        EXPECT_EQ(1u, env.index_write_count());

        std::shared_ptr<commit_t> a_done = commit(env.pc(), std::move(a));
        a_done->cond.wait_lazily_unordered();
        b_done->cond.wait_lazily_unordered();

        // One flush wrote both, with B's (the newer) version of the shared block.
        ASSERT_EQ(2u, env.index_write_count());
        std::vector<recorded_op_t> ops = env.index_write(1);
        EXPECT_EQ(2u, ops.size());
        EXPECT_EQ(2u, env.block_write_counts().back());
        EXPECT_EQ('b', env.stored_byte(shared));
        EXPECT_EQ('B', env.stored_byte(other));
      },
      1);
}

TEST(PageTxnFlush, TransactionsOfAConnectionCommittedBackwardsAreFlushedTogether) {
  run_with_disk(
      [](disk_env_t *disk) {
        flush_env_t env(disk);
        cache_connection_t conn(nullptr);
        std::unique_ptr<page_txn_t> a = env.txn(&conn);
        std::unique_ptr<page_txn_t> b = env.txn(&conn);
        std::unique_ptr<page_txn_t> c = env.txn(&conn);
        EXPECT_EQ(c.get(), conn.newest_txn);
        const block_id_t ida = create_block(a.get(), 'a');
        const block_id_t idb = create_block(b.get(), 'b');
        const block_id_t idc = create_block(c.get(), 'c');

        std::shared_ptr<commit_t> c_done = commit(env.pc(), std::move(c));
        std::shared_ptr<commit_t> b_done = commit(env.pc(), std::move(b));
        env.settle();
        EXPECT_FALSE(c_done->done);
        EXPECT_FALSE(b_done->done);
        EXPECT_EQ(0u, env.index_write_count());

        std::shared_ptr<commit_t> a_done = commit(env.pc(), std::move(a));
        a_done->cond.wait_lazily_unordered();
        b_done->cond.wait_lazily_unordered();
        c_done->cond.wait_lazily_unordered();
        ASSERT_EQ(1u, env.index_write_count());
        std::vector<recorded_op_t> ops = env.index_write(0);
        EXPECT_EQ(3u, ops.size());
        EXPECT_NE(nullptr, find_op(ops, ida));
        EXPECT_NE(nullptr, find_op(ops, idb));
        EXPECT_NE(nullptr, find_op(ops, idc));
        // The flushed newest transaction let go of the connection.
        EXPECT_EQ(nullptr, conn.newest_txn);
        EXPECT_EQ('c', env.stored_byte(idc));
      },
      1);
}

TEST(PageTxnFlush, ACommittedTransactionBehindAnUnflushablePrecederWaitsThoughReachedFirst) {
  run_with_disk(
      [](disk_env_t *disk) {
        flush_env_t env(disk);
        std::unique_ptr<page_txn_t> setup = env.txn();
        const block_id_t x = create_block(setup.get(), '0');
        const block_id_t y = create_block(setup.get(), '0');
        commit(env.pc(), std::move(setup))->cond.wait_lazily_unordered();

        // u <- p (block x); b <- q (block y); p <- q (block x).
        std::unique_ptr<page_txn_t> u = env.txn();
        std::unique_ptr<page_txn_t> p = env.txn();
        std::unique_ptr<page_txn_t> b = env.txn();
        std::unique_ptr<page_txn_t> q = env.txn();
        write_block(u.get(), x, 'u');
        write_block(p.get(), x, 'p');
        write_block(b.get(), y, 'b');
        write_block(q.get(), y, 'q');
        write_block(q.get(), x, 'q');

        std::shared_ptr<commit_t> p_done = commit(env.pc(), std::move(p));
        std::shared_ptr<commit_t> q_done = commit(env.pc(), std::move(q));
        // From b the search meets q first and finds it flushable, then learns that q's other preceder p is not.
        commit(env.pc(), std::move(b))->cond.wait_lazily_unordered();
        ASSERT_EQ(2u, env.index_write_count());
        const std::vector<recorded_op_t> b_ops = env.index_write(1);
        ASSERT_EQ(1u, b_ops.size());
        EXPECT_EQ(y, b_ops[0].block_id);
        EXPECT_EQ('b', env.stored_byte(y));
        EXPECT_EQ('0', env.stored_byte(x));
        env.settle();
        EXPECT_FALSE(p_done->done);
        EXPECT_FALSE(q_done->done);

        commit(env.pc(), std::move(u))->cond.wait_lazily_unordered();
        p_done->cond.wait_lazily_unordered();
        q_done->cond.wait_lazily_unordered();
        ASSERT_EQ(3u, env.index_write_count());
        EXPECT_EQ(2u, env.index_write(2).size());
        EXPECT_EQ('q', env.stored_byte(x));
        EXPECT_EQ('q', env.stored_byte(y));
      },
      1);
}

// Transactions that write random blocks (and so follow one another), some of them on two connections, are
// committed in random orders with the flushes of earlier commits running meanwhile: every one completes, and each
// block ends with the last version written.
TEST(PageTxnFlush, RandomCommitOrdersFlushEveryTransactionAndKeepTheNewestVersions) {
  run_with_disk(
      [](disk_env_t *disk) {
        constexpr int BLOCKS = 8;
        constexpr int TXNS = 40;
        flush_env_t env(disk);
        std::vector<block_id_t> ids;
        {
          std::unique_ptr<page_txn_t> setup = env.txn();
          for (int i = 0; i < BLOCKS; ++i) ids.push_back(create_block(setup.get(), 0));
          commit(env.pc(), std::move(setup))->cond.wait_lazily_unordered();
        }
        for (uint32_t seed = 1; seed <= 12; ++seed) {
          SCOPED_TRACE(testing::Message() << "seed " << seed);
          std::mt19937 rng(seed);
          cache_connection_t conn_a(nullptr), conn_b(nullptr);
          std::vector<std::unique_ptr<page_txn_t>> txns;
          std::vector<char> last(BLOCKS, 0);
          for (int t = 0; t < TXNS; ++t) {
            const uint32_t which = rng() % 3;
            txns.push_back(env.txn(which == 0 ? &conn_a : which == 1 ? &conn_b : nullptr));
            const char byte = static_cast<char>(1 + t + 50 * (seed % 4));
            const int count = static_cast<int>(rng() % 3);
            for (int k = 0; k < count; ++k) {
              const int b = static_cast<int>(rng() % BLOCKS);
              if (rng() % 4 == 0) {
                current_page_acq_t acq(txns.back().get(), ids[b], access_t::write);
                acq.set_recency(repli_timestamp_t{static_cast<uint64_t>(seed * 1000 + t)});
              } else {
                write_block(txns.back().get(), ids[b], byte);
                last[b] = byte;
              }
            }
          }
          std::shuffle(txns.begin(), txns.end(), rng);
          std::vector<std::shared_ptr<commit_t>> commits;
          for (std::unique_ptr<page_txn_t> &t : txns) {
            commits.push_back(commit(env.pc(), std::move(t)));
            if (rng() % 3 == 0)
              env.settle();
          }
          for (const std::shared_ptr<commit_t> &c : commits) c->cond.wait_lazily_unordered();
          for (int b = 0; b < BLOCKS; ++b) {
            if (last[b] != 0) {
              EXPECT_EQ(last[b], env.stored_byte(ids[b])) << "block " << b;
            }
          }
        }
      },
      1);
}

TEST(PageTxnFlush, ATransactionWhosePrecederIsFlushingGetsALaterFlushOfItsOwn) {
  run_with_disk(
      [](disk_env_t *disk) {
        flush_env_t env(disk);
        cache_connection_t conn(nullptr);
        std::unique_ptr<page_txn_t> a = env.txn(&conn);
        const block_id_t id = create_block(a.get(), 'a');
        env.hold_index_writes(true);
        std::shared_ptr<commit_t> a_done = commit(env.pc(), std::move(a));
        ASSERT_TRUE(env.eventually([&] { return env.held_count() == 1; }));
        EXPECT_FALSE(a_done->done);

        // B follows A twice: by the connection and by the block. Its flush may write its block while A's index
        // write waits, but its own index write comes only after A's has returned.
        std::unique_ptr<page_txn_t> b = env.txn(&conn);
        write_block(b.get(), id, 'b');
        std::shared_ptr<commit_t> b_done = commit(env.pc(), std::move(b));
        env.settle();
        // B's index write, once A's has gone through the store, may be held as well.
        EXPECT_GE(env.held_count(), 1u);
        EXPECT_LE(env.held_count(), 2u);
        EXPECT_FALSE(a_done->done);
        EXPECT_FALSE(b_done->done);

        env.release_oldest();
        a_done->cond.wait_lazily_unordered();
        ASSERT_TRUE(env.eventually([&] { return env.held_count() == 1; }));
        EXPECT_FALSE(b_done->done);
        env.hold_index_writes(false);
        env.release_oldest();
        b_done->cond.wait_lazily_unordered();

        ASSERT_EQ(2u, env.index_write_count());
        const std::vector<recorded_op_t> first = env.index_write(0), second = env.index_write(1);
        ASSERT_EQ(1u, first.size());
        ASSERT_EQ(1u, second.size());
        EXPECT_TRUE(first[0].has_token && second[0].has_token);
        EXPECT_NE(first[0].token_offset, second[0].token_offset);
        EXPECT_EQ('b', env.stored_byte(id));
      },
      1);
}

TEST(PageTxnFlush, CommitsThatArriveDuringAFlushShareAtMostTwoFlushesAfterIt) {
  run_with_disk(
      [](disk_env_t *disk) {
        flush_env_t env(disk);
        block_id_t a_id;
        std::shared_ptr<commit_t> a_done = commit_and_hold(&env, &a_id);

        // Unrelated transactions on connections of their own, one of them a later writer of A's block.
        std::vector<std::shared_ptr<commit_t>> waiting;
        std::vector<block_id_t> ids;
        for (int i = 0; i < 5; ++i) {
          std::unique_ptr<page_txn_t> txn = env.txn();
          ids.push_back(create_block(txn.get(), static_cast<char>('b' + i)));
          if (i == 4)
            write_block(txn.get(), a_id, 'z');
          waiting.push_back(commit(env.pc(), std::move(txn)));
        }
        env.settle();
        // The flushes after A's may have gone through the store and be held too, but none has returned.
        EXPECT_GE(env.held_count(), 1u);
        EXPECT_LE(env.held_count(), 3u);
        EXPECT_FALSE(a_done->done);
        for (const std::shared_ptr<commit_t> &done : waiting) EXPECT_FALSE(done->done);

        release_held(&env, a_done, waiting);

        // The five share at most two flushes after A's: one that began at once, while A's waited for its index
        // write, and one for those that came while that one wrote its blocks. Each block goes in one of them, in
        // one batch of block writes and one index write.
        const size_t writes = env.index_write_count();
        ASSERT_GE(writes, 2u);
        ASSERT_LE(writes, 3u);
        const std::vector<size_t> batches = env.block_write_counts();
        ASSERT_EQ(writes, batches.size());
        size_t ops = 0, blocks = 0;
        for (size_t i = 1; i < writes; ++i) {
          ops += env.index_write(i).size();
          blocks += batches[i];
        }
        EXPECT_EQ(6u, ops);
        EXPECT_EQ(6u, blocks);
        for (const block_id_t id : ids) {
          size_t holding = 0;
          for (size_t i = 1; i < writes; ++i) holding += find_op(env.index_write(i), id) != nullptr ? 1 : 0;
          EXPECT_EQ(1u, holding) << id;
        }
        EXPECT_EQ('z', env.stored_byte(a_id));
        for (int i = 0; i < 5; ++i) EXPECT_EQ(static_cast<char>('b' + i), env.stored_byte(ids[i]));
      },
      1);
}

// Soft commits that come while a flush is under way wait for it to end and then share one flush; a hard commit
// among them starts that flush at once, taking the soft ones that came before it along.
TEST(PageTxnFlush, SoftCommitsDuringAFlushWaitForItToEndUnlessAHardOneJoinsThem) {
  struct case_t {
    const char *name;
    bool last_is_hard;
    size_t held_before_release;
  };
  for (const case_t &c : {case_t{"five soft", false, 1}, case_t{"four soft, then a hard one", true, 2}}) {
    SCOPED_TRACE(c.name);
    run_with_disk(
        [&c](disk_env_t *disk) {
          flush_env_t env(disk);
          block_id_t a_id;
          std::shared_ptr<commit_t> a_done = commit_and_hold(&env, &a_id);

          std::vector<std::shared_ptr<commit_t>> waiting;
          std::vector<block_id_t> ids;
          for (int i = 0; i < 5; ++i) {
            std::unique_ptr<page_txn_t> txn = env.txn();
            ids.push_back(create_block(txn.get(), static_cast<char>('b' + i)));
            const bool hard = c.last_is_hard && i == 4;
            waiting.push_back(
                commit(env.pc(), std::move(txn), hard ? write_durability_t::hard : write_durability_t::soft));
          }
          if (c.held_before_release > 1) {
            ASSERT_TRUE(env.eventually([&] { return env.held_count() == c.held_before_release; }));
          }
          env.settle();
          EXPECT_EQ(c.held_before_release, env.held_count());

          release_held(&env, a_done, waiting);

          // One flush after A's holds the five blocks, in one batch of block writes and one index write.
          ASSERT_EQ(2u, env.index_write_count());
          EXPECT_EQ(5u, env.index_write(1).size());
          EXPECT_EQ(5u, env.block_write_counts().at(1));
          for (int i = 0; i < 5; ++i) EXPECT_EQ(static_cast<char>('b' + i), env.stored_byte(ids[i]));
        },
        1);
  }
}

// Soft commits made while no flush is under way wait a moment for more to go with them, then share one flush; a
// hard commit that comes meanwhile takes them along at once, and so does the cache's end, so that a clean shutdown
// loses none of them.
TEST(PageTxnFlush, SoftCommitsWithNoFlushUnderWayShareOneFlushAfterAMoment) {
  enum class then_t { wait, hard_commit, destroy_cache };
  struct case_t {
    const char *name;
    then_t then;
  };
  for (const case_t &c : {case_t{"the moment passes", then_t::wait}, case_t{"a hard commit", then_t::hard_commit},
                          case_t{"the cache ends", then_t::destroy_cache}}) {
    SCOPED_TRACE(c.name);
    run_with_disk(
        [&c](disk_env_t *disk) {
          // The commits and the settling must all fall within the moment, however loaded the machine; where the
          // moment is not to pass at all, it is longer than any run.
          flush_env_t env(disk, c.then == then_t::wait ? 300 : 3600 * 1000);
          std::vector<std::shared_ptr<commit_t>> waiting;
          std::vector<block_id_t> ids;
          for (int i = 0; i < 4; ++i) {
            std::unique_ptr<page_txn_t> txn = env.txn();
            ids.push_back(create_block(txn.get(), static_cast<char>('b' + i)));
            waiting.push_back(commit(env.pc(), std::move(txn), write_durability_t::soft));
          }
          env.settle();
          EXPECT_EQ(0u, env.index_write_count());
          size_t flushed = 4;
          if (c.then == then_t::hard_commit) {
            std::unique_ptr<page_txn_t> txn = env.txn();
            ids.push_back(create_block(txn.get(), 'z'));
            std::shared_ptr<commit_t> hard = commit(env.pc(), std::move(txn));
            hard->cond.wait_lazily_unordered();
            flushed = 5;
          } else if (c.then == then_t::destroy_cache) {
            env.destroy_cache();
          }
          for (const std::shared_ptr<commit_t> &done : waiting) {
            if (c.then != then_t::destroy_cache)
              done->cond.wait_lazily_unordered();
            EXPECT_TRUE(done->done);
          }
          ASSERT_EQ(1u, env.index_write_count());
          const std::vector<recorded_op_t> ops = env.index_write(0);
          EXPECT_EQ(flushed, ops.size());
          for (const block_id_t id : ids) EXPECT_NE(nullptr, find_op(ops, id)) << id;
        },
        1);
  }
}

TEST(PageTxnFlush, ADeletionRemovesTheBlockAndItsIdReturnsOnlyAfterTheFlush) {
  run_with_disk(
      [](disk_env_t *disk) {
        flush_env_t env(disk);
        std::unique_ptr<page_txn_t> t1 = env.txn();
        const block_id_t id = create_block(t1.get(), 'd');
        commit(env.pc(), std::move(t1))->cond.wait_lazily_unordered();
        ASSERT_EQ('d', env.stored_byte(id));

        std::unique_ptr<page_txn_t> t2 = env.txn();
        {
          current_page_acq_t acq(t2.get(), id, access_t::write);
          acq.record_deletion();
        }
        env.hold_index_writes(true);
        std::shared_ptr<commit_t> t2_done = commit(env.pc(), std::move(t2));
        ASSERT_TRUE(env.eventually([&] { return env.held_count() == 1; }));
        env.hold_index_writes(false);

        const std::vector<recorded_op_t> ops = env.index_write(1);
        ASSERT_EQ(1u, ops.size());
        EXPECT_EQ(id, ops[0].block_id);
        EXPECT_TRUE(ops[0].has_token);
        EXPECT_EQ(-1, ops[0].token_offset);
        EXPECT_EQ(repli_timestamp_t::invalid, ops[0].recency);

        // While the deletion's flush is in flight, a new block gets another id. Its commit goes in the next flush,
        // whose index write follows the deletion's: it may return while the deletion's is held here, after the
        // store has made it durable, but never before the deletion's has gone through the store.
        std::unique_ptr<page_txn_t> t3 = env.txn();
        const block_id_t new_id = create_block(t3.get(), 'n');
        EXPECT_NE(id, new_id);
        std::shared_ptr<commit_t> t3_done = commit(env.pc(), std::move(t3));
        env.settle();
        EXPECT_FALSE(t2_done->done);

        env.release_oldest();
        t2_done->cond.wait_lazily_unordered();
        t3_done->cond.wait_lazily_unordered();
        ASSERT_EQ(3u, env.index_write_count());
        EXPECT_NE(nullptr, find_op(env.index_write(2), new_id));
        EXPECT_EQ(std::nullopt, env.stored_byte(id));

        std::unique_ptr<page_txn_t> t4 = env.txn();
        EXPECT_EQ(id, create_block(t4.get(), 'r'));
        commit(env.pc(), std::move(t4))->cond.wait_lazily_unordered();
        EXPECT_EQ('r', env.stored_byte(id));
      },
      1);
}

TEST(PageTxnFlush, UnchangedBytesKeepTheirImageAndATouchSetsOnlyTheRecency) {
  run_with_disk(
      [](disk_env_t *disk) {
        flush_env_t env(disk);
        std::unique_ptr<page_txn_t> t1 = env.txn();
        const block_id_t kept = create_block(t1.get(), 'k');
        const block_id_t touched = create_block(t1.get(), 't');
        commit(env.pc(), std::move(t1))->cond.wait_lazily_unordered();
        const std::vector<recorded_op_t> created = env.index_write(0);
        const int64_t kept_offset = find_op(created, kept)->token_offset;

        std::unique_ptr<page_txn_t> t2 = env.txn();
        {
          // Taken for writing, loaded, and left as it was.
          current_page_acq_t acq(t2.get(), kept, access_t::write);
          alt::page_t *page = acq.current_page_for_write(env.pc()->default_reads_account());
          alt::page_acq_t page_acq;
          page_acq.init(page, env.pc(), env.pc()->default_reads_account());
          page_acq.buf_ready_signal()->wait_lazily_unordered();
        }
        {
          current_page_acq_t acq(t2.get(), touched, access_t::write);
          acq.set_recency(repli_timestamp_t{77});
        }
        commit(env.pc(), std::move(t2))->cond.wait_lazily_unordered();

        ASSERT_EQ(2u, env.index_write_count());
        const std::vector<recorded_op_t> ops = env.index_write(1);
        ASSERT_EQ(2u, ops.size());
        const recorded_op_t *k = find_op(ops, kept);
        ASSERT_NE(nullptr, k);
        EXPECT_TRUE(k->has_token);
        EXPECT_EQ(kept_offset, k->token_offset);
        const recorded_op_t *t = find_op(ops, touched);
        ASSERT_NE(nullptr, t);
        EXPECT_FALSE(t->has_token);
        EXPECT_EQ(repli_timestamp_t{77}, t->recency);
        // No block was written.
        EXPECT_EQ(0u, env.block_write_counts().back());

        EXPECT_EQ(repli_timestamp_t{77}, env.stored_recency(touched));
        EXPECT_EQ('t', env.stored_byte(touched));
        EXPECT_EQ('k', env.stored_byte(kept));
      },
      1);
}

TEST(PageTxnFlush, ANewerTouchGivesTheWrittenBytesItsRecency) {
  run_with_disk(
      [](disk_env_t *disk) {
        flush_env_t env(disk);
        std::unique_ptr<page_txn_t> t0 = env.txn();
        const block_id_t id = create_block(t0.get(), '0');
        commit(env.pc(), std::move(t0))->cond.wait_lazily_unordered();

        std::unique_ptr<page_txn_t> a = env.txn();
        std::unique_ptr<page_txn_t> b = env.txn();
        {
          current_page_acq_t acq(a.get(), id, access_t::write);
          acq.set_recency(repli_timestamp_t{5});
          fill(&acq, 'a');
        }
        {
          current_page_acq_t acq(b.get(), id, access_t::write);
          acq.set_recency(repli_timestamp_t{9});
        }
        std::shared_ptr<commit_t> b_done = commit(env.pc(), std::move(b));
        commit(env.pc(), std::move(a))->cond.wait_lazily_unordered();
        b_done->cond.wait_lazily_unordered();

        ASSERT_EQ(2u, env.index_write_count());
        const std::vector<recorded_op_t> ops = env.index_write(1);
        ASSERT_EQ(1u, ops.size());
        EXPECT_TRUE(ops[0].has_token);
        EXPECT_NE(-1, ops[0].token_offset);
        EXPECT_EQ(repli_timestamp_t{9}, ops[0].recency);
        EXPECT_EQ('a', env.stored_byte(id));
        EXPECT_EQ(repli_timestamp_t{9}, env.stored_recency(id));
      },
      1);
}

TEST(PageTxnFlush, CommittingWhileAnAcquisitionLivesStopsTheProcess) {
  EXPECT_TRUE(test_support::stops_with(
      [] {
        run_with_disk(
            [](disk_env_t *disk) {
              flush_env_t env(disk);
              std::unique_ptr<page_txn_t> t = env.txn();
              current_page_acq_t acq(t.get(), block_type_t::normal);
              commit(env.pc(), std::move(t));
            },
            1);
      },
      "Guarantee failed: [txn->live_acqs_ == 0] A current_page_acq_t lifespan "
      "exceeds its page_txn_t's."));
}

// Coroutines on many connections (two on each) write overlapping blocks through cache_t at once, soft and hard,
// under a merger and with a memory budget small enough to evict; once everything is flushed and the store reopened,
// every block holds the last version written and the latest recency set.
TEST(PageTxnFlush, ConcurrentWritersOnManyConnectionsLeaveTheLastVersions) {
  run_with_disk(
      [](disk_env_t *disk) {
        constexpr int BLOCKS = 48;
        constexpr int CONNECTIONS = 8;
        constexpr int COROUTINES_PER_CONNECTION = 2;
        constexpr int TXNS_PER_COROUTINE = 30;
        cache_test::cache_options_t options;
        options.with_merger = true;
        options.budget = 40 * 4096;

        // Per block: the last stamp written and the latest recency set.
        std::vector<uint64_t> last_stamp(BLOCKS, 0);
        std::vector<uint64_t> last_recency(BLOCKS, 0);
        {
          cache_test::cache_env_t env(disk, options);
          cache_t *cache = env.cache();
          {
            cache_connection_t conn(cache);
            txn_t txn(&conn, write_durability_t::hard, BLOCKS);
            for (int b = 0; b < BLOCKS; ++b) {
              buf_lock_t lock(&txn, static_cast<block_id_t>(b), alt_create);
              buf_writer_t writer(&lock);
              memset(writer.get_data_write(), 0, cache->max_block_size().value());
            }
          }

          uint64_t next_stamp = 1;
          std::vector<std::unique_ptr<cache_connection_t>> conns;
          std::vector<std::unique_ptr<cond_t>> finished;
          for (int c = 0; c < CONNECTIONS; ++c) conns.push_back(std::make_unique<cache_connection_t>(cache));
          for (int w = 0; w < CONNECTIONS * COROUTINES_PER_CONNECTION; ++w) {
            finished.push_back(std::make_unique<cond_t>());
          }
          for (int w = 0; w < CONNECTIONS * COROUTINES_PER_CONNECTION; ++w) {
            coro_t::spawn_sometime([&, w] {
              const int c = w % CONNECTIONS;
              std::mt19937 rng(1000 + w);
              for (int n = 0; n < TXNS_PER_COROUTINE; ++n) {
                std::set<int> ids;
                const int count = 1 + static_cast<int>(rng() % 4);
                while (static_cast<int>(ids.size()) < count) ids.insert(static_cast<int>(rng() % BLOCKS));
                const write_durability_t durability =
                    rng() % 3 == 0 ? write_durability_t::hard : write_durability_t::soft;
                txn_t txn(conns[c].get(), durability, count);
                // Ascending ids: no two transactions wait for each other in a cycle.
                for (int b : ids) {
                  buf_lock_t lock(buf_parent_t(&txn), static_cast<block_id_t>(b), access_t::write);
                  if (rng() % 4 == 0) {
                    // Recency only.
                    lock.write_acq_signal()->wait_lazily_unordered();
                    const uint64_t recency = std::max(last_recency[b], lock.get_recency().value) + 1;
                    lock.set_recency(repli_timestamp_t{recency});
                    last_recency[b] = recency;
                  } else {
                    buf_writer_t writer(&lock);
                    char *data = static_cast<char *>(writer.get_data_write());
                    const uint64_t stamp = next_stamp++;
                    memcpy(data, &stamp, sizeof(stamp));
                    last_stamp[b] = stamp;
                  }
                  if (rng() % 2 == 0)
                    coro_t::yield();
                }
              }
              finished[w]->pulse();
            });
          }
          for (const std::unique_ptr<cond_t> &f : finished) f->wait_lazily_unordered();
        }

        cache_test::cache_options_t reopen = options;
        reopen.create = false;
        cache_test::cache_env_t env(disk, reopen);
        cache_connection_t conn(env.cache());
        txn_t txn(&conn, read_access);
        for (int b = 0; b < BLOCKS; ++b) {
          buf_lock_t lock(buf_parent_t(&txn), static_cast<block_id_t>(b), access_t::read);
          buf_reader_t reader(&lock);
          uint64_t stamp;
          memcpy(&stamp, reader.get_data_read(), sizeof(stamp));
          EXPECT_EQ(last_stamp[b], stamp) << "block " << b;
          if (last_recency[b] != 0) {
            EXPECT_EQ(last_recency[b], lock.get_recency().value) << "block " << b;
          }
        }
      },
      2);
}

}  // namespace page_txn_test
}  // namespace
