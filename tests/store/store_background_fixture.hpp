#pragma once
// What the tests of a store's background work share: a shard store over a block-store file of the test directory
// that can be closed and opened again, rows written the way the store's writes maintain indexes (the row change
// applied to every built index and queued for the indexes under construction), indexes of one value, and the
// whole contents of the primary tree, of an index tree and of the metainfo read back for comparison.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/base_path.hpp"
#include "btree/depth_first_traversal.hpp"
#include "btree/sindex_block.hpp"
#include "buffer_cache/alt.hpp"
#include "buffer_cache/cache_balancer.hpp"
#include "buffer_cache/cache_test_fixture.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/uuid.hpp"
#include "perfmon/core.hpp"
#include "query/datum_test_util.hpp"
#include "query/func_term.hpp"
#include "query/minidriver.hpp"
#include "serializer/serializer_test_util.hpp"
#include "store/btree_deletion_context.hpp"
#include "store/btree_modification_report.hpp"
#include "store/btree_point_ops.hpp"
#include "store/btree_store.hpp"
#include "store/btree_value_sizer.hpp"
#include "store/lazy_btree_val.hpp"
#include "store/store_sindex_post_construction.hpp"

namespace store_background_test {

// The value the test indexes give every row: the index functions available here are built of constants and
// variables only.
constexpr double INDEX_VALUE = 7;

// The index key of a row.
inline store_key_t index_key(const store_key_t &primary_key) {
  return ql::datum_t(INDEX_VALUE).secondary_index_key(quql_version_t::LATEST, primary_key, std::nullopt);
}

// The primary key of row n, "k" and four digits, in the table's key encoding.
inline store_key_t row_key(int n) {
  char id[16];
  snprintf(id, sizeof(id), "k%04d", n);
  return store_key_t(ql::datum_t(id).print_primary());
}

// A row with its id, the indexed field and a filler of the given length.
inline ql::datum_t row_doc(int n, int x, size_t pad = 0) {
  char id[16];
  snprintf(id, sizeof(id), "k%04d", n);
  return test_support::parse_json("{\"id\":\"" + std::string(id) + "\",\"x\":" + std::to_string(x) + ",\"pad\":\"" +
                                  std::string(pad, 'p') + "\"}");
}

// A write of row n's document, or of the row's deletion when there is none.
inline write_t row_write(int n, const std::optional<ql::datum_t> &doc) {
  if (doc.has_value())
    return write_t(point_write_t(row_key(n), *doc, true), durability_choice_t::DEFAULT,
                   ql::profile_flag_t::DONT_PROFILE, ql::configured_limits_t());
  return write_t(point_delete_t(row_key(n)), durability_choice_t::DEFAULT, ql::profile_flag_t::DONT_PROFILE,
                 ql::configured_limits_t());
}

// Every entry of a tree: key bytes to value reference bytes.
class tree_collector_t : public depth_first_traversal_callback_t {
 public:
  explicit tree_collector_t(bool load_documents) : load_documents_(load_documents) {}
  continue_bool_t visit_pair(scoped_key_value_t &&keyvalue, signal_t *) override {
    const store_key_t key(keyvalue.key());
    const qmo_value_sizer_t sizer(keyvalue.expose_buf().txn()->cache()->max_block_size());
    const char *ref = static_cast<const char *>(keyvalue.value());
    refs[key.as_string()] = std::string(ref, sizer.size(ref));
    if (load_documents_)
      docs[key.as_string()] = test_support::to_json(load_row_datum(keyvalue.expose_buf(), keyvalue.value()));
    return continue_bool_t::CONTINUE;
  }
  std::map<std::string, std::string> refs;
  std::map<std::string, std::string> docs;

 private:
  bool load_documents_;
};

class store_env_t {
 public:
  // A new store in the file, or with create false the store an earlier run left there; its cache takes the budget.
  explicit store_env_t(serializer_test::disk_env_t *disk, const std::string &file_name = "store",
                       update_sindexes_t mode = update_sindexes_t::LEAVE_ALONE, bool create = true,
                       const region_t &region = region_t::universe(), int64_t cache_budget = 64 * 1024 * 1024)
      : disk_(disk), file_name_(file_name), region_(region), balancer_(cache_budget) {
    open(create, mode);
  }
  ~store_env_t() { close(); }

  store_t *store() const { return store_.get(); }

  // Closes the store and opens it again over the same file.
  void reopen(update_sindexes_t mode = update_sindexes_t::LEAVE_ALONE) {
    close();
    open(false, mode);
  }

  // Stores the document (or deletes the row for the empty datum) in a transaction of its own, and brings the
  // indexes along as a write of the store does.
  void put(const store_key_t &key, const ql::datum_t &doc) {
    write_token_t token;
    store_->take_write_token(&token);
    std::unique_ptr<txn_t> txn;
    std::unique_ptr<real_superblock_t> superblock;
    cond_t never;
    store_->open_superblock_for_write(3, write_durability_t::soft, &token, &txn, &superblock, &never);
    buf_lock_t sindex_block(superblock->expose_buf(), superblock->get_sindex_block_id(), access_t::write);
    const qmo_live_deletion_context_t deletion_context;
    std::vector<qmo_modification_report_t> reports{qmo_modification_report_t(key)};
    if (doc.has()) {
      point_write_response_t response;
      set_row(key, doc, true, store_->btree.get(), repli_timestamp_t{++timestamp_}, superblock.get(), &deletion_context,
              &response, &reports[0].info, nullptr, nullptr);
    } else {
      point_delete_response_t response;
      delete_row(key, store_->btree.get(), repli_timestamp_t{++timestamp_}, superblock.get(), &deletion_context,
                 delete_mode_t::regular, &response, &reports[0].info, nullptr, nullptr);
    }
    store_->apply_reports_to_sindexes(txn.get(), &sindex_block, reports, true);
  }

  // An index of every row under the value INDEX_VALUE.
  void create_index(const std::string &name) {
    sindex_definition_t definition;
    ql::term_builder_t r(ql::backtrace_id_t::empty());
    definition.func = ql::wire_func_t(ql::compile_builtin_func(r.fun(1, r.expr(ql::datum_t(INDEX_VALUE))).root_term()));
    definition.func_version = quql_version_t::LATEST;
    cond_t never;
    store_->sindex_create(name, definition, &never);
  }

  // An index of every row under the value INDEX_VALUE whose construction is started at once, as after a restart.
  void build_index(const std::string &name) {
    create_index(name);
    reopen();
    const secondary_index_t built = *sindex(name);
    start_sindex_post_construction(built.id, built.pending_construction_range, store(), store()->drainer.lock());
  }

  // An index that is created but not built: the store is closed as soon as the index's construction has started,
  // and what the construction did meanwhile is undone (its entries cleared, the whole key space still to build).
  // Returns the index's id.
  uuid_u create_unbuilt_index(const std::string &name) {
    create_index(name);
    reopen();
    const uuid_u id = sindex(name)->id;
    {
      write_token_t token;
      store_->take_write_token(&token);
      std::unique_ptr<txn_t> txn;
      std::unique_ptr<real_superblock_t> superblock;
      cond_t never;
      store_->open_superblock_for_write(1, write_durability_t::hard, &token, &txn, &superblock, &never);
      buf_lock_t sindex_block(superblock->expose_buf(), superblock->get_sindex_block_id(), access_t::write);
      superblock->release();
      EXPECT_TRUE(store_->set_sindex_remaining_range(id, &sindex_block, key_range_t::universe()));
    }
    const qmo_value_sizer_t sizer(store_->get_cache()->max_block_size());
    const qmo_noop_deletion_context_t deletion_context;
    cond_t never;
    store_->clear_sindex_entries(id, &sizer, &deletion_context, key_range_t::universe(), &never);
    EXPECT_TRUE(index_tree(name).empty());
    return id;
  }

  // The entry of the index block, none when there is no such name.
  std::optional<secondary_index_t> sindex(const std::string &name, bool being_deleted = false) {
    std::optional<secondary_index_t> out;
    with_sindex_block([&](buf_lock_t *sindex_block) {
      secondary_index_t entry;
      if (lookup_secondary_index(sindex_block, secondary_index_key_t{name, being_deleted}, &entry))
        out = entry;
    });
    return out;
  }

  // Key bytes to value reference bytes of the primary tree; with documents, key bytes to the row's JSON.
  tree_collector_t primary_tree(bool load_documents) {
    tree_collector_t collector(load_documents);
    read_token_t token;
    std::unique_ptr<txn_t> txn;
    std::unique_ptr<real_superblock_t> superblock;
    cond_t never;
    store_->open_superblock_for_read(&token, &txn, &superblock, &never, true);
    btree_depth_first_traversal(superblock.get(), key_range_t::universe(), &collector, access_t::read,
                                traversal_direction_t::forward, release_superblock_t::RELEASE, &never);
    return collector;
  }

  // Key bytes to value reference bytes of the index's tree.
  std::map<std::string, std::string> index_tree(const std::string &name) {
    tree_collector_t collector(false);
    with_sindex_block([&](buf_lock_t *sindex_block) {
      secondary_index_t entry;
      EXPECT_TRUE(lookup_secondary_index(sindex_block, secondary_index_key_t{name, false}, &entry)) << name;
      sindex_superblock_t sindex_superblock(buf_lock_t(sindex_block, entry.superblock, access_t::read));
      cond_t never;
      btree_depth_first_traversal(&sindex_superblock, key_range_t::universe(), &collector, access_t::read,
                                  traversal_direction_t::forward, release_superblock_t::RELEASE, &never);
    });
    return collector.refs;
  }

  // What a complete index holds for the current rows: for every row, its index key with a copy of the row's
  // reference, so that an entry left from an older version of a row shows by its reference.
  std::map<std::string, std::string> expected_index() {
    std::map<std::string, std::string> expected;
    for (const auto &[key, ref] : primary_tree(false).refs) expected[index_key(store_key_t(key)).as_string()] = ref;
    return expected;
  }

  region_map_t<binary_blob_t> metainfo() {
    read_token_t token;
    cond_t never;
    return store_->read_metainfo(order_token_t(), &token, region_, &never);
  }

 private:
  void open(bool create, update_sindexes_t mode) {
    cache_test::cache_options_t options;
    options.create = create;
    options.file_name = file_name_;
    serializer_ = std::make_unique<cache_test::test_store_t>(disk_, options);
    store_ = std::make_unique<store_t>(region_, serializer_->serializer(), &balancer_, file_name_, create, &stats_,
                                       nullptr, disk_->io(), base_path_t(disk_->dir()), uuid_u(), mode);
  }

  void close() {
    store_.reset();
    serializer_.reset();
  }

  void with_sindex_block(const std::function<void(buf_lock_t *)> &fn) {
    read_token_t token;
    std::unique_ptr<txn_t> txn;
    std::unique_ptr<real_superblock_t> superblock;
    cond_t never;
    store_->open_superblock_for_read(&token, &txn, &superblock, &never, false);
    buf_lock_t sindex_block(superblock->expose_buf(), superblock->get_sindex_block_id(), access_t::read);
    superblock->release();
    fn(&sindex_block);
  }

  serializer_test::disk_env_t *disk_;
  std::string file_name_;
  region_t region_;
  dummy_cache_balancer_t balancer_;
  perfmon_collection_t stats_;
  std::unique_ptr<cache_test::test_store_t> serializer_;
  std::unique_ptr<store_t> store_;
  uint64_t timestamp_ = 0;
};

// The same rows in both stores, the same keys in their indexes "x", and the target's index complete.
inline void expect_same_rows_and_index(store_env_t *source, store_env_t *target) {
  EXPECT_EQ(source->primary_tree(true).docs, target->primary_tree(true).docs);
  std::vector<std::string> source_keys, target_keys;
  for (const auto &entry : source->index_tree("x")) source_keys.push_back(entry.first);
  for (const auto &entry : target->index_tree("x")) target_keys.push_back(entry.first);
  EXPECT_EQ(source_keys, target_keys);
  EXPECT_EQ(target->expected_index(), target->index_tree("x"));
}

}  // namespace store_background_test
