// Tests of the shard store's order of operations: tokens let operations reach the superblock in the order they
// were taken, an empty read token does not wait, an interrupted wait leaves nothing changed, and at most two
// writers queue for the superblock at a time.
#include "qmo_protocol/btree_store.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arch/runtime/coroutines.hpp"
#include "concurrency/interruptor.hpp"
#include "qmo_protocol/store_test_fixture.hpp"

namespace {

using shard_store_test::blob;
using shard_store_test::blob_text;
using shard_store_test::store_env_t;

const region_t A_TO_M(key_range_t(key_range_t::closed, store_key_t("a"), key_range_t::open, store_key_t("m")));

// The blobs of A_TO_M read under the token.
std::string metainfo_text(store_env_t *s, read_token_t *token, const signal_t *interruptor) {
  std::string out;
  s->store()
      ->read_metainfo(order_token_t(), token, A_TO_M, interruptor)
      .visit([&](const region_t &, const binary_blob_t &b) { out += blob_text(b); });
  return out;
}

std::string metainfo_text(store_env_t *s) {
  read_token_t token;
  s->store()->take_read_token(&token);
  return metainfo_text(s, &token, s->never());
}

// Yields until the condition holds; fails the test after many turns of the event loop.
template <class cond_fn_t>
void yield_until(const cond_fn_t &cond) {
  for (int i = 0; i < 10000 && !cond(); ++i) coro_t::yield();
  ASSERT_TRUE(cond());
}

TEST(BtreeStoreTest, WritesReachTheSuperblockInTokenOrder) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    store_env_t s(env);
    write_token_t first, second;
    s.store()->take_write_token(&first);
    s.store()->take_write_token(&second);

    // The later token's write starts first, and must wait for the earlier one although the superblock is free.
    std::vector<std::string> order;
    cond_t second_done;
    coro_t::spawn_sometime([&]() {
      s.store()->write_metainfo(region_map_t<binary_blob_t>(A_TO_M, blob("second")), order_token_t(), &second,
                                write_durability_t::soft, s.never());
      order.push_back("second");
      second_done.pulse();
    });
    for (int i = 0; i < 100; ++i) coro_t::yield();
    EXPECT_TRUE(order.empty());
    EXPECT_TRUE(second.is_filled());

    s.store()->write_metainfo(region_map_t<binary_blob_t>(A_TO_M, blob("first")), order_token_t(), &first,
                              write_durability_t::soft, s.never());
    order.push_back("first");
    EXPECT_FALSE(first.is_filled());
    second_done.wait_lazily_unordered();
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), order);
    EXPECT_EQ("second", metainfo_text(&s));
  });
}

TEST(BtreeStoreTest, EmptyReadTokenDoesNotWaitAndInterruptedWaitChangesNothing) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    store_env_t s(env);
    s.write_metainfo(region_map_t<binary_blob_t>(A_TO_M, blob("before")));
    write_token_t pending_write;
    s.store()->take_write_token(&pending_write);

    // No token: read at once, although a write whose turn has come is outstanding.
    read_token_t empty;
    EXPECT_EQ("before", metainfo_text(&s, &empty, s.never()));

    // A read token taken after the write waits for it; interrupted, it throws and leaves the token filled.
    read_token_t later;
    s.store()->take_read_token(&later);
    cond_t interruptor;
    interruptor.pulse();
    EXPECT_THROW(metainfo_text(&s, &later, &interruptor), interrupted_exc_t);
    EXPECT_TRUE(later.is_filled());

    s.store()->write_metainfo(region_map_t<binary_blob_t>(A_TO_M, blob("after")), order_token_t(), &pending_write,
                              write_durability_t::soft, s.never());
    EXPECT_EQ("after", metainfo_text(&s, &later, s.never()));
    EXPECT_FALSE(later.is_filled());
  });
}

TEST(BtreeStoreTest, AtMostTwoWritersQueueForTheSuperblock) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    store_env_t s(env);
    store_t *store = s.store();

    // One writer holds the superblock.
    write_token_t holder_token;
    store->take_write_token(&holder_token);
    std::unique_ptr<txn_t> holder_txn;
    std::unique_ptr<real_superblock_t> holder_sb;
    store->open_superblock_for_write(1, write_durability_t::soft, &holder_token, &holder_txn, &holder_sb,
                                     s.never());
    EXPECT_EQ(0, store->write_superblock_semaphore.get_current());

    // Two index administrations (which take no token) queue for it, then a token writer arrives.
    int done = 0;
    for (int i = 0; i < 2; ++i) {
      coro_t::spawn_sometime([&]() {
        store->sindex_rename_batch({}, s.never());
        ++done;
      });
    }
    yield_until([&] { return store->write_superblock_semaphore.get_current() == 2; });
    bool token_writer_done = false;
    coro_t::spawn_sometime([&]() {
      s.write_metainfo(region_map_t<binary_blob_t>(A_TO_M, blob("third")));
      token_writer_done = true;
    });
    for (int i = 0; i < 100; ++i) coro_t::yield();
    EXPECT_EQ(2, store->write_superblock_semaphore.get_current());
    EXPECT_FALSE(token_writer_done);
    EXPECT_EQ(0, done);

    holder_sb.reset();
    holder_txn.reset();
    yield_until([&] { return token_writer_done && done == 2; });
    EXPECT_EQ(0, store->write_superblock_semaphore.get_current());
    EXPECT_EQ("third", metainfo_text(&s));
  });
}

}  // namespace
