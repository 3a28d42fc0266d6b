#pragma once
// What the tests of rows and indexes in a shard's trees share: a page cache over a fresh file with trees in the row
// value format (the primary tree's superblock at SUPERBLOCK_ID, further trees for indexes), their handles, a write
// transaction holding a tree's superblock, and the whole contents of a tree read back as keys, value references
// and documents.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "btree/depth_first_traversal.hpp"
#include "btree/stats.hpp"
#include "btree/superblock.hpp"
#include "buffer_cache/alt.hpp"
#include "buffer_cache/cache_test_fixture.hpp"
#include "core/concurrency/cond_var.hpp"
#include "serializer/serializer.hpp"
#include "serializer/serializer_test_util.hpp"
#include "store/btree_value_sizer.hpp"
#include "store/lazy_btree_val.hpp"

namespace rows_test {

// One entry of a tree: its value reference and the document it leads to.
struct entry_t {
  std::vector<char> ref;
  ql::datum_t doc;
};
typedef std::map<std::string, entry_t> entries_t;

class entries_collector_t : public depth_first_traversal_callback_t {
 public:
  continue_bool_t visit_pair(scoped_key_value_t &&keyvalue, signal_t *) override {
    const store_key_t key(keyvalue.key());
    const qmo_value_sizer_t sizer(keyvalue.expose_buf().txn()->cache()->max_block_size());
    const char *ref = static_cast<const char *>(keyvalue.value());
    entries[key.as_string()] = entry_t{std::vector<char>(ref, ref + sizer.size(ref)),
                                       load_row_datum(keyvalue.expose_buf(), keyvalue.value())};
    return continue_bool_t::CONTINUE;
  }
  entries_t entries;
};

class rows_env_t {
 public:
  explicit rows_env_t(serializer_test::disk_env_t *env, bool create = true) {
    cache_test::cache_options_t options;
    options.create = create;
    cache_env_ = std::make_unique<cache_test::cache_env_t>(env, options);
    conn_ = std::make_unique<cache_connection_t>(cache());
    primary_ = std::make_unique<btree_handle_t>(cache(), nullptr, "primary", btree_index_kind_t::primary);
    if (create) {
      txn_t txn(conn(), write_durability_t::hard, 1);
      sindex_superblock_t sb(buf_lock_t(&txn, SUPERBLOCK_ID, alt_create));
      create_sindex_superblock(&sb);
    }
  }

  cache_t *cache() const { return cache_env_->cache(); }
  cache_connection_t *conn() const { return conn_.get(); }
  // Whether the store holds no image of the block any more (after a hard write has reached it).
  bool block_deleted(block_id_t id) const { return cache_env_->serializer()->is_block_deleted(id); }
  btree_handle_t *primary() const { return primary_.get(); }
  block_size_t block_size() const { return cache()->max_block_size(); }

  // A new empty tree for an index; its superblock's block id.
  block_id_t create_tree() {
    txn_t txn(conn(), write_durability_t::hard, 1);
    sindex_superblock_t sb(buf_lock_t(buf_parent_t(&txn), alt_create));
    create_sindex_superblock(&sb);
    return sb.get()->block_id();
  }

  // fn with a write transaction and the primary superblock held for write (fn may release it).
  void write(const std::function<void(txn_t *, real_superblock_t *)> &fn,
             write_durability_t durability = write_durability_t::soft) {
    txn_t txn(conn(), durability, 4);
    real_superblock_t sb(buf_lock_t(buf_parent_t(&txn), SUPERBLOCK_ID, access_t::write));
    fn(&txn, &sb);
  }

  // Every entry of the tree whose superblock is at the block.
  entries_t entries(block_id_t superblock_id = SUPERBLOCK_ID) {
    txn_t txn(conn(), read_access_t());
    lock_superblock_t sb(buf_lock_t(buf_parent_t(&txn), superblock_id, access_t::read));
    entries_collector_t collector;
    cond_t never;
    btree_depth_first_traversal(&sb, key_range_t::universe(), &collector, access_t::read,
                                traversal_direction_t::forward, release_superblock_t::RELEASE, &never);
    return std::move(collector.entries);
  }

 private:
  std::unique_ptr<cache_test::cache_env_t> cache_env_;
  std::unique_ptr<cache_connection_t> conn_;
  std::unique_ptr<btree_handle_t> primary_;
};

// fn with a rows_env_t over a fresh file, in a coroutine of a thread pool.
inline void with_rows(const std::function<void(rows_env_t *)> &fn) {
  serializer_test::run_with_disk([&](serializer_test::disk_env_t *env) {
    rows_env_t rows(env);
    fn(&rows);
  });
}

}  // namespace rows_test
