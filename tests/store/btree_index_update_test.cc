// Index maintenance over real trees: every change of a row moves its entries in every index (regular and multi,
// values longer than the key limit included), entries hold copies of the row's reference, failing functions leave
// the row out while the write goes on, indexes under construction and being deleted are treated as their state
// asks, the changefeed keys and the keys-available signal, and an interruption while the keys are computed.

#include "store/btree_index_update.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "query/datum_test_util.hpp"
#include "store/btree_index_test_util.hpp"
#include "store/btree_point_ops.hpp"
#include "store/btree_rows_fixture.hpp"

namespace {
namespace btree_index_update_test {

using index_test::description;
using index_test::identity_func;
using rows_test::rows_env_t;
using test_support::parse_json;

// One index tree of the test and how the store lists it.
struct test_index_t {
  // A new tree, or the one at the block that an earlier run of the file made.
  test_index_t(rows_env_t *env, const std::string &_name, const sindex_description_t &desc,
               block_id_t existing = NULL_BLOCK_ID)
      : name(_name), handle(env->cache(), nullptr, _name, btree_index_kind_t::secondary) {
    entry.superblock = existing != NULL_BLOCK_ID ? existing : env->create_tree();
    entry.pending_construction_range = key_range_t();
    entry.definition = serialize_index_description(desc);
  }
  std::string name;
  btree_handle_t handle;
  secondary_index_t entry;
};

struct change_result_t {
  qmo_modification_report_t report;
  index_vals_t old_keys;
  index_vals_t new_keys;
  bool keys_available = false;
  bool interrupted = false;
};

// Changes the row as a write does: the index keys of the change first (with the interruptor; an interruption ends
// the change there), then the row (written, or deleted for an empty document) and the indexes from its report, in
// the same transaction.
change_result_t change_row(rows_env_t *env, const std::string &key, const ql::datum_t &doc,
                           const std::vector<test_index_t *> &indexes, const signal_t *interruptor = nullptr) {
  change_result_t result;
  result.report = qmo_modification_report_t(store_key_t(key));
  const rows_test::entries_t before = env->entries();
  const ql::datum_t old_doc = before.count(key) == 1 ? before.at(key).doc : ql::datum_t();
  cond_t never;
  env->write([&](txn_t *txn, real_superblock_t *sb) {
    store_t::sindex_access_vector_t accesses;
    store_sindex_descriptions_t descriptions;
    for (test_index_t *index : indexes) {
      accesses.push_back(std::make_unique<store_t::sindex_access_t>(
          &index->handle, sindex_name_t{index->name, index->entry.being_deleted}, index->entry,
          descriptions.get(index->entry.definition),
          std::make_unique<sindex_superblock_t>(
              buf_lock_t(buf_parent_t(txn), index->entry.superblock, access_t::write))));
    }
    change_index_keys_t keys;
    try {
      keys = compute_change_index_keys(accesses, store_key_t(key), old_doc, doc, true,
                                       interruptor != nullptr ? interruptor : &never);
    } catch (const interrupted_exc_t &) {
      result.interrupted = true;
      return;
    }
    qmo_live_deletion_context_t live;
    if (doc.has()) {
      point_write_response_t response;
      set_row(store_key_t(key), doc, true, env->primary(), repli_timestamp_t{1}, sb, &live, &response,
              &result.report.info, nullptr, nullptr);
    } else {
      point_delete_response_t response;
      delete_row(store_key_t(key), env->primary(), repli_timestamp_t{1}, sb, &live, delete_mode_t::regular,
                 &response, &result.report.info, nullptr, nullptr);
    }
    cond_t keys_available;
    update_all_indexes(accesses, &result.report, keys, txn, &live, &keys_available, &result.old_keys,
                       &result.new_keys);
    result.keys_available = keys_available.is_pulsed();
  });
  return result;
}

// The index's entries as (primary key, tag) to index value, each checked to hold the row's current reference.
std::map<std::pair<std::string, std::optional<uint64_t>>, ql::datum_t> index_contents(rows_env_t *env,
                                                                                     test_index_t *index) {
  const rows_test::entries_t rows = env->entries();
  std::map<std::pair<std::string, std::optional<uint64_t>>, ql::datum_t> out;
  for (const auto &entry : env->entries(index->entry.superblock)) {
    const store_key_t key(entry.first);
    const std::string pkey = ql::datum_t::index_key_primary(key);
    EXPECT_EQ(1u, rows.count(pkey)) << "an entry of a row that is gone";
    if (rows.count(pkey) == 1) {
      EXPECT_EQ(rows.at(pkey).ref, entry.second.ref);
      EXPECT_EQ(rows.at(pkey).doc, entry.second.doc);
    }
    out[{pkey, ql::datum_t::index_key_tag(key)}] = rows.count(pkey) == 1 ? rows.at(pkey).doc : ql::datum_t();
  }
  return out;
}

std::set<std::pair<std::string, std::optional<uint64_t>>> entry_names(rows_env_t *env, test_index_t *index) {
  std::set<std::pair<std::string, std::optional<uint64_t>>> out;
  for (const auto &entry : index_contents(env, index)) out.insert(entry.first);
  return out;
}

typedef std::set<std::pair<std::string, std::optional<uint64_t>>> names_t;

TEST(IndexMaintenance, EntriesFollowEveryChangeOfTheirRow) {
  rows_test::with_rows([](rows_env_t *env) {
    test_index_t single(env, "single", description(identity_func()));
    test_index_t multi(env, "multi", description(identity_func(), sindex_multi_bool_t::MULTI));
    const std::vector<test_index_t *> both{&single, &multi};
    const std::string long_text(400, 'q');

    change_row(env, "a", parse_json("[1,1,2]"), both);
    change_row(env, "b", parse_json("\"" + long_text + "x\""), both);
    change_row(env, "c", parse_json("\"" + long_text + "y\""), both);
    EXPECT_EQ((names_t{{"a", std::nullopt}, {"b", std::nullopt}, {"c", std::nullopt}}), entry_names(env, &single));
    EXPECT_EQ((names_t{{"a", 0}, {"a", 1}, {"a", 2}, {"b", std::nullopt}, {"c", std::nullopt}}),
              entry_names(env, &multi));

    // A new value: the old entries go, the new ones come.
    const change_result_t replaced = change_row(env, "a", parse_json("[7]"), both);
    EXPECT_TRUE(replaced.keys_available);
    EXPECT_EQ((names_t{{"a", 0}, {"b", std::nullopt}, {"c", std::nullopt}}), entry_names(env, &multi));
    EXPECT_EQ(3u, replaced.old_keys.at("multi").size());
    EXPECT_EQ(1u, replaced.new_keys.at("multi").size());
    EXPECT_EQ(parse_json("7"), replaced.new_keys.at("multi")[0].first);
    EXPECT_EQ(parse_json("[1,1,2]"), replaced.old_keys.at("single")[0].first);

    // A long value replaced by another with the same cut: the entry follows the row.
    change_row(env, "b", parse_json("\"" + long_text + "z\""), both);
    EXPECT_EQ(parse_json("\"" + long_text + "z\""), index_contents(env, &single).at({"b", std::nullopt}));

    const change_result_t deleted = change_row(env, "c", ql::datum_t(), both);
    EXPECT_TRUE(deleted.new_keys.at("single").empty());
    EXPECT_EQ(1u, deleted.old_keys.at("single").size());
    EXPECT_EQ((names_t{{"a", std::nullopt}, {"b", std::nullopt}}), entry_names(env, &single));
    EXPECT_EQ((names_t{{"a", 0}, {"b", std::nullopt}}), entry_names(env, &multi));
  });
}

TEST(IndexMaintenance, AFailingFunctionLeavesTheRowOutAndTheWriteGoesOn) {
  rows_test::with_rows([](rows_env_t *env) {
    test_index_t strict(env, "strict", description(index_test::truthy_or_fail_func("no value")));
    test_index_t plain(env, "plain", description(identity_func()));
    const std::vector<test_index_t *> both{&strict, &plain};

    const change_result_t created = change_row(env, "r", ql::datum_t::boolean(false), both);
    EXPECT_TRUE(created.keys_available);
    EXPECT_TRUE(created.new_keys.at("strict").empty());
    EXPECT_EQ(ql::datum_t::boolean(false), env->entries().at("r").doc);
    EXPECT_TRUE(entry_names(env, &strict).empty());
    EXPECT_EQ((names_t{{"r", std::nullopt}}), entry_names(env, &plain));

    // From a value the function fails for to one it takes, and back.
    change_row(env, "r", parse_json("3"), both);
    EXPECT_EQ((names_t{{"r", std::nullopt}}), entry_names(env, &strict));
    change_row(env, "r", ql::datum_t::boolean(false), both);
    EXPECT_TRUE(entry_names(env, &strict).empty());
    EXPECT_EQ((names_t{{"r", std::nullopt}}), entry_names(env, &plain));
    change_row(env, "r", ql::datum_t(), both);
    EXPECT_TRUE(entry_names(env, &plain).empty());
  });
}

TEST(IndexMaintenance, IndexesUnderConstructionAndBeingDeleted) {
  rows_test::with_rows([](rows_env_t *env) {
    test_index_t building(env, "building", description(identity_func()));
    building.entry.pending_construction_range =
        key_range_t(key_range_t::closed, store_key_t("m"), key_range_t::none, store_key_t());
    test_index_t dropped(env, "dropped", description(identity_func()));
    dropped.entry.being_deleted = true;
    const std::vector<test_index_t *> both{&building, &dropped};

    // Below the unbuilt range: written (with the no-op context); inside it: left to the construction.
    const change_result_t below = change_row(env, "a", parse_json("1"), both);
    const change_result_t inside = change_row(env, "x", parse_json("2"), both);
    EXPECT_EQ((names_t{{"a", std::nullopt}}), entry_names(env, &building));
    EXPECT_EQ(1u, below.new_keys.count("building"));
    EXPECT_EQ(0u, inside.new_keys.count("building"));
    EXPECT_TRUE(inside.keys_available);
    EXPECT_TRUE(entry_names(env, &dropped).empty());
    EXPECT_TRUE(below.new_keys.at("dropped").empty());

    // No index to update at all: the keys are known at once.
    const change_result_t none = change_row(env, "y", parse_json("3"), {});
    EXPECT_TRUE(none.keys_available);
  });
}

// The keys are computed before anything changes: an interruption there leaves the row and every index as they
// were, while a change that no index function has to see for (an index under construction over the row, an index
// being deleted) is not stopped by it.
TEST(IndexMaintenance, AnInterruptionWhileTheKeysAreComputedComesBeforeAnyChange) {
  rows_test::with_rows([](rows_env_t *env) {
    test_index_t single(env, "single", description(identity_func()));
    test_index_t multi(env, "multi", description(identity_func(), sindex_multi_bool_t::MULTI));
    const std::vector<test_index_t *> both{&single, &multi};
    change_row(env, "a", parse_json("[1,2,3]"), both);
    change_row(env, "b", parse_json("[4]"), both);
    cond_t interrupted;
    interrupted.pulse();

    EXPECT_TRUE(change_row(env, "a", parse_json("[9]"), both, &interrupted).interrupted);
    EXPECT_TRUE(change_row(env, "b", ql::datum_t(), both, &interrupted).interrupted);
    EXPECT_EQ(parse_json("[1,2,3]"), env->entries().at("a").doc);
    EXPECT_EQ(parse_json("[4]"), env->entries().at("b").doc);
    EXPECT_EQ((names_t{{"a", 0}, {"a", 1}, {"a", 2}, {"b", 0}}), entry_names(env, &multi));
    EXPECT_EQ((names_t{{"a", std::nullopt}, {"b", std::nullopt}}), entry_names(env, &single));

    single.entry.being_deleted = true;
    multi.entry.pending_construction_range = key_range_t::universe();
    const change_result_t unstoppable = change_row(env, "c", parse_json("[5]"), both, &interrupted);
    EXPECT_FALSE(unstoppable.interrupted);
    EXPECT_TRUE(unstoppable.keys_available);
    EXPECT_EQ(parse_json("[5]"), env->entries().at("c").doc);
  });
}

// What the indexes should hold for the rows: every key the index function gives each row.
std::set<std::string> expected_keys(const std::map<std::string, ql::datum_t> &rows, const sindex_description_t &index) {
  std::set<std::string> out;
  cond_t never;
  for (const auto &row : rows) {
    index_keys_t keys;
    try {
      compute_index_keys(store_key_t(row.first), row.second, index, &never, &keys, nullptr);
    } catch (const ql::base_exc_t &) {
    }
    for (const auto &key : keys) out.insert(key.first.as_string());
  }
  return out;
}

TEST(IndexMaintenance, AModelOfRandomChangesWithRestartsInBetween) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *disk) {
    std::mt19937 rng(20261216);
    const std::string long_text(300, 'L');
    // Values of every kind an index meets: numbers, arrays (duplicates included), values longer than the key limit,
    // and values that can't be keys.
    auto random_value = [&]() -> ql::datum_t {
      switch (rng() % 6) {
        case 0:
          return ql::datum_t(static_cast<double>(rng() % 10));
        case 1: {
          std::vector<ql::datum_t> elements;
          for (size_t n = rng() % 4; n > 0; --n) elements.push_back(ql::datum_t(static_cast<double>(rng() % 3)));
          return ql::datum_t(std::move(elements), ql::configured_limits_t());
        }
        case 2:
          return ql::datum_t(datum_string_t(long_text + std::to_string(rng() % 3)));
        case 3:
          return ql::datum_t::null();
        case 4:
          return parse_json(R"({"a":1})");
        default:
          return ql::datum_t(datum_string_t(std::string(rng() % 600, 'b')));
      }
    };
    const sindex_description_t single_desc = description(identity_func());
    const sindex_description_t multi_desc = description(identity_func(), sindex_multi_bool_t::MULTI);
    std::map<std::string, ql::datum_t> model;
    block_id_t single_tree = NULL_BLOCK_ID;
    block_id_t multi_tree = NULL_BLOCK_ID;
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(round);
      rows_env_t env(disk, round == 0);
      test_index_t single(&env, "single", single_desc, single_tree);
      test_index_t multi(&env, "multi", multi_desc, multi_tree);
      single_tree = single.entry.superblock;
      multi_tree = multi.entry.superblock;
      const std::vector<test_index_t *> both{&single, &multi};

      // What the last round left is there after the restart.
      const rows_test::entries_t rows = env.entries();
      ASSERT_EQ(model.size(), rows.size());
      for (const auto &row : model) EXPECT_EQ(row.second, rows.at(row.first).doc) << row.first;
      std::set<std::string> single_keys, multi_keys;
      for (const auto &entry : env.entries(single_tree)) single_keys.insert(entry.first);
      for (const auto &entry : env.entries(multi_tree)) multi_keys.insert(entry.first);
      EXPECT_EQ(expected_keys(model, single_desc), single_keys);
      EXPECT_EQ(expected_keys(model, multi_desc), multi_keys);
      index_contents(&env, &single);
      index_contents(&env, &multi);

      for (int op = 0; op < 60; ++op) {
        const std::string key = "row" + std::to_string(rng() % 12);
        const bool erase = rng() % 4 == 0;
        const ql::datum_t value = erase ? ql::datum_t() : random_value();
        const auto old = model.find(key);
        const change_result_t result = change_row(&env, key, value, both);
        if (old == model.end()) {
          EXPECT_FALSE(result.report.info.deleted.first.has());
        } else {
          EXPECT_EQ(old->second, result.report.info.deleted.first);
        }
        if (erase) {
          EXPECT_FALSE(result.report.info.added.first.has());
          model.erase(key);
        } else {
          EXPECT_EQ(value, result.report.info.added.first);
          model[key] = value;
        }
      }
    }
  });
}

}  // namespace btree_index_update_test
}  // namespace
