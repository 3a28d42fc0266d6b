// Cache transactions and block locks over a real log store: queue order of one block, parent-before-child order,
// whether a read would wait, snapshots of subtrees while writers go on, durability and connection order of commits,
// admission, recencies, misuse, and many coroutines on several caches and threads at once.

#include "buffer_cache/alt.hpp"

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "buffer_cache/cache_test_fixture.hpp"
#include "buffer_cache/evicter.hpp"
#include "buffer_cache/page_cache.hpp"
#include "buffer_cache/stats.hpp"
#include "core/concurrency/pmap.hpp"
#include "perfmon/core.hpp"
#include "runtime/at_once.hpp"
#include "runtime/coroutines.hpp"
#include "serializer/serializer.hpp"
#include "serializer/serializer_test_util.hpp"
#include "support/expect_stop.hpp"
#include "support/heap_in_use.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace alt_test {

using cache_test::cache_env_t;
using cache_test::cache_options_t;
using serializer_test::disk_env_t;
typedef std::vector<uint64_t> words_t;

// A cache over a fresh store whose home thread is another thread of the pool.
void with_cache(const std::function<void(cache_env_t *)> &fn, const cache_options_t &options = cache_options_t(),
                int workers = 1) {
  serializer_test::run_with_disk(
      [&](disk_env_t *env) {
        cache_env_t cache_env(env, options);
        fn(&cache_env);
      },
      workers);
}

// A block holds a count of words, then the words, then zeros.
void write_words(buf_lock_t *lock, const words_t &words) {
  buf_writer_t writer(lock);
  char *data = static_cast<char *>(writer.get_data_write());
  memset(data, 0, cache_test::BLOCK_VALUE_SIZE);
  const uint64_t count = words.size();
  memcpy(data, &count, sizeof(count));
  memcpy(data + sizeof(count), words.data(), words.size() * sizeof(uint64_t));
}

words_t words_of(const void *block) {
  const char *data = static_cast<const char *>(block);
  uint64_t count;
  memcpy(&count, data, sizeof(count));
  words_t words(count);
  memcpy(words.data(), data + sizeof(count), count * sizeof(uint64_t));
  return words;
}

words_t read_words(buf_lock_t *lock) {
  buf_reader_t reader(lock);
  return words_of(reader.get_data_read());
}

// The words of the block below the parent when its bytes can be read at once; none when reading them would wait.
std::optional<words_t> words_at_once(buf_parent_t parent, block_id_t id) {
  uint32_t block_size;
  const void *bytes = buf_lock_t::bytes_at_once(parent, id, &block_size);
  if (bytes == nullptr)
    return std::nullopt;
  EXPECT_EQ(parent.txn()->cache()->max_block_size().value(), block_size);
  return words_of(bytes);
}

// What the block store's index holds for the id, read on the store's thread: nothing, or the stored words.
bool store_has(cache_env_t *env, block_id_t id) {
  on_thread_t thread_switcher(env->store()->home_thread());
  return env->serializer()->index_read(id).has();
}

words_t stored_words(cache_env_t *env, block_id_t id) {
  file_account_t *account = env->cache()->page_cache()->default_reads_account()->get();
  on_thread_t thread_switcher(env->store()->home_thread());
  block_token_t token = env->serializer()->index_read(id);
  EXPECT_TRUE(token.has()) << id;
  if (!token.has())
    return words_t();
  buf_ptr_t buf = env->serializer()->block_read(token, account);
  return words_of(buf.cache_data());
}

// Makes a new block below the parent holding the words; returns its id.
block_id_t create_block(buf_parent_t parent, const words_t &words) {
  buf_lock_t lock(parent, alt_create);
  write_words(&lock, words);
  return lock.block_id();
}

void let_others_run(int times = 20) {
  for (int i = 0; i < times; ++i) coro_t::yield();
}

// Runs fn in a new coroutine at once; `done` is set when it has returned.
struct spawned_t {
  explicit spawned_t(std::function<void()> fn) : fn_(std::move(fn)) {
    coro_t::spawn_now_dangerously([this] {
      fn_();
      done.pulse();
    });
  }
  ~spawned_t() { done.wait_lazily_unordered(); }
  std::function<void()> fn_;
  cond_t done;
};

TEST(CacheTxnTest, ReadersAndWritersOfOneBlockPassInQueueOrder) {
  with_cache([](cache_env_t *env) {
    cache_connection_t conn(env->cache());
    block_id_t id;
    {
      txn_t txn(&conn, write_durability_t::hard, 1);
      id = create_block(buf_parent_t(&txn), {1});
    }
    txn_t read_txn_1(&conn, read_access), read_txn_2(&conn, read_access), read_txn_3(&conn, read_access);
    auto reader_1 = std::make_unique<buf_lock_t>(buf_parent_t(&read_txn_1), id, access_t::read);
    auto reader_2 = std::make_unique<buf_lock_t>(buf_parent_t(&read_txn_2), id, access_t::read);
    EXPECT_TRUE(reader_1->read_acq_signal()->is_pulsed());
    EXPECT_TRUE(reader_2->read_acq_signal()->is_pulsed());

    auto write_txn = std::make_unique<txn_t>(&conn, write_durability_t::soft, 1);
    auto writer = std::make_unique<buf_lock_t>(buf_parent_t(write_txn.get()), id, access_t::write);
    // Read access at once, write access only when first in line.
    EXPECT_TRUE(writer->read_acq_signal()->is_pulsed());
    EXPECT_FALSE(writer->write_acq_signal()->is_pulsed());
    EXPECT_EQ(words_t({1}), read_words(writer.get()));

    auto reader_3 = std::make_unique<buf_lock_t>(buf_parent_t(&read_txn_3), id, access_t::read);
    EXPECT_FALSE(reader_3->read_acq_signal()->is_pulsed());

    EXPECT_EQ(words_t({1}), read_words(reader_2.get()));
    reader_2.reset();
    EXPECT_FALSE(writer->write_acq_signal()->is_pulsed());
    reader_1.reset();
    EXPECT_TRUE(writer->write_acq_signal()->is_pulsed());

    write_words(writer.get(), {2});
    let_others_run();
    EXPECT_FALSE(reader_3->read_acq_signal()->is_pulsed());
    writer.reset();
    // The reader behind the writer sees the writer's version.
    EXPECT_TRUE(reader_3->read_acq_signal()->is_pulsed());
    EXPECT_EQ(words_t({2}), read_words(reader_3.get()));
    reader_3.reset();
    write_txn.reset();
  });
}

// Makes a block holding the words in a hard transaction of its own; returns its id.
block_id_t create_durable_block(cache_connection_t *conn, const words_t &words) {
  txn_t txn(conn, write_durability_t::hard, 1);
  return create_block(buf_parent_t(&txn), words);
}

// A read may go without waiting only behind granted readers, below a readable parent, with the bytes in memory; a
// snapshot reads the version it keeps.
TEST(CacheTxnTest, BytesAtOnceOnlyWhenAReadWouldNotWait) {
  serializer_test::run_with_disk([](disk_env_t *disk) {
    block_id_t id;
    {
      cache_env_t env(disk);
      cache_connection_t conn(env.cache());
      id = create_durable_block(&conn, {1});
      txn_t read_txn(&conn, read_access);
      EXPECT_EQ(words_t({1}), words_at_once(buf_parent_t(&read_txn), id));
      auto reader = std::make_unique<buf_lock_t>(buf_parent_t(&read_txn), id, access_t::read);
      EXPECT_EQ(words_t({1}), words_at_once(buf_parent_t(&read_txn), id));

      // A writer in the queue holds back the readers behind it, even before it has write access.
      auto write_txn = std::make_unique<txn_t>(&conn, write_durability_t::soft, 1);
      auto writer = std::make_unique<buf_lock_t>(buf_parent_t(write_txn.get()), id, access_t::write);
      EXPECT_EQ(std::nullopt, words_at_once(buf_parent_t(&read_txn), id));
      reader.reset();
      write_words(writer.get(), {2});
      EXPECT_EQ(std::nullopt, words_at_once(buf_parent_t(&read_txn), id));
      writer.reset();
      write_txn.reset();
      EXPECT_EQ(words_t({2}), words_at_once(buf_parent_t(&read_txn), id));
    }

    // Reopened, the block is on disk only until something reads it.
    cache_options_t reopen;
    reopen.create = false;
    cache_env_t env(disk, reopen);
    cache_connection_t conn(env.cache());
    txn_t read_txn(&conn, read_access);
    EXPECT_EQ(std::nullopt, words_at_once(buf_parent_t(&read_txn), id));
    {
      buf_lock_t reader(buf_parent_t(&read_txn), id, access_t::read);
      EXPECT_EQ(words_t({2}), read_words(&reader));
    }
    EXPECT_EQ(words_t({2}), words_at_once(buf_parent_t(&read_txn), id));
  });
}

// A transaction read at once locks nothing: its locks read the current bytes at once, a writer behind them is
// granted at once, and a block that a reader could not read at once (a writer queued, or not in memory) is refused.
TEST(CacheTxnTest, LocksReadAtOnceHoldNothingAndRefuseWhatWouldWait) {
  serializer_test::run_with_disk([](disk_env_t *disk) {
    block_id_t id;
    {
      cache_env_t env(disk);
      cache_connection_t conn(env.cache());
      id = create_durable_block(&conn, {1});
      auto write_txn = std::make_unique<txn_t>(&conn, write_durability_t::soft, 1);
      {
        const at_once_t stretch;
        txn_t txn(&conn, read_at_once);
        buf_lock_t lock(buf_parent_t(&txn), id, access_t::read);
        EXPECT_TRUE(lock.read_acq_signal()->is_pulsed());
        EXPECT_EQ(id, lock.block_id());
        EXPECT_EQ(words_t({1}), read_words(&lock));
        EXPECT_EQ(words_t({1}), words_at_once(buf_parent_t(&lock), id));
        buf_lock_t writer(buf_parent_t(write_txn.get()), id, access_t::write);
        EXPECT_TRUE(writer.write_acq_signal()->is_pulsed());
        EXPECT_THROW(buf_lock_t(buf_parent_t(&txn), id, access_t::read), would_wait_exc_t);
      }
      write_txn.reset();
    }
    cache_options_t reopen;
    reopen.create = false;
    cache_env_t env(disk, reopen);
    cache_connection_t conn(env.cache());
    const at_once_t stretch;
    txn_t txn(&conn, read_at_once);
    EXPECT_THROW(buf_lock_t(buf_parent_t(&txn), id, access_t::read), would_wait_exc_t);
  });
}

TEST(CacheTxnTest, OperationsReachEachBlockInTheOrderTheyReachedItsParent) {
  with_cache([](cache_env_t *env) {
    cache_connection_t conn(env->cache());
    block_id_t root_id, child_id;
    {
      txn_t txn(&conn, write_durability_t::hard, 2);
      buf_lock_t root(buf_parent_t(&txn), alt_create);
      child_id = create_block(buf_parent_t(&root), {0});
      root_id = root.block_id();
      write_words(&root, {child_id});
    }
    std::vector<std::string> events;

    txn_t txn_1(&conn, write_durability_t::soft, 2);
    auto root_1 = std::make_unique<buf_lock_t>(buf_parent_t(&txn_1), root_id, access_t::write);
    auto child_1 = std::make_unique<buf_lock_t>(root_1.get(), child_id, access_t::write);
    ASSERT_TRUE(child_1->write_acq_signal()->is_pulsed());

    // The second writer and a reader come in at the root behind the first writer, in that order.
    cache_connection_t conn_2(env->cache()), conn_3(env->cache());
    spawned_t writer_2([&] {
      txn_t txn(&conn_2, write_durability_t::soft, 2);
      buf_lock_t root(buf_parent_t(&txn), root_id, access_t::write);
      buf_lock_t child(&root, child_id, access_t::write);
      events.push_back("writer 2 queued on the child");
      root.reset_buf_lock();
      const uint64_t value = read_words(&child)[0];
      child.write_acq_signal()->wait_lazily_unordered();
      events.push_back("writer 2 writes " + std::to_string(value + 1));
      write_words(&child, {value + 1});
    });
    spawned_t reader([&] {
      txn_t txn(&conn_3, read_access);
      buf_lock_t root(buf_parent_t(&txn), root_id, access_t::read);
      buf_lock_t child(&root, child_id, access_t::read);
      events.push_back("reader queued on the child");
      root.reset_buf_lock();
      events.push_back("reader reads " + std::to_string(read_words(&child)[0]));
    });
    let_others_run();
    EXPECT_TRUE(events.empty());

    write_words(child_1.get(), {10});
    root_1.reset();
    let_others_run();
    EXPECT_EQ(std::vector<std::string>({"writer 2 queued on the child", "reader queued on the child"}), events);
    child_1.reset();
    writer_2.done.wait_lazily_unordered();
    reader.done.wait_lazily_unordered();
    EXPECT_EQ(std::vector<std::string>({"writer 2 queued on the child", "reader queued on the child",
                                        "writer 2 writes 11", "reader reads 11"}),
              events);
  });
}

// root -> {a, b}, a -> {a1}; the first word of each block is its tag.
struct tree_t {
  block_id_t root, a, b, a1;
};

tree_t make_tree(cache_connection_t *conn) {
  txn_t txn(conn, write_durability_t::hard, 4);
  tree_t tree;
  buf_lock_t root(buf_parent_t(&txn), alt_create);
  tree.root = root.block_id();
  {
    buf_lock_t a(&root, alt_create);
    tree.a = a.block_id();
    tree.a1 = create_block(buf_parent_t(&a), {11});
    write_words(&a, {1, tree.a1});
  }
  tree.b = create_block(buf_parent_t(&root), {2});
  write_words(&root, {100, tree.a, tree.b});
  return tree;
}

// Reads the whole tree below a (snapshotted or plain) root lock: every block's words, depth first.
std::vector<words_t> read_tree(buf_lock_t *root) {
  std::vector<words_t> out;
  std::function<void(buf_lock_t *)> visit = [&](buf_lock_t *lock) {
    const words_t words = read_words(lock);
    out.push_back(words);
    for (size_t i = 1; i < words.size(); ++i) {
      buf_lock_t child(lock, words[i], access_t::read);
      visit(&child);
    }
  };
  visit(root);
  return out;
}

// A read lock on the block that snapshots its subtree.
buf_lock_t snapshot_of(txn_t *txn, block_id_t root) {
  buf_lock_t lock(buf_parent_t(txn), root, access_t::read);
  lock.snapshot_children();
  return lock;
}

TEST(CacheTxnTest, BytesAtOnceBelowParentsAndSnapshots) {
  with_cache([](cache_env_t *env) {
    cache_connection_t conn(env->cache());
    const tree_t tree = make_tree(&conn);

    txn_t snapshot_txn(&conn, read_access);
    buf_lock_t snapshot_root = snapshot_of(&snapshot_txn, tree.root);
    EXPECT_EQ(words_t({2}), words_at_once(buf_parent_t(&snapshot_root), tree.b));

    // A writer holds the root and b: readers of the current version wait, the snapshot reads its own.
    auto write_txn = std::make_unique<txn_t>(&conn, write_durability_t::soft, 2);
    auto root = std::make_unique<buf_lock_t>(buf_parent_t(write_txn.get()), tree.root, access_t::write);
    auto b = std::make_unique<buf_lock_t>(root.get(), tree.b, access_t::write);
    write_words(b.get(), {22});
    EXPECT_EQ(words_t({2}), words_at_once(buf_parent_t(&snapshot_root), tree.b));
    {
      buf_lock_t old_b(&snapshot_root, tree.b, access_t::read);
      EXPECT_TRUE(old_b.read_acq_signal()->is_pulsed());
      EXPECT_EQ(words_t({2}), read_words(&old_b));
    }
    txn_t read_txn(&conn, read_access);
    EXPECT_EQ(std::nullopt, words_at_once(buf_parent_t(&read_txn), tree.b));
    // A parent not yet granted makes its children wait too.
    buf_lock_t waiting_root(buf_parent_t(&read_txn), tree.root, access_t::read);
    EXPECT_FALSE(waiting_root.read_acq_signal()->is_pulsed());
    EXPECT_EQ(std::nullopt, words_at_once(buf_parent_t(&waiting_root), tree.a));
    b.reset();
    root.reset();
    write_txn.reset();
    EXPECT_EQ(words_t({1, tree.a1}), words_at_once(buf_parent_t(&waiting_root), tree.a));
  });
}

TEST(CacheTxnTest, SnapshotSeesItsStartWhileWritersRewriteDeleteAndCreateChildren) {
  with_cache([](cache_env_t *env) {
    cache_connection_t conn(env->cache());
    const tree_t tree = make_tree(&conn);
    const std::vector<words_t> before = {{100, tree.a, tree.b}, {1, tree.a1}, {11}, {2}};

    auto snapshot_txn = std::make_unique<txn_t>(&conn, read_access);
    auto snapshot_root = std::make_unique<buf_lock_t>(buf_parent_t(snapshot_txn.get()), tree.root, access_t::read);
    snapshot_root->snapshot_children();
    snapshot_root->snapshot_children();  // a second call changes nothing

    block_id_t c;
    {
      // Rewrites a grandchild (through its unchanged parent), deletes b and creates c in its place.
      txn_t txn(&conn, write_durability_t::hard, 4);
      buf_lock_t root(buf_parent_t(&txn), tree.root, access_t::write);
      {
        buf_lock_t a(&root, tree.a, access_t::write);
        buf_lock_t a1(&a, tree.a1, access_t::write);
        write_words(&a1, {111});
      }
      {
        buf_lock_t b(&root, tree.b, access_t::write);
        b.write_acq_signal()->wait_lazily_unordered();
        b.mark_block_deleted();
      }
      c = create_block(buf_parent_t(&root), {3});
      write_words(&root, {200, tree.a, c});
    }
    {
      // A second writer goes on: the grandchild and the root change again.
      txn_t txn(&conn, write_durability_t::soft, 2);
      buf_lock_t root(buf_parent_t(&txn), tree.root, access_t::write);
      buf_lock_t a(&root, tree.a, access_t::write);
      buf_lock_t a1(&a, tree.a1, access_t::write);
      write_words(&a1, {1111});
      write_words(&root, {300, tree.a, c});
    }

    // While the snapshot holds b's old version, its id is not handed out again.
    block_id_t e;
    {
      txn_t txn(&conn, write_durability_t::hard, 1);
      e = create_block(buf_parent_t(&txn), {4});
    }
    EXPECT_NE(tree.b, e);

    EXPECT_EQ(before, read_tree(snapshot_root.get()));
    {
      txn_t txn(&conn, read_access);
      buf_lock_t root(buf_parent_t(&txn), tree.root, access_t::read);
      EXPECT_EQ(std::vector<words_t>({{300, tree.a, c}, {1, tree.a1}, {1111}, {3}}), read_tree(&root));
    }
    // Reading again, after everything was flushed, still gives the snapshot's versions.
    EXPECT_EQ(before, read_tree(snapshot_root.get()));
    snapshot_root.reset();
    snapshot_txn.reset();

    // Now nothing holds b: its id comes back.
    {
      txn_t txn(&conn, write_durability_t::hard, 1);
      EXPECT_EQ(tree.b, create_block(buf_parent_t(&txn), {5}));
    }
  });
}

TEST(CacheTxnTest, DetachedChildKeepsItsVersionForOlderSnapshots) {
  with_cache([](cache_env_t *env) {
    cache_connection_t conn(env->cache());
    const tree_t tree = make_tree(&conn);

    txn_t snapshot_txn(&conn, read_access);
    buf_lock_t snapshot_root = snapshot_of(&snapshot_txn, tree.root);
    {
      // The root stops pointing at b without locking it; b is then changed from the top of the transaction.
      txn_t txn(&conn, write_durability_t::hard, 2);
      buf_lock_t root(buf_parent_t(&txn), tree.root, access_t::write);
      root.detach_child(tree.b);
      write_words(&root, {200, tree.a});
      root.reset_buf_lock();
      buf_lock_t b(buf_parent_t(&txn), tree.b, access_t::write);
      write_words(&b, {22});
    }
    EXPECT_EQ(std::vector<words_t>({{100, tree.a, tree.b}, {1, tree.a1}, {11}, {2}}), read_tree(&snapshot_root));
  });
}

TEST(CacheTxnTest, SnapshotReadersOfOneVersionShareANodeThatVanishesWithTheLast) {
  with_cache([](cache_env_t *env) {
    cache_connection_t conn(env->cache());
    const tree_t tree = make_tree(&conn);
    const std::vector<words_t> before = {{100, tree.a, tree.b}, {1, tree.a1}, {11}, {2}};

    // The second reader queues before the writer but snapshots after the first: one version, one node.
    auto txn_1 = std::make_unique<txn_t>(&conn, read_access);
    auto txn_2 = std::make_unique<txn_t>(&conn, read_access);
    auto root_1 = std::make_unique<buf_lock_t>(buf_parent_t(txn_1.get()), tree.root, access_t::read);
    auto root_2 = std::make_unique<buf_lock_t>(buf_parent_t(txn_2.get()), tree.root, access_t::read);
    root_1->snapshot_children();

    cache_connection_t writer_conn(env->cache());
    spawned_t writer([&] {
      txn_t txn(&writer_conn, write_durability_t::hard, 3);
      buf_lock_t root(buf_parent_t(&txn), tree.root, access_t::write);
      buf_lock_t a(&root, tree.a, access_t::write);
      buf_lock_t a1(&a, tree.a1, access_t::write);
      write_words(&a1, {111});
      write_words(&a, {10, tree.a1});
      write_words(&root, {200, tree.a, tree.b});
    });
    let_others_run();
    // The writer waits for the second reader's own acquisition of the root.
    EXPECT_FALSE(writer.done.is_pulsed());
    root_2->snapshot_children();
    writer.done.wait_lazily_unordered();

    EXPECT_EQ(before, read_tree(root_1.get()));
    root_1.reset();
    txn_1.reset();
    // The second reader still sees the versions the shared node recorded.
    EXPECT_EQ(before, read_tree(root_2.get()));

    // Three old versions (root, a, a1) are held only by the snapshot; they go with its last reader.
    const int64_t held = env->cache()->page_cache()->evicter().in_memory_size();
    root_2.reset();
    txn_2.reset();
    const int64_t page_size = cache_test::BLOCK_SER_SIZE + 120;
    EXPECT_EQ(3 * page_size, held - env->cache()->page_cache()->evicter().in_memory_size());
  });
}

TEST(CacheTxnTest, HardCommitReturnsOnlyWhenDurableAndSoftCommitsKeepConnectionOrder) {
  with_cache([](cache_env_t *env) {
    cache_connection_t conn(env->cache()), other_conn(env->cache());

    // first is open; second follows it on the same connection and commits first, softly: it returns at once but
    // cannot be flushed before first.
    auto first = std::make_unique<txn_t>(&conn, write_durability_t::soft, 1);
    const block_id_t x = create_block(buf_parent_t(first.get()), {7});
    block_id_t y;
    {
      txn_t second(&conn, write_durability_t::soft, 1);
      y = create_block(buf_parent_t(&second), {8});
    }
    // A hard commit on another connection is not ordered behind them.
    block_id_t z;
    {
      txn_t unrelated(&other_conn, write_durability_t::hard, 1);
      z = create_block(buf_parent_t(&unrelated), {9});
    }
    EXPECT_EQ(words_t({9}), stored_words(env, z));
    EXPECT_FALSE(store_has(env, x));
    EXPECT_FALSE(store_has(env, y));

    // A hard commit behind them on the connection returns only once everything before it is durable.
    block_id_t w;
    spawned_t third_committer([&] {
      txn_t third(&conn, write_durability_t::hard, 1);
      w = create_block(buf_parent_t(&third), {10});
    });
    // Give it time to commit and wait.
    let_others_run(200);
    {
      txn_t unrelated(&other_conn, write_durability_t::hard, 1);
      create_block(buf_parent_t(&unrelated), {11});
    }
    EXPECT_FALSE(third_committer.done.is_pulsed());
    EXPECT_FALSE(store_has(env, y));

    first.reset();
    third_committer.done.wait_lazily_unordered();
    EXPECT_EQ(words_t({7}), stored_words(env, x));
    EXPECT_EQ(words_t({8}), stored_words(env, y));
    EXPECT_EQ(words_t({10}), stored_words(env, w));
  });
}

TEST(CacheTxnTest, CommitsThatChangedNothingLeaveNothingBehindInALoopThatNeverYields) {
  with_cache([](cache_env_t *env) {
    cache_connection_t conn(env->cache());
    const tree_t tree = make_tree(&conn);

    // Transactions that descend from the root to a1, each its own, commit and change nothing: a plain read, a read
    // through a snapshot of the root, and a write transaction that write-locks a1 without writing it.
    struct case_t {
      const char *name;
      std::function<void()> body;
    };
    const case_t cases[] = {
        {"read",
         [&] {
           txn_t txn(&conn, read_access);
           buf_lock_t root(buf_parent_t(&txn), tree.root, access_t::read);
           buf_lock_t a(&root, tree.a, access_t::read);
           buf_lock_t a1(&a, tree.a1, access_t::read);
           EXPECT_EQ(words_t({11}), read_words(&a1));
         }},
        {"snapshotted read",
         [&] {
           txn_t txn(&conn, read_access);
           buf_lock_t root(buf_parent_t(&txn), tree.root, access_t::read);
           root.snapshot_children();
           buf_lock_t a(&root, tree.a, access_t::read);
           buf_lock_t a1(&a, tree.a1, access_t::read);
           EXPECT_EQ(words_t({11}), read_words(&a1));
         }},
        {"unchanged write",
         [&] {
           txn_t txn(&conn, write_durability_t::soft, 0);
           buf_lock_t root(buf_parent_t(&txn), tree.root, access_t::write);
           buf_lock_t a(&root, tree.a, access_t::write);
           buf_lock_t a1(&a, tree.a1, access_t::write);
           EXPECT_EQ(words_t({11}), read_words(&a1));
         }},
    };
    for (const case_t &c : cases) {
      SCOPED_TRACE(c.name);
      c.body();
      let_others_run();
      // Every block is in memory, so nothing below waits or yields: whatever a commit left for later would pile
      // up until the loop ends.
      const size_t before = test_support::heap_in_use();
      for (int i = 0; i < 20000; ++i) c.body();
      const size_t after = test_support::heap_in_use();
      EXPECT_LT(after, before + 64 * 1024) << "the heap grew by " << (after - before) << " bytes";
    }
  });
}

TEST(CacheTxnTest, WriteAdmissionIsFifoUnderTheSmallestCapacities) {
  cache_options_t options;
  options.budget = 0;  // as the server's balancer before it first rebalances: capacities 1 and 5
  with_cache(
      [](cache_env_t *env) {
        cache_connection_t conn_1(env->cache()), conn_2(env->cache()), conn_3(env->cache());
        std::vector<std::string> events;
        auto big = std::make_unique<txn_t>(&conn_1, write_durability_t::soft, 3);  // granted alone
        spawned_t second([&] {
          txn_t txn(&conn_2, write_durability_t::soft, 1);
          events.push_back("second admitted");
        });
        spawned_t zero([&] {
          // No units, but it waits its turn behind the second.
          txn_t txn(&conn_3, write_durability_t::soft, 0);
          events.push_back("zero admitted");
        });
        // A read transaction never waits.
        { txn_t reader(&conn_1, read_access); }
        let_others_run();
        EXPECT_TRUE(events.empty());
        create_block(buf_parent_t(big.get()), {1});
        big.reset();
        second.done.wait_lazily_unordered();
        zero.done.wait_lazily_unordered();
        EXPECT_EQ(std::vector<std::string>({"second admitted", "zero admitted"}), events);
      },
      options);
}

TEST(CacheTxnTest, RecencyOnlyMovesForwardAndSnapshotsKeepTheirs) {
  with_cache([](cache_env_t *env) {
    cache_connection_t conn(env->cache());
    block_id_t id;
    {
      txn_t txn(&conn, write_durability_t::hard, 1);
      buf_lock_t lock(buf_parent_t(&txn), alt_create);
      id = lock.block_id();
      write_words(&lock, {1});
      EXPECT_EQ(repli_timestamp_t{0}, lock.get_recency());
      lock.set_recency(repli_timestamp_t{0});  // equal is accepted
      lock.set_recency(repli_timestamp_t{5});
      EXPECT_EQ(repli_timestamp_t{5}, lock.get_recency());
    }
    txn_t snapshot_txn(&conn, read_access);
    buf_lock_t snapshot(buf_parent_t(&snapshot_txn), id, access_t::read);
    snapshot.snapshot_children();
    {
      txn_t txn(&conn, write_durability_t::hard, 1);
      buf_lock_t lock(buf_parent_t(&txn), id, access_t::write);
      lock.set_recency(repli_timestamp_t{9});
    }
    EXPECT_EQ(repli_timestamp_t{5}, snapshot.get_recency());
    txn_t txn(&conn, read_access);
    buf_lock_t lock(buf_parent_t(&txn), id, access_t::read);
    EXPECT_EQ(repli_timestamp_t{9}, lock.get_recency());
  });
}

TEST(CacheTxnTest, BlocksOfAnySizeAndLockTransfers) {
  with_cache([](cache_env_t *env) {
    cache_connection_t conn(env->cache());
    block_id_t id, aux_id;
    {
      txn_t txn(&conn, write_durability_t::hard, 2);
      buf_lock_t lock(buf_parent_t(&txn), alt_create);
      id = lock.block_id();
      {
        buf_writer_t writer(&lock);
        memset(writer.get_data_write(100), 'x', 100);
      }
      buf_lock_t aux(&lock, alt_create, block_type_t::aux);
      aux_id = aux.block_id();
      EXPECT_TRUE(is_aux_block_id(aux_id));
      write_words(&aux, {42});
      // Moving and swapping carry the lock; the source is left empty.
      buf_lock_t moved(std::move(aux));
      EXPECT_TRUE(aux.empty());
      EXPECT_EQ(aux_id, moved.block_id());
      aux = std::move(moved);
      EXPECT_TRUE(moved.empty());
      moved.swap(aux);
      EXPECT_EQ(aux_id, moved.block_id());
      EXPECT_EQ(access_t::write, moved.access());
    }
    txn_t txn(&conn, read_access);
    buf_lock_t lock(buf_parent_t(&txn), id, access_t::read);
    buf_reader_t reader(&lock);
    uint32_t size;
    const char *data = static_cast<const char *>(reader.get_data_read(&size));
    EXPECT_EQ(100u, size);
    EXPECT_EQ(std::string(100, 'x'), std::string(data, 100));
    buf_lock_t aux(&lock, aux_id, access_t::read);
    EXPECT_EQ(words_t({42}), read_words(&aux));
    EXPECT_EQ(words_t({42}), stored_words(env, aux_id));
  });
}

TEST(CacheTxnTest, StatisticsPublishTheEvictersInMemorySize) {
  with_cache(
      [](cache_env_t *env) {
        cache_connection_t conn(env->cache());
        make_tree(&conn);
        perfmon_collection_t parent;
        perfmon_membership_t parent_membership(get_global_perfmon_collection(), &parent, "alt_test_stats");
        alt_cache_stats_t stats(env->cache()->page_cache(), &parent);
        const int64_t in_memory = env->cache()->page_cache()->evicter().in_memory_size();
        EXPECT_GT(in_memory, 0);
        const ql::datum_t all = perfmon_get_stats();
        EXPECT_EQ(static_cast<double>(in_memory),
                  all.get_field("alt_test_stats").get_field("cache").get_field("in_use_bytes").as_num());
      },
      cache_options_t(), 3);
}

// Misuse ends the process with the condition's text.
struct misuse_case_t {
  const char *expected;
  // A second piece of the report, or empty.
  const char *expected_also;
  std::function<void(cache_env_t *, cache_connection_t *, const tree_t &)> body;
};

TEST(CacheTxnTest, MisuseStopsTheProcessWithTheConditionText) {
  const misuse_case_t cases[] = {
      {"Guarantee failed: [expected_change_count >= 0]", "",
       [](cache_env_t *, cache_connection_t *conn, const tree_t &) { txn_t txn(conn, write_durability_t::soft, -1); }},
      {"Guarantee failed: [!lock->empty()]", "",
       [](cache_env_t *, cache_connection_t *, const tree_t &tree) {
         buf_lock_t empty;
         buf_lock_t child(&empty, tree.a, access_t::read);
       }},
      {"Guarantee failed: [!empty()]", "",
       [](cache_env_t *, cache_connection_t *, const tree_t &) { buf_parent_t().txn(); }},
      {"Guarantee failed: [!empty()]", "",
       [](cache_env_t *, cache_connection_t *, const tree_t &) {
         buf_lock_t empty;
         empty.access();
       }},
      {"Guarantee failed: [txn_ != nullptr]", "",
       [](cache_env_t *, cache_connection_t *, const tree_t &) {
         buf_lock_t empty;
         empty.block_id();
       }},
      {"Guarantee failed: [is_subordinate(lock->access(), access)]", "",
       [](cache_env_t *, cache_connection_t *conn, const tree_t &tree) {
         txn_t txn(conn, write_durability_t::soft, 1);
         buf_lock_t root(buf_parent_t(&txn), tree.root, access_t::read);
         buf_lock_t child(&root, tree.a, access_t::write);
       }},
      {"Guarantee failed: [is_subordinate(parent.txn()->access(), access)]", "",
       [](cache_env_t *, cache_connection_t *conn, const tree_t &tree) {
         txn_t txn(conn, read_access);
         buf_lock_t root(buf_parent_t(&txn), tree.root, access_t::write);
       }},
      {"Guarantee failed: [snapshot_node_ != nullptr] Tried to acquire (in cache 0x",
       // The tree's blocks are 0 to 3; the new child is 4.
       " a deleted block (4 as child of 0) (with read access).",
       [](cache_env_t *, cache_connection_t *conn, const tree_t &tree) {
         txn_t snapshot_txn(conn, read_access);
         buf_lock_t snapshot(buf_parent_t(&snapshot_txn), tree.root, access_t::read);
         snapshot.snapshot_children();
         block_id_t c;
         {
           txn_t txn(conn, write_durability_t::soft, 1);
           buf_lock_t root(buf_parent_t(&txn), tree.root, access_t::write);
           c = create_block(buf_parent_t(&root), {3});
         }
         EXPECT_EQ(4u, c);
         buf_lock_t child(&snapshot, c, access_t::read);
       }},
      {"Guarantee failed: [access_ref_count_ == 0]", "",
       [](cache_env_t *, cache_connection_t *conn, const tree_t &tree) {
         txn_t txn(conn, read_access);
         buf_lock_t lock(buf_parent_t(&txn), tree.root, access_t::read);
         buf_reader_t reader(&lock);
         lock.reset_buf_lock();
       }},
      {"Guarantee failed: [movee.access_ref_count_ == 0]", "",
       [](cache_env_t *, cache_connection_t *conn, const tree_t &tree) {
         txn_t txn(conn, read_access);
         buf_lock_t lock(buf_parent_t(&txn), tree.root, access_t::read);
         buf_reader_t reader(&lock);
         buf_lock_t moved(std::move(lock));
       }},
      {"Guarantee failed: [other.access_ref_count_ == 0]", "",
       [](cache_env_t *, cache_connection_t *conn, const tree_t &tree) {
         txn_t txn(conn, read_access);
         buf_lock_t lock(buf_parent_t(&txn), tree.root, access_t::read);
         buf_lock_t other(buf_parent_t(&txn), tree.a, access_t::read);
         buf_reader_t reader(&other);
         lock.swap(other);
       }},
      {"Guarantee failed: [cpa != nullptr]", "",
       [](cache_env_t *, cache_connection_t *, const tree_t &) {
         buf_lock_t empty;
         empty.get_recency();
       }},
      {"Guarantee failed: [ret != repli_timestamp_t::invalid]", "",
       [](cache_env_t *, cache_connection_t *conn, const tree_t &) {
         txn_t txn(conn, write_durability_t::soft, 1);
         buf_lock_t aux(buf_parent_t(&txn), alt_create, block_type_t::aux);
         aux.get_recency();
       }},
      {"Guarantee failed: [!is_aux_block_id(block_id())]", "",
       [](cache_env_t *, cache_connection_t *conn, const tree_t &) {
         txn_t txn(conn, write_durability_t::soft, 1);
         buf_lock_t aux(buf_parent_t(&txn), alt_create, block_type_t::aux);
         aux.set_recency(repli_timestamp_t{1});
       }},
      {"Guarantee failed: [s == recency]", "",
       [](cache_env_t *, cache_connection_t *conn, const tree_t &tree) {
         txn_t txn(conn, write_durability_t::soft, 1);
         buf_lock_t lock(buf_parent_t(&txn), tree.root, access_t::write);
         lock.set_recency(repli_timestamp_t{5});
         lock.set_recency(repli_timestamp_t{4});
       }},
      {"Guarantee failed: [current_page_acq()->write_acq_signal()->is_pulsed()]", "",
       [](cache_env_t *, cache_connection_t *conn, const tree_t &tree) {
         txn_t reader_txn(conn, read_access);
         buf_lock_t reader(buf_parent_t(&reader_txn), tree.b, access_t::read);
         txn_t txn(conn, write_durability_t::soft, 1);
         buf_lock_t lock(buf_parent_t(&txn), tree.b, access_t::write);
         lock.mark_block_deleted();
       }},
      {"Guarantee failed: [lock_->access() == access_t::write]", "",
       [](cache_env_t *, cache_connection_t *conn, const tree_t &tree) {
         txn_t txn(conn, read_access);
         buf_lock_t lock(buf_parent_t(&txn), tree.root, access_t::read);
         buf_writer_t writer(&lock);
       }},
      {"Guarantee failed: [access() == access_t::write]", "",
       [](cache_env_t *, cache_connection_t *conn, const tree_t &tree) {
         txn_t txn(conn, read_access);
         buf_lock_t lock(buf_parent_t(&txn), tree.root, access_t::read);
         lock.detach_child(tree.a);
       }},
      {"Guarantee failed: [block_size == lock_->cache()->max_block_size().value()]", "",
       [](cache_env_t *, cache_connection_t *conn, const tree_t &tree) {
         txn_t txn(conn, write_durability_t::soft, 1);
         buf_lock_t lock(buf_parent_t(&txn), tree.b, access_t::write);
         {
           buf_writer_t writer(&lock);
           writer.get_data_write(10);
         }
         buf_reader_t reader(&lock);
         reader.get_data_read();
       }},
      {"Guarantee failed: [snapshot_node_count_ == 0]", "",
       [](cache_env_t *env, cache_connection_t *conn, const tree_t &tree) {
         // The snapshot is left behind on purpose.
         txn_t *txn = new txn_t(conn, read_access);
         buf_lock_t *lock = new buf_lock_t(buf_parent_t(txn), tree.root, access_t::read);
         lock->snapshot_children();
         env->cache()->~cache_t();
       }},
  };
  for (const misuse_case_t &c : cases) {
    // The parent owns the directory: the child dies without cleaning up.
    test_support::temp_dir_t dir;
    EXPECT_TRUE(test_support::stops_with(
        [&c, &dir] {
          serializer_test::run_with_disk_in(dir.path(), [&c](disk_env_t *env) {
            cache_env_t cache_env(env);
            cache_connection_t conn(cache_env.cache());
            const tree_t tree = make_tree(&conn);
            c.body(&cache_env, &conn, tree);
          });
        },
        {c.expected, c.expected_also}))
        << c.expected << "\n"
        << c.expected_also;
  }
}

// Writers move units between the children of a root that keeps their total; children are replaced now and then.
// Readers check the total, from snapshots (while writers go on) and from plain locks.
void run_counter_workload(cache_env_t *env, int coroutines, int rounds) {
  cache_t *cache = env->cache();
  constexpr int children = 6;
  block_id_t root_id;
  {
    cache_connection_t conn(cache);
    txn_t txn(&conn, write_durability_t::hard, children + 1);
    buf_lock_t root(buf_parent_t(&txn), alt_create);
    root_id = root.block_id();
    words_t words = {0};
    for (int i = 0; i < children; ++i) words.push_back(create_block(buf_parent_t(&root), {0}));
    write_words(&root, words);
  }
  int64_t increments = 0;
  pmap(0, coroutines, [&](int64_t n) {
    cache_connection_t conn(cache);
    for (int round = 0; round < rounds; ++round) {
      const int kind = (n + round) % 4;
      if (kind < 2) {
        const write_durability_t durability = kind == 0 ? write_durability_t::hard : write_durability_t::soft;
        txn_t txn(&conn, durability, 3);
        buf_lock_t root(buf_parent_t(&txn), root_id, access_t::write);
        words_t words = read_words(&root);
        const size_t slot = 1 + (n * 7 + round) % children;
        buf_lock_t child(&root, words[slot], access_t::write);
        const uint64_t value = read_words(&child)[0];
        if (round % 3 == 0) {
          // Replace the child by a new block with the value plus one.
          words[slot] = create_block(buf_parent_t(&root), {value + 1});
          child.write_acq_signal()->wait_lazily_unordered();
          child.mark_block_deleted();
        } else {
          write_words(&child, {value + 1});
        }
        words[0] += 1;
        write_words(&root, words);
        ++increments;
      } else {
        txn_t txn(&conn, read_access);
        buf_lock_t root(buf_parent_t(&txn), root_id, access_t::read);
        if (kind == 2)
          root.snapshot_children();
        const words_t words = read_words(&root);
        uint64_t sum = 0;
        for (int i = 1; i <= children; ++i) {
          buf_lock_t child(&root, words[i], access_t::read);
          if (kind == 2 && i == 1)
            let_others_run(3);  // writers pass the snapshot meanwhile
          sum += read_words(&child)[0];
        }
        EXPECT_EQ(words[0], sum);
      }
    }
  });
  cache_connection_t conn(cache);
  txn_t txn(&conn, read_access);
  buf_lock_t root(buf_parent_t(&txn), root_id, access_t::read);
  EXPECT_EQ(static_cast<uint64_t>(increments), read_words(&root)[0]);
}

TEST(CacheTxnTest, ManyCoroutinesOnSeveralCachesAndThreads) {
  serializer_test::run_with_disk(
      [](disk_env_t *env) {
        // Two caches, each on its own thread with its store on the next thread, under a budget small enough that
        // pages are evicted and reloaded.
        pmap(0, 2, [&](int64_t k) {
          on_thread_t thread_switcher(static_cast<threadnum_t>(1 + 2 * k));
          cache_options_t options;
          options.file_name = "cache_" + std::to_string(k);
          options.with_merger = k == 1;
          options.budget = 16 * 4216;
          cache_env_t cache_env(env, options);
          run_counter_workload(&cache_env, 24, 12);
        });
      },
      4);
}

// A hard commit that changes nothing still returns only once everything before it on the connection is durable,
// also when the flushes of those commits had already started on their own.
TEST(CacheTxnTest, AHardCommitThatChangesNothingWaitsForTheFlushesBeforeIt) {
  with_cache([](cache_env_t *env) {
    cache_connection_t conn(env->cache());
    block_id_t s, x;
    {
      txn_t txn(&conn, write_durability_t::hard, 2);
      s = create_block(buf_parent_t(&txn), {1});
      x = create_block(buf_parent_t(&txn), {1});
    }
    // Each soft commit's flush starts at once, behind the one before it.
    for (uint64_t i = 2; i < 40; ++i) {
      txn_t txn(&conn, write_durability_t::soft, 2);
      buf_lock_t s_lock(buf_parent_t(&txn), s, access_t::write);
      write_words(&s_lock, {i});
      buf_lock_t x_lock(&s_lock, x, access_t::write);
      s_lock.reset_buf_lock();
      write_words(&x_lock, {i});
    }
    {
      txn_t txn(&conn, write_durability_t::hard, 1);
      buf_lock_t s_lock(buf_parent_t(&txn), s, access_t::write);
      buf_writer_t unchanged(&s_lock);
    }
    EXPECT_EQ(words_t({39}), stored_words(env, s));
    EXPECT_EQ(words_t({39}), stored_words(env, x));
  });
}

}  // namespace alt_test
}  // namespace
