// Batched replacements through a shard store: each row counted in the merged statistics, one row's failure beside
// the others' success, changes listed, index entries following the rows of the batch, change messages stamped in
// the batch's order, each row of an interrupted batch written whole or not at all, and an empty batch.

#include "store/btree_batched_replace.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "btree/depth_first_traversal.hpp"
#include "btree/sindex_block.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/rwlock.hpp"
#include "datum/profile.hpp"
#include "query/datum_test_util.hpp"
#include "query/env.hpp"
#include "query/func_builders.hpp"
#include "runtime/coroutines.hpp"
#include "store/btree_report_cb.hpp"
#include "store/btree_rows_fixture.hpp"
#include "store/changefeed/recording_feed.hpp"
#include "store/changefeed/server.hpp"
#include "store/store_test_fixture.hpp"

namespace {
namespace btree_batched_replace_test {

using shard_store_test::store_env_t;
using test_support::parse_json;

ql::datum_t row(int id, const std::string &extra = "") {
  return parse_json(strprintf(R"({"id":%d%s})", id, extra.c_str()));
}

store_key_t key_of(int id) { return store_key_t(ql::datum_t(static_cast<double>(id)).print_primary()); }

ql::datum_t insert(store_env_t *env, std::vector<ql::datum_t> rows, conflict_behavior_t conflict,
                   return_changes_t return_changes = return_changes_t::NO) {
  write_response_t response;
  env->write(write_t(batched_insert_t(std::move(rows), "id", conflict, std::nullopt, ql::configured_limits_t(),
                                      ql::user_context_without_rights(), return_changes),
                     durability_choice_t::DEFAULT, ql::profile_flag_t::DONT_PROFILE, ql::configured_limits_t()),
             &response);
  return std::get<ql::datum_t>(response.response);
}

ql::datum_t stored(store_env_t *env, int id) {
  read_response_t response;
  env->read(read_t(point_read_t(key_of(id)), ql::profile_flag_t::DONT_PROFILE, read_mode_t::SINGLE), &response);
  return std::get<point_read_response_t>(response.response).data;
}

double count(const ql::datum_t &stats, const char *field) {
  const ql::datum_t value = stats.get_field(field, ql::NOTHROW);
  return value.has() ? value.as_num() : 0;
}

TEST(BatchedReplace, EveryRowCountsAndOneRowsFailureLeavesTheOthersWritten) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *disk) {
    store_env_t env(disk);
    std::vector<ql::datum_t> first;
    for (int i = 0; i < 20; ++i) first.push_back(row(i));
    const ql::datum_t created = insert(&env, first, conflict_behavior_t::ERROR);
    EXPECT_EQ(20, count(created, "inserted")) << test_support::to_json(created);
    EXPECT_EQ(0, count(created, "errors"));

    // Five new rows, six duplicates, and one row too large for the disk.
    std::vector<ql::datum_t> second;
    for (int i = 14; i < 25; ++i) second.push_back(row(i, R"(,"again":true)"));
    std::vector<ql::datum_t> many(100001, ql::datum_t(1.0));
    second.push_back(ql::datum_t(
        std::vector<ql::datum_t::pair_t>{{datum_string_t("big"), ql::datum_t(std::move(many),
                                                                              ql::datum_t::no_array_size_limit_check_t())},
                                         {datum_string_t("id"), ql::datum_t(99.0)}},
        std::set<std::string>()));
    const ql::datum_t mixed = insert(&env, second, conflict_behavior_t::ERROR);
    EXPECT_EQ(5, count(mixed, "inserted")) << test_support::to_json(mixed);
    EXPECT_EQ(7, count(mixed, "errors"));
    const std::string first_error = mixed.get_field("first_error").as_str().to_std();
    EXPECT_TRUE(first_error.find("Duplicate primary key `id`") == 0 ||
                first_error == "Array too large for disk writes (limit 100,000 elements).")
        << first_error;
    EXPECT_EQ(row(14), stored(&env, 14));
    EXPECT_EQ(row(24, R"(,"again":true)"), stored(&env, 24));
    EXPECT_EQ(ql::datum_t::null(), stored(&env, 99));

    // Replacing rows lists their changes; an unchanged row lists none.
    const ql::datum_t replaced = insert(&env, {row(1, R"(,"v":1)"), row(2), row(3, R"(,"v":3)")},
                                        conflict_behavior_t::REPLACE, return_changes_t::YES);
    EXPECT_EQ(2, count(replaced, "replaced")) << test_support::to_json(replaced);
    EXPECT_EQ(1, count(replaced, "unchanged"));
    const ql::datum_t changes = replaced.get_field("changes");
    ASSERT_EQ(2u, changes.arr_size());
    std::set<double> changed_ids;
    for (size_t i = 0; i < 2; ++i) changed_ids.insert(changes.get(i).get_field("new_val").get_field("id").as_num());
    EXPECT_EQ((std::set<double>{1, 3}), changed_ids);
  });
}

// The entries of the index named so, by index key.
rows_test::entries_t index_contents(store_t *store, const std::string &name) {
  read_token_t token;
  std::unique_ptr<txn_t> txn;
  std::unique_ptr<real_superblock_t> superblock;
  cond_t never;
  store->open_superblock_for_read(&token, &txn, &superblock, &never, false);
  buf_lock_t sindex_block(superblock->expose_buf(), superblock->get_sindex_block_id(), access_t::read);
  superblock->release();
  secondary_index_t entry;
  EXPECT_TRUE(lookup_secondary_index(&sindex_block, sindex_name_t{name, false}, &entry));
  sindex_superblock_t sindex_superblock(buf_lock_t(&sindex_block, entry.superblock, access_t::read));
  rows_test::entries_collector_t collector;
  btree_depth_first_traversal(&sindex_superblock, key_range_t::universe(), &collector, access_t::read,
                              traversal_direction_t::forward, release_superblock_t::RELEASE, &never);
  return std::move(collector.entries);
}

size_t index_entries(store_t *store, const std::string &name) { return index_contents(store, name).size(); }

// A multi index of the constant [1, 2]: two entries for every row. Waits until its construction is over.
void create_pair_index(store_t *store, const std::string &name) {
  sindex_definition_t definition;
  definition.func = ql::wire_func_t(
      ql::make_constant_func(parse_json("[1,2]"), ql::backtrace_id_t::empty()));
  definition.func_version = quql_version_t::LATEST;
  definition.multi = sindex_multi_bool_t::MULTI;
  cond_t never;
  store->sindex_create(name, definition, &never);
  // The construction takes its place on postcon_lock as soon as it runs, and leaves it when the index is built.
  coro_t::yield();
  rwlock_acq_t built(&store->postcon_lock, access_t::read);
}

TEST(BatchedReplace, IndexesAndChangefeedsSeeTheRowsOfABatchInItsOrder) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *disk) {
    shard_store_test::store_with_context_t with_context(disk);
    store_t *store = with_context.store();
    create_pair_index(store, "pair");
    // Every key of the rows (encoded numbers), in one server's region.
    const region_t region(0, HASH_REGION_HASH_SIZE,
                          key_range_t(key_range_t::closed, store_key_t(), key_range_t::open, store_key_t::max()));
    const store_t::changefeed_server_ref_t server = store->get_or_make_changefeed_server(region);
    changefeed_test::recording_feed_t client(with_context.mailbox_manager());
    server.first->register_client(client.address(), region, server.second);

    const std::vector<int> order{5, 3, 9, 1, 7, 2, 8, 4, 6, 0, 11, 10};
    std::vector<ql::datum_t> rows;
    for (int i : order) rows.push_back(row(i));
    EXPECT_EQ(12, count(insert(with_context.env(), rows, conflict_behavior_t::ERROR), "inserted"));
    EXPECT_EQ(24u, index_entries(store, "pair"));

    // One message per row, stamped in the order of the batch's rows.
    ASSERT_TRUE(client.wait_for(12));
    std::map<uint64_t, ql::changefeed::msg_t::change_t> by_stamp;
    for (const auto &msg : client.received)
      by_stamp[msg.stamp] = std::get<ql::changefeed::msg_t::change_t>(msg.body.op.as_variant());
    ASSERT_EQ(12u, by_stamp.size());
    for (size_t i = 0; i < by_stamp.size(); ++i) {
      const ql::changefeed::msg_t::change_t &change = by_stamp.at(i);
      EXPECT_EQ(key_of(order[i]), change.pkey);
      EXPECT_EQ(row(order[i]), change.new_val);
      EXPECT_FALSE(change.old_val.has());
      ASSERT_EQ(1u, change.new_index_entries.count("pair"));
      EXPECT_EQ(2u, change.new_index_entries.at("pair").size());
    }

    // Rows that do not change send nothing and leave the entries as they are.
    insert(with_context.env(), {row(1), row(2)}, conflict_behavior_t::REPLACE);
    signal_timer_t settle(50);
    settle.wait_lazily_unordered();
    EXPECT_EQ(12u, client.received.size());
    EXPECT_EQ(std::optional<uint64_t>(12), server.first->current_stamp(client.address(), server.second));
    EXPECT_EQ(24u, index_entries(store, "pair"));
  });
}

class rows_replacer_t : public btree_batched_replacer_t {
 public:
  explicit rows_replacer_t(std::vector<ql::datum_t> rows) : rows_(std::move(rows)) {}
  ql::datum_t replace(const ql::datum_t &, size_t index) const override { return rows_.at(index); }
  return_changes_t return_changes_mode() const override { return return_changes_t::NO; }

 private:
  std::vector<ql::datum_t> rows_;
};

// qmo_batched_replace over the store's superblock with a report callback whose index functions run with the
// interruptor.
ql::datum_t replace_batch(store_t *store, const std::vector<store_key_t> &keys, const btree_batched_replacer_t *replacer,
                          const signal_t *interruptor) {
  write_token_t token;
  store->take_write_token(&token);
  std::unique_ptr<txn_t> txn;
  std::unique_ptr<real_superblock_t> superblock;
  cond_t never;
  store->open_superblock_for_write(keys.size() + 2, write_durability_t::soft, &token, &txn, &superblock, &never);
  buf_lock_t sindex_block(superblock->expose_buf(), superblock->get_sindex_block_id(), access_t::write);
  qmo_modification_report_cb_t sindex_cb(store, &sindex_block, auto_drainer_t::lock_t(store->get_drainer()),
                                         interruptor);
  profile::sampler_t sampler("Perform write on shard.", nullptr);
  return qmo_batched_replace(btree_info_t(store->btree.get(), repli_timestamp_t{1}, datum_string_t("id")),
                             &superblock, keys, replacer, &sindex_cb, ql::configured_limits_t(), &sampler, nullptr);
}

// The batch's rows in order; asked for the row at interrupt_at, it pulses the write's interruptor first.
class interrupting_replacer_t : public btree_batched_replacer_t {
 public:
  interrupting_replacer_t(std::vector<ql::datum_t> rows, size_t interrupt_at, cond_t *interruptor)
      : rows_(std::move(rows)), interrupt_at_(interrupt_at), interruptor_(interruptor) {}
  ql::datum_t replace(const ql::datum_t &, size_t index) const override {
    if (index == interrupt_at_)
      interruptor_->pulse_if_not_already_pulsed();
    return rows_.at(index);
  }
  return_changes_t return_changes_mode() const override { return return_changes_t::NO; }

 private:
  std::vector<ql::datum_t> rows_;
  size_t interrupt_at_;
  cond_t *interruptor_;
};

// The write's interruptor fires while the batch runs: each row is written whole (in the table, in both entries of
// the index, in the change stream) or not at all, the statistics count exactly the rows written, and the row whose
// index keys were to be computed next is among those left as they were, counted as an error.
TEST(BatchedReplace, EachRowOfAnInterruptedBatchIsWrittenWholeOrNotAtAll) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *disk) {
    shard_store_test::store_with_context_t with_context(disk);
    store_t *store = with_context.store();
    create_pair_index(store, "pair");
    const region_t region(0, HASH_REGION_HASH_SIZE,
                          key_range_t(key_range_t::closed, store_key_t(), key_range_t::open, store_key_t::max()));
    const store_t::changefeed_server_ref_t server = store->get_or_make_changefeed_server(region);
    changefeed_test::recording_feed_t client(with_context.mailbox_manager());
    server.first->register_client(client.address(), region, server.second);

    // Rows 0 to 9 exist; the interrupted batch replaces them and inserts rows 10 to 19.
    std::vector<ql::datum_t> first;
    for (int i = 0; i < 10; ++i) first.push_back(row(i));
    EXPECT_EQ(10, count(insert(with_context.env(), first, conflict_behavior_t::ERROR), "inserted"));
    const size_t interrupt_at = 5;
    std::vector<ql::datum_t> second;
    std::vector<store_key_t> keys;
    for (int i = 0; i < 20; ++i) {
      second.push_back(row(i, R"(,"again":true)"));
      keys.push_back(key_of(i));
    }
    cond_t interruptor;
    const interrupting_replacer_t replacer(second, interrupt_at, &interruptor);
    const ql::datum_t stats = replace_batch(store, keys, &replacer, &interruptor);
    EXPECT_TRUE(interruptor.is_pulsed());

    std::set<int> written;
    for (int i = 0; i < 20; ++i) {
      const ql::datum_t now = stored(with_context.env(), i);
      if (now == second[i]) {
        written.insert(i);
      } else {
        EXPECT_EQ(i < 10 ? row(i) : ql::datum_t::null(), now) << i;
      }
    }
    EXPECT_EQ(0u, written.count(interrupt_at));
    EXPECT_EQ(static_cast<double>(written.size()), count(stats, "inserted") + count(stats, "replaced"))
        << test_support::to_json(stats);
    EXPECT_EQ(static_cast<double>(20 - written.size()), count(stats, "errors"));
    EXPECT_EQ(0u, stats.get_field("first_error").as_str().to_std().find("interrupted ("));

    // Two entries for every row the table holds, each holding the row as the table has it, and none for another.
    std::map<std::string, size_t> entries_per_row;
    for (const auto &entry : index_contents(store, "pair")) {
      const std::string pkey = ql::datum_t::index_key_primary(store_key_t(entry.first));
      ++entries_per_row[pkey];
      read_response_t response;
      with_context.env()->read(read_t(point_read_t(store_key_t(pkey)), ql::profile_flag_t::DONT_PROFILE,
                                      read_mode_t::SINGLE),
                               &response);
      EXPECT_EQ(std::get<point_read_response_t>(response.response).data, entry.second.doc);
    }
    std::map<std::string, size_t> expected_entries;
    for (int i = 0; i < 20; ++i) {
      if (i < 10 || written.count(i) == 1)
        expected_entries[key_of(i).as_string()] = 2;
    }
    EXPECT_EQ(expected_entries, entries_per_row);

    // One message for each row of the first batch and each row written; a later row's message comes last, once all
    // the stamps before its own have come.
    const rows_replacer_t later({row(50)});
    cond_t never;
    replace_batch(store, {key_of(50)}, &later, &never);
    ASSERT_TRUE(cluster_test::wait_until([&] {
      for (const auto &msg : client.received) {
        if (std::get<ql::changefeed::msg_t::change_t>(msg.body.op.as_variant()).pkey == key_of(50))
          return client.received.size() == msg.stamp + 1;
      }
      return false;
    }));
    std::multiset<store_key_t> changed;
    for (const auto &msg : client.received)
      changed.insert(std::get<ql::changefeed::msg_t::change_t>(msg.body.op.as_variant()).pkey);
    std::multiset<store_key_t> expected{key_of(50)};
    for (int i = 0; i < 10; ++i) expected.insert(key_of(i));
    for (int i : written) expected.insert(key_of(i));
    EXPECT_EQ(expected, changed);
  });
}

// A replacer whose replacements record a task of their own in the trace.
class profiled_replacer_t : public btree_batched_replacer_t {
 public:
  profiled_replacer_t(std::vector<ql::datum_t> rows, profile::trace_t *trace) : rows_(std::move(rows)), trace_(trace) {}
  ql::datum_t replace(const ql::datum_t &, size_t index) const override {
    profile::task_scope_t task("Inside a replacement.", trace_);
    return rows_.at(index);
  }
  return_changes_t return_changes_mode() const override { return return_changes_t::NO; }

 private:
  std::vector<ql::datum_t> rows_;
  profile::trace_t *trace_;
};

// A batch of one row runs its row in the writing coroutine, one of several rows in coroutines of their own: neither
// shows the replacements in the trace.
TEST(BatchedReplace, AProfiledBatchIsOneSampleOfTheWrite) {
  for (const int rows : {1, 3}) {
    SCOPED_TRACE(rows);
    serializer_test::run_with_disk([rows](serializer_test::disk_env_t *disk) {
      store_env_t env(disk);
      store_t *store = env.store();
      profile::trace_t trace;
      std::vector<ql::datum_t> docs;
      std::vector<store_key_t> keys;
      for (int i = 1; i <= rows; ++i) {
        docs.push_back(row(i));
        keys.push_back(key_of(i));
      }
      const profiled_replacer_t replacer(docs, &trace);
      write_token_t token;
      store->take_write_token(&token);
      std::unique_ptr<txn_t> txn;
      std::unique_ptr<real_superblock_t> superblock;
      cond_t never;
      store->open_superblock_for_write(rows + 2, write_durability_t::soft, &token, &txn, &superblock, &never);
      buf_lock_t sindex_block(superblock->expose_buf(), superblock->get_sindex_block_id(), access_t::write);
      qmo_modification_report_cb_t sindex_cb(store, &sindex_block, auto_drainer_t::lock_t(store->get_drainer()),
                                             &never);
      ql::datum_t stats;
      {
        profile::sampler_t sampler("Perform write on shard.", &trace);
        stats = qmo_batched_replace(btree_info_t(store->btree.get(), repli_timestamp_t{1}, datum_string_t("id")),
                                    &superblock, keys, &replacer, &sindex_cb, ql::configured_limits_t(), &sampler,
                                    &trace);
      }
      EXPECT_EQ(rows, count(stats, "inserted"));
      // The batch is the write's one sample; nothing of the replacements shows.
      const std::string printed = test_support::to_json(trace.as_datum());
      EXPECT_NE(std::string::npos, printed.find(R"("description":"Perform write on shard.")")) << printed;
      EXPECT_NE(std::string::npos, printed.find(R"("n_samples":1)")) << printed;
      EXPECT_EQ(std::string::npos, printed.find("Inside a replacement.")) << printed;
    });
  }
}

TEST(BatchedReplace, AnEmptyBatchAnswersTheEmptyObject) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *disk) {
    store_env_t env(disk);
    store_t *store = env.store();
    write_token_t token;
    store->take_write_token(&token);
    std::unique_ptr<txn_t> txn;
    std::unique_ptr<real_superblock_t> superblock;
    cond_t never;
    store->open_superblock_for_write(2, write_durability_t::soft, &token, &txn, &superblock, &never);
    buf_lock_t sindex_block(superblock->expose_buf(), superblock->get_sindex_block_id(), access_t::write);
    qmo_modification_report_cb_t sindex_cb(store, &sindex_block, auto_drainer_t::lock_t(store->get_drainer()),
                                           &never);
    class never_called_t : public btree_batched_replacer_t {
     public:
      ql::datum_t replace(const ql::datum_t &, size_t) const override {
        ADD_FAILURE() << "replace called";
        return ql::datum_t::null();
      }
      return_changes_t return_changes_mode() const override { return return_changes_t::NO; }
    } replacer;
    profile::sampler_t sampler("Perform write on shard.", nullptr);
    const ql::datum_t stats =
        qmo_batched_replace(btree_info_t(store->btree.get(), repli_timestamp_t{1}, datum_string_t("id")), &superblock,
                            {}, &replacer, &sindex_cb, ql::configured_limits_t(), &sampler, nullptr);
    EXPECT_EQ(ql::datum_t::empty_object(), stats);
  });
}

}  // namespace btree_batched_replace_test
}  // namespace
