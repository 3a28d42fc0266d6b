#pragma once
// What the tests of shard reads share: a table's primary tree and one secondary-index tree over a cache in a fresh
// directory, rows written into both the way the store writes them (the row under its primary key, an index entry
// per index value holding a copy of the row's value reference), the scans run in read transactions of their own,
// and the rows of their answers taken apart.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "btree/operations.hpp"
#include "btree/stats.hpp"
#include "btree/superblock.hpp"
#include "buffer_cache/alt.hpp"
#include "buffer_cache/cache_test_fixture.hpp"
#include "core/concurrency/cond_var.hpp"
#include "datum/profile.hpp"
#include "query/datum_test_util.hpp"
#include "query/env.hpp"
#include "query/val.hpp"
#include "serializer/serializer_test_util.hpp"
#include "store/btree_deletion_context.hpp"
#include "store/btree_geo_reads.hpp"
#include "store/btree_index_keys.hpp"
#include "store/btree_key_distribution.hpp"
#include "store/btree_point_ops.hpp"
#include "store/btree_range_scans.hpp"
#include "store/btree_row_values.hpp"
#include "store/btree_sindex_description.hpp"
#include "store/btree_value_sizer.hpp"

namespace read_test {

inline store_key_t pkey(const ql::datum_t &id) { return store_key_t(id.print_primary()); }
inline store_key_t pkey(double id) { return pkey(ql::datum_t(id)); }

// What a scan is asked; the defaults read everything in key order in one batch.
struct scan_t {
  key_range_t range = key_range_t::universe();
  std::optional<std::map<store_key_t, uint64_t>> keys;
  ql::batchspec_t batchspec = ql::batchspec_t::all();
  std::vector<ql::transform_spec_t> transforms;
  std::optional<ql::terminal_spec_t> terminal;
  sorting_t sorting = sorting_t::ASCENDING;
  // Index reads: the primary keys the shard answers for, and whether every row keeps its index value.
  key_range_t primary_range = key_range_t::universe();
  require_sindex_val_t keep_sindex_values = require_sindex_val_t::NO;
  // The query's interruptor; one that never fires when unset, and none at all (as storage code may run a read) with
  // no_interruptor.
  const signal_t *interruptor = nullptr;
  bool no_interruptor = false;
  // Set for a profiled query.
  profile::trace_t *trace = nullptr;
};

// The rows of an answer without a terminal, in answer order, and the stream's last key.
struct rows_t {
  std::vector<ql::rget_item_t> items;
  std::optional<store_key_t> last_key;

  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const ql::rget_item_t &item : items) out.push_back(test_support::to_json(item.data.get_field("id")));
    return out;
  }
};

inline rows_t rows_of(const rget_read_response_t &response) {
  rows_t out;
  const auto *streams = std::get_if<ql::grouped_t<ql::stream_t>>(&response.result.as_variant());
  EXPECT_NE(nullptr, streams) << "the answer holds no rows";
  if (streams == nullptr || streams->m.empty())
    return out;
  EXPECT_EQ(1u, streams->m.size());
  const ql::stream_t &stream = streams->m.begin()->second;
  EXPECT_EQ(1u, stream.substreams.size());
  out.items = stream.substreams.begin()->second.stream;
  out.last_key = stream.substreams.begin()->second.last_key;
  return out;
}

inline std::string error_of(const rget_read_response_t &response) {
  const auto *e = std::get_if<ql::exc_t>(&response.result.as_variant());
  return e == nullptr ? std::string() : std::string(e->what());
}

// A primary tree at SUPERBLOCK_ID and an index tree at a block of its own. Runs in the cache's coroutines.
class read_env_t {
 public:
  // With an index superblock, the trees that an earlier environment left in the cache's file.
  explicit read_env_t(cache_test::cache_env_t *cache_env, block_id_t existing_index_sb = NULL_BLOCK_ID)
      : cache_env_(cache_env),
        conn_(cache_env->cache()),
        primary_(cache_env->cache(), nullptr, "primary", btree_index_kind_t::primary),
        index_(cache_env->cache(), nullptr, "test", btree_index_kind_t::secondary),
        index_sb_id_(existing_index_sb) {
    if (existing_index_sb != NULL_BLOCK_ID)
      return;
    txn_t txn(&conn_, write_durability_t::hard, 3);
    {
      sindex_superblock_t sb(buf_lock_t(&txn, SUPERBLOCK_ID, alt_create_t()));
      init_superblock(&sb);
    }
    buf_lock_t index_block{buf_parent_t(&txn), alt_create_t()};
    index_sb_id_ = index_block.block_id();
    sindex_superblock_t isb(std::move(index_block));
    init_superblock(&isb);
  }

  block_id_t index_superblock() const { return index_sb_id_; }
  btree_slice_t *primary_slice() { return &primary_; }
  btree_slice_t *index_slice() { return &index_; }

  // The index function's entries go into the index tree for every row stored after this.
  void set_index(counted_t<const ql::func_t> func, bool multi) {
    info_.mapping = ql::wire_func_t(std::move(func));
    info_.original_quql_version = quql_version_t::LATEST;
    info_.latest_compatible_quql_version = quql_version_t::LATEST;
    info_.latest_checked_quql_version = quql_version_t::LATEST;
    info_.multi = multi ? sindex_multi_bool_t::MULTI : sindex_multi_bool_t::SINGLE;
    info_.geo = sindex_geo_bool_t::REGULAR;
  }
  // The same as a geospatial index.
  void set_geo_index(counted_t<const ql::func_t> func, bool multi) {
    set_index(std::move(func), multi);
    info_.geo = sindex_geo_bool_t::GEO;
  }
  const sindex_description_t &index_info() const { return info_; }

  // Each row under its "id", in one write transaction, with its index entries when an index is set (then every row
  // must be new); a row whose index value fails is left out of the index.
  void put_rows(const std::vector<ql::datum_t> &rows) {
    txn_t txn(&conn_, write_durability_t::soft, 2 * rows.size() + 1);
    const qmo_live_deletion_context_t deletion_context;
    for (const ql::datum_t &row : rows) {
      const store_key_t key = pkey(row.get_field("id"));
      row_change_info_t change;
      {
        std::unique_ptr<real_superblock_t> sb;
        acquire_superblock(&txn, access_t::write, &sb);
        point_write_response_t response;
        set_row(key, row, true, &primary_, repli_timestamp_t{1}, sb.get(), &deletion_context, &response, &change,
                nullptr, nullptr);
      }
      if (!info_.mapping.has()) {
        free_old_value(&txn, deletion_context, change);
        continue;
      }
      // The old row's index entries would point at its freed blocks.
      EXPECT_TRUE(change.deleted.second.empty()) << "an indexed row is written twice";
      for (const store_key_t &index_key : index_keys(key, row)) {
        sindex_superblock_t sb(buf_lock_t(buf_parent_t(&txn), index_sb_id_, access_t::write));
        const qmo_value_sizer_t sizer(cache_env_->cache()->max_block_size());
        leaf_location_t location;
        btree_find_leaf_for_write(&sizer, &sb, index_key.btree_key(), repli_timestamp_t{1},
                                  deletion_context.balancing_detacher(), &location, nullptr);
        write_index_value(&location, index_key.btree_key(), repli_timestamp_t{1}, change.added.second,
                          &deletion_context);
      }
    }
  }
  void put_json(const std::vector<std::string> &rows) {
    std::vector<ql::datum_t> datums;
    for (const std::string &row : rows) datums.push_back(test_support::parse_json(row));
    put_rows(datums);
  }

  rget_read_response_t primary_scan(const scan_t &scan) {
    rget_read_response_t response;
    run_read(scan, [&](ql::env_t *env, txn_t *txn) {
      std::unique_ptr<real_superblock_t> sb;
      acquire_superblock(txn, access_t::read, &sb);
      primary_range_scan(&primary_, region_t(scan.range), scan.range, scan.keys, sb.get(), env, scan.batchspec,
                         scan.transforms, scan.terminal, scan.sorting, &response, release_superblock_t::RELEASE);
    });
    return response;
  }

  // Removes the rows of the primary tree (only: their index entries, if any, stay).
  void delete_rows(const std::vector<store_key_t> &keys) {
    txn_t txn(&conn_, write_durability_t::soft, keys.size() + 1);
    const qmo_live_deletion_context_t deletion_context;
    for (const store_key_t &key : keys) {
      row_change_info_t change;
      {
        std::unique_ptr<real_superblock_t> sb;
        acquire_superblock(&txn, access_t::write, &sb);
        point_delete_response_t response;
        delete_row(key, &primary_, repli_timestamp_t{1}, sb.get(), &deletion_context, delete_mode_t::regular, &response,
                   &change, nullptr, nullptr);
      }
      free_old_value(&txn, deletion_context, change);
    }
  }

  // The row, or null when the key has none.
  ql::datum_t point_read(const store_key_t &key) {
    txn_t txn(&conn_, read_access_t());
    std::unique_ptr<real_superblock_t> sb;
    acquire_superblock(&txn, access_t::read, &sb);
    point_read_response_t response;
    get_row(key, &primary_, sb.get(), &response, nullptr);
    return response.data;
  }

  // The index keys of the datumspec's enclosing range.
  rget_read_response_t index_scan(const ql::datumspec_t &spec, const scan_t &scan) {
    if (spec.is_empty())
      return index_scan_of(spec, key_range_t(), scan);
    return index_scan_of(spec, spec.enclosing_range().to_index_key_range(info_.latest_compatible_quql_version), scan,
                         true);
  }

  // index_range_encloses as the scan takes it.
  rget_read_response_t index_scan_of(const ql::datumspec_t &spec, const key_range_t &index_range, const scan_t &scan,
                                     bool index_range_encloses = false) {
    rget_read_response_t response;
    run_read(scan, [&](ql::env_t *env, txn_t *txn) {
      sindex_superblock_t sb(buf_lock_t(buf_parent_t(txn), index_sb_id_, access_t::read));
      secondary_range_scan(&index_, region_t(scan.primary_range), spec, index_range, index_range_encloses, &sb, env,
                           scan.batchspec, scan.transforms, scan.terminal, scan.primary_range, scan.sorting,
                           scan.keep_sindex_values, info_, &response, release_superblock_t::RELEASE);
    });
    return response;
  }

  // The geospatial reads of the whole index.
  rget_read_response_t intersecting_scan(const ql::datum_t &geometry, const scan_t &scan) {
    rget_read_response_t response;
    run_read(scan, [&](ql::env_t *env, txn_t *txn) {
      sindex_superblock_t sb(buf_lock_t(buf_parent_t(txn), index_sb_id_, access_t::read));
      geo_intersection_scan(&index_, region_t(scan.primary_range), geometry, key_range_t::universe(), &sb, env,
                            scan.batchspec, scan.transforms, scan.terminal, scan.primary_range, info_, false,
                            &response);
    });
    return response;
  }
  nearest_geo_read_response_t nearest_scan(std::pair<double, double> center, double max_dist, uint64_t max_results,
                                           const ellipsoid_spec_t &ellipsoid) {
    nearest_geo_read_response_t response;
    run_read(scan_t(), [&](ql::env_t *env, txn_t *txn) {
      sindex_superblock_t sb(buf_lock_t(buf_parent_t(txn), index_sb_id_, access_t::read));
      geo_nearest_scan(&index_, center, max_dist, max_results, ellipsoid, &sb, env, key_range_t::universe(), info_,
                       &response);
    });
    return response;
  }

  distribution_read_response_t distribution(int max_depth, const store_key_t &left_key) {
    distribution_read_response_t response;
    txn_t txn(&conn_, read_access_t());
    std::unique_ptr<real_superblock_t> sb;
    acquire_superblock(&txn, access_t::read, &sb);
    read_key_distribution(max_depth, left_key, sb.get(), &response);
    return response;
  }

  // The statistics counter of the tree.
  static int64_t total_keys_read(btree_slice_t *slice) { return slice->stats.pm_total_keys_read.get(); }

 private:
  // The keys the store's index maintenance gives the row; none when the function fails (the document is then left
  // out of the index).
  std::vector<store_key_t> index_keys(const store_key_t &primary, const ql::datum_t &row) {
    cond_t never;
    index_keys_t keys;
    try {
      compute_index_keys(primary, row, info_, &never, &keys, nullptr);
    } catch (const ql::base_exc_t &) {
      return {};
    }
    std::vector<store_key_t> out;
    for (const auto &entry : keys) out.push_back(entry.first);
    return out;
  }

  // The old row's blocks, which the live context leaves to the writer once the indexes no longer need them.
  static void free_old_value(txn_t *txn, const qmo_live_deletion_context_t &deletion_context,
                             const row_change_info_t &change) {
    if (!change.deleted.second.empty())
      deletion_context.post_deleter()->delete_value(buf_parent_t(txn), change.deleted.second.data());
  }

  // An empty tree with a statistics block, as the store makes one.
  static void init_superblock(sindex_superblock_t *sb) {
    create_sindex_superblock(sb);
    const block_id_t stat_block = create_stat_block(sb->expose_buf());
    buf_writer_t writer(sb->get());
    static_cast<quql_btree_superblock_t *>(writer.get_data_write(QUQL_BTREE_SUPERBLOCK_SIZE))->stat_block = stat_block;
  }

  template <class fn_t>
  void run_read(const scan_t &scan, fn_t &&fn) {
    cond_t never;
    const signal_t *interruptor = scan.interruptor != nullptr ? scan.interruptor : &never;
    if (scan.no_interruptor)
      interruptor = nullptr;
    std::optional<ql::env_t> env;
    if (scan.trace != nullptr) {
      env.emplace(nullptr, ql::return_empty_normal_batches_t::NO, interruptor,
                  ql::portable_env_t(global_optargs_t(), auth::user_context_t()), scan.trace);
    } else {
      env.emplace(interruptor, ql::return_empty_normal_batches_t::NO, quql_version_t::LATEST);
    }
    txn_t txn(&conn_, read_access_t());
    fn(&*env, &txn);
  }

  cache_test::cache_env_t *cache_env_;
  cache_connection_t conn_;
  btree_slice_t primary_;
  btree_slice_t index_;
  block_id_t index_sb_id_;
  sindex_description_t info_;
};

// Runs fn over a read environment in a fresh directory once for each round, the cache made anew over the same file
// (and the trees reopened) before every round but the first.
inline void with_restarted_read_env(int rounds, const std::function<void(read_env_t *, int round)> &fn) {
  serializer_test::run_with_disk([&](serializer_test::disk_env_t *disk) {
    block_id_t index_sb = NULL_BLOCK_ID;
    for (int round = 0; round < rounds; ++round) {
      cache_test::cache_options_t options;
      options.create = round == 0;
      cache_test::cache_env_t cache_env(disk, options);
      read_env_t env(&cache_env, index_sb);
      index_sb = env.index_superblock();
      fn(&env, round);
    }
  });
}

// Runs fn over a read environment in a fresh directory.
inline void with_read_env(const std::function<void(read_env_t *)> &fn) {
  serializer_test::run_with_disk([&](serializer_test::disk_env_t *disk) {
    cache_test::cache_env_t cache_env(disk);
    read_env_t env(&cache_env);
    fn(&env);
  });
}

}  // namespace read_test
