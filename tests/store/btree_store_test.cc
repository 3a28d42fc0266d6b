// Tests of the shard store's order of operations: tokens let operations reach the superblock in the order they
// were taken, an empty read token does not wait, an interrupted wait leaves nothing changed, and at most two
// writers queue for the superblock at a time.
#include "store/btree_store.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/concurrency/interruptor.hpp"
#include "runtime/coroutines.hpp"
#include "store/store_test_fixture.hpp"
#include "store/store_write_model_util.hpp"

namespace {
namespace btree_store_test {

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

// A writer whose interruptor fires while it waits for the superblock behind another gives it up once it holds it,
// as if the interruption had come during its wait for the token: neither a write nor a metainfo write changes
// anything then (a replica going away records no version after one of its writes was withdrawn).
TEST(BtreeStoreTest, AWriterInterruptedWhileItWaitsForTheSuperblockChangesNothing) {
  const std::function<void(store_env_t *, write_token_t *, const signal_t *)> writers[] = {
      [](store_env_t *s, write_token_t *token, const signal_t *interruptor) {
        s->store()->write_metainfo(region_map_t<binary_blob_t>(A_TO_M, blob("late")), order_token_t(), token,
                                   write_durability_t::soft, interruptor);
      },
      [](store_env_t *s, write_token_t *token, const signal_t *interruptor) {
        write_response_t response;
        s->store()->write(region_map_t<binary_blob_t>(A_TO_M, blob("late")), shard_store_test::point_write("b", 1),
                          &response, write_durability_t::soft, state_timestamp_t{1}, order_token_t(), token,
                          interruptor);
      },
  };
  for (const auto &writer : writers) {
    serializer_test::run_with_disk([&](serializer_test::disk_env_t *env) {
      store_env_t s(env);
      s.write_metainfo(region_map_t<binary_blob_t>(A_TO_M, blob("before")));
      write_token_t holder_token, late_token;
      s.store()->take_write_token(&holder_token);
      s.store()->take_write_token(&late_token);
      std::unique_ptr<txn_t> holder_txn;
      std::unique_ptr<real_superblock_t> holder_sb;
      s.store()->open_superblock_for_write(1, write_durability_t::soft, &holder_token, &holder_txn, &holder_sb,
                                           s.never());

      cond_t interruptor;
      std::string outcome;
      coro_t::spawn_sometime([&]() {
        try {
          writer(&s, &late_token, &interruptor);
          outcome = "done";
        } catch (const interrupted_exc_t &) {
          outcome = "interrupted";
        }
      });
      // Its turn has come: it holds a unit of the semaphore while it waits for the superblock.
      ASSERT_TRUE(
          shard_store_test::yield_until([&] { return s.store()->write_superblock_semaphore.get_current() == 1; }));
      interruptor.pulse();
      holder_sb.reset();
      holder_txn.reset();
      ASSERT_TRUE(shard_store_test::yield_until([&] { return !outcome.empty(); }));
      EXPECT_EQ("interrupted", outcome);
      EXPECT_EQ("before", metainfo_text(&s));
      read_response_t response;
      s.read(shard_store_test::point_read("b"), &response);
      EXPECT_EQ(ql::datum_t::null(), std::get<point_read_response_t>(response.response).data);
    });
  }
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
    ASSERT_TRUE(shard_store_test::yield_until([&] { return store->write_superblock_semaphore.get_current() == 2; }));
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
    ASSERT_TRUE(shard_store_test::yield_until([&] { return token_writer_done && done == 2; }));
    EXPECT_EQ(0, store->write_superblock_semaphore.get_current());
    EXPECT_EQ("third", metainfo_text(&s));
  });
}

// Index values longer than the 111 bytes an index key keeps of them: the multi index's two values share those bytes
// and differ after them, so that only the full value tells their entries apart.
const std::string LONG_A = std::string(150, 'p') + "a";
const std::string LONG_B = std::string(150, 'p') + "b";

// Compares every way of reading the store with the model: point reads, a range of the primary index, and every
// row under each value of the two indexes.
void check_against_model(shard_store_test::store_env_t *s, const shard_store_test::model_t &model, int n_ids) {
  using namespace shard_store_test;
  for (int i = 0; i < n_ids; ++i) {
    const std::string id = strprintf("k%03d", i);
    read_response_t response;
    s->read(point_read(id), &response);
    const ql::datum_t got = std::get<point_read_response_t>(response.response).data;
    auto it = model.find(id);
    EXPECT_EQ(it == model.end() ? ql::datum_t::null() : to_datum(id, it->second), got) << id;
  }
  const key_range_t middle(key_range_t::closed, row_key("k020"), key_range_t::open, row_key("k060"));
  EXPECT_EQ(model_ids(model, middle), read_ids(s, middle, std::nullopt));
  const std::vector<std::string> all = model_ids(model, key_range_t::universe());
  EXPECT_EQ(all, read_ids(s, key_range_t::universe(), std::make_pair(std::string("long"), ql::datum_t(LONG_A))));
  for (const std::string &value : {LONG_A, LONG_B}) {
    EXPECT_EQ(all, read_ids(s, key_range_t::universe(), std::make_pair(std::string("multi"), ql::datum_t(value))));
  }
}

// Random writes of every kind beside a std::map model, with restarts and an index dropped and built again under
// the same name in between; every read agrees with the model each time.
TEST(BtreeStoreTest, EveryWriteKindAgreesWithAModelAcrossRestarts) {
  using namespace shard_store_test;
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    constexpr int N_IDS = 80;
    std::mt19937 rng(20261216);
    model_t model;
    auto s = std::make_unique<store_env_t>(env);
    s->store()->sindex_create("long", constant_index(ql::datum_t(LONG_A)), s->never());
    s->store()->sindex_create(
        "multi", constant_index(test_support::parse_json("[\"" + LONG_A + "\",\"" + LONG_B + "\"]"), true),
        s->never());
    ASSERT_TRUE(yield_until([&] { return index_ready(s.get(), "long") && index_ready(s.get(), "multi"); }));

    auto pick_id = [&]() { return strprintf("k%03d", static_cast<int>(rng() % N_IDS)); };
    for (int round = 0; round < 4; ++round) {
      for (int op = 0; op < 60; ++op) {
        write_response_t response;
        switch (rng() % 5) {
          case 0: {
            const std::string id = pick_id();
            const fields_t fields{{"v", double(rng() % 1000)}};
            s->write(write_t(point_write_t(row_key(id), to_datum(id, fields), true), durability_choice_t::DEFAULT,
                             ql::profile_flag_t::DONT_PROFILE, ql::configured_limits_t()),
                     &response);
            model[id] = fields;
            break;
          }
          case 1: {
            const std::string id = pick_id();
            s->write(point_delete(id), &response);
            EXPECT_EQ(model.erase(id) == 1 ? point_delete_outcome_t::REMOVED : point_delete_outcome_t::NOT_FOUND,
                      std::get<point_delete_response_t>(response.response).result);
            break;
          }
          case 2: {
            // An insert of distinct rows under one conflict mode; update merges the new field into the old row.
            const conflict_behavior_t conflict =
                std::vector<conflict_behavior_t>{conflict_behavior_t::ERROR, conflict_behavior_t::REPLACE,
                                                 conflict_behavior_t::UPDATE}[rng() % 3];
            std::map<std::string, fields_t> rows;
            for (int n = 1 + rng() % 5; n > 0; --n) rows[pick_id()] = fields_t{{"w", double(rng() % 1000)}};
            std::vector<ql::datum_t> datums;
            double inserted = 0, replaced = 0, errors = 0;
            for (const auto &row : rows) {
              datums.push_back(to_datum(row.first, row.second));
              auto it = model.find(row.first);
              if (it == model.end()) {
                model[row.first] = row.second;
                ++inserted;
              } else if (conflict == conflict_behavior_t::ERROR) {
                ++errors;
              } else {
                ++replaced;
                if (conflict == conflict_behavior_t::REPLACE) {
                  it->second = row.second;
                } else {
                  it->second["w"] = row.second.at("w");
                }
              }
            }
            s->write(batched_insert(datums, conflict), &response);
            EXPECT_EQ(inserted, stat(response, "inserted"));
            EXPECT_EQ(errors, stat(response, "errors"));
            EXPECT_EQ(replaced, stat(response, "replaced") + stat(response, "unchanged"));
            break;
          }
          default: {
            // A replace that deletes the rows, or one that gives every row back unchanged.
            const bool delete_rows = rng() % 2 == 0;
            std::set<std::string> ids;
            for (int n = 1 + rng() % 5; n > 0; --n) ids.insert(pick_id());
            double present = 0;
            for (const std::string &id : ids) present += model.count(id);
            s->write(batched_replace(std::vector<std::string>(ids.begin(), ids.end()), delete_rows), &response);
            EXPECT_EQ(present, stat(response, delete_rows ? "deleted" : "unchanged"));
            EXPECT_EQ(double(ids.size()) - present, stat(response, "skipped"));
            if (delete_rows) {
              for (const std::string &id : ids) model.erase(id);
            }
            break;
          }
        }
      }
      ASSERT_GT(model.size(), 10u);
      check_against_model(s.get(), model, N_IDS);
      if (round == 1) {
        // The index is built again from the rows under the same name.
        s->store()->sindex_drop("long", s->never());
        s->store()->sindex_create("long", constant_index(ql::datum_t(LONG_A)), s->never());
      }
      s.reset();
      store_options_t reopen;
      reopen.create = false;
      s = std::make_unique<store_env_t>(env, reopen);
      ASSERT_TRUE(yield_until([&] { return index_ready(s.get(), "long") && index_ready(s.get(), "multi"); }));
      check_against_model(s.get(), model, N_IDS);
    }
  });
}

}  // namespace btree_store_test
}  // namespace
