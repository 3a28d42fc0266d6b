// Our side of the table store layer's workloads: a table shard's primary tree and its index trees in a page cache
// of a fixed budget over a log-structured store under a merger. An insert is one write transaction of the run's
// durability: the row written through the store's point write, then an entry per index holding a copy of the row's
// value reference. A point read goes through the store's row read and a range read through the shard's range scan
// (a snapshot, the rows in primary-key order until its batch of 100 is full). A soft workload that writes ends with
// its last insert made again, hard, so that the clock stops with the workload's changes on the disk.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "btree/operations.hpp"
#include "btree/stats.hpp"
#include "btree/superblock.hpp"
#include "btree/superblock_metainfo.hpp"
#include "buffer_cache/alt.hpp"
#include "buffer_cache/cache_balancer.hpp"
#include "concurrency/cond_var.hpp"
#include "qmo_protocol/btree_deletion_context.hpp"
#include "qmo_protocol/btree_point_ops.hpp"
#include "qmo_protocol/btree_range_scans.hpp"
#include "qmo_protocol/btree_row_values.hpp"
#include "qmo_protocol/btree_value_sizer.hpp"
#include "qmo_protocol/env.hpp"
#include "storage_bench_docs.hpp"
#include "storage_bench_store.hpp"

namespace storage_bench {

namespace {

class store_doc_engine_t : public doc_engine_t {
 public:
  store_doc_engine_t(bench_store_t *store, uint64_t cache_size, const doc_data_t *data, bool hard, int indexes)
      : data_(data),
        balancer_(static_cast<int64_t>(cache_size)),
        cache_(store->serializer(), &balancer_, store->stats()),
        conn_(&cache_),
        primary_(&cache_, store->stats(), "primary", btree_index_kind_t::primary),
        durability_(hard ? write_durability_t::hard : write_durability_t::soft),
        sizer_(cache_.max_block_size()) {
    txn_t txn(&conn_, write_durability_t::hard, 1 + indexes);
    real_superblock_t sb(buf_lock_t(&txn, SUPERBLOCK_ID, alt_create_t()));
    create_table_superblock(&sb, std::vector<char>{'b'}, std::vector<char>());
    for (int n = 0; n < indexes; ++n) {
      buf_lock_t block{buf_parent_t(&txn), alt_create_t()};
      index_superblocks_.push_back(block.block_id());
      sindex_superblock_t index_sb(std::move(block));
      create_sindex_superblock(&index_sb);
      indexes_.push_back(std::make_unique<btree_handle_t>(&cache_, store->stats(), DOC_INDEX_FIELDS[n],
                                                          btree_index_kind_t::secondary));
    }
  }

  const char *name() const override { return "ours"; }

  double run(bool writes, const std::function<void()> &body) override {
    const auto start = std::chrono::steady_clock::now();
    body();
    if (writes && durability_ == write_durability_t::soft && last_insert_.has_value())
      insert_with(*last_insert_, write_durability_t::hard);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  void insert(uint64_t i) override { insert_with(i, durability_); }

  bool get(uint64_t i) override {
    std::unique_ptr<real_superblock_t> sb;
    std::unique_ptr<txn_t> txn;
    acquire_superblock_for_reading(&conn_, false, &sb, &txn);
    point_read_response_t response;
    get_row(store_key_t(data_->primary_key(i)), &primary_, sb.get(), &response, nullptr);
    return response.data.get_type() == ql::datum_t::R_OBJECT;
  }

  uint64_t scan(uint64_t i, uint64_t count) override {
    std::unique_ptr<real_superblock_t> sb;
    std::unique_ptr<txn_t> txn;
    acquire_superblock_for_reading(&conn_, true, &sb, &txn);
    const key_range_t range(key_range_t::closed, store_key_t(data_->primary_key(i)), key_range_t::none, store_key_t());
    ql::env_t env(&never_, ql::return_empty_normal_batches_t::NO, quql_version_t::LATEST);
    rget_read_response_t response;
    primary_range_scan(&primary_, region_t(range), range, std::nullopt, sb.get(), &env,
                       ql::batchspec_t::all().capped_at(static_cast<int64_t>(count)), {}, std::nullopt,
                       sorting_t::ASCENDING, &response, release_superblock_t::RELEASE);
    const auto *streams = std::get_if<ql::grouped_t<ql::stream_t>>(&response.result.as_variant());
    if (streams == nullptr || streams->m.empty())
      return 0;
    return streams->m.begin()->second.substreams.begin()->second.stream.size();
  }

 private:
  void insert_with(uint64_t i, write_durability_t durability) {
    last_insert_ = i;
    const ql::datum_t &doc = data_->datum(i);
    const store_key_t key(data_->primary_key(i));
    const repli_timestamp_t timestamp{++timestamp_};
    txn_t txn(&conn_, durability, 1 + static_cast<int64_t>(indexes_.size()));
    row_change_info_t change;
    {
      std::unique_ptr<real_superblock_t> sb;
      acquire_superblock(&txn, access_t::write, &sb);
      point_write_response_t response;
      set_row(key, doc, true, &primary_, timestamp, sb.get(), &deletion_context_, &response, &change, nullptr, nullptr);
    }
    const std::vector<std::string> &index_keys = data_->index_keys(i);
    for (size_t n = 0; n < indexes_.size(); ++n) {
      const store_key_t index_key(index_keys[n]);
      sindex_superblock_t sb(buf_lock_t(buf_parent_t(&txn), index_superblocks_[n], access_t::write));
      leaf_location_t location;
      btree_find_leaf_for_write(&sizer_, &sb, index_key.btree_key(), timestamp, deletion_context_.balancing_detacher(),
                                &location, nullptr);
      indexes_[n]->stats.record_key_set();
      write_index_value(&location, index_key.btree_key(), timestamp, change.added.second, &deletion_context_);
    }
  }

  const doc_data_t *data_;
  dummy_cache_balancer_t balancer_;
  cache_t cache_;
  cache_connection_t conn_;
  btree_handle_t primary_;
  std::vector<std::unique_ptr<btree_handle_t>> indexes_;
  std::vector<block_id_t> index_superblocks_;
  write_durability_t durability_;
  qmo_value_sizer_t sizer_;
  qmo_live_deletion_context_t deletion_context_;
  cond_t never_;
  uint64_t timestamp_ = 0;
  std::optional<uint64_t> last_insert_;
};

}  // namespace

std::vector<doc_result_t> run_store_workloads(const doc_config_t &config, const doc_data_t &data, uint64_t cache_size,
                                              const std::string &dir) {
  std::vector<doc_result_t> results;
  run_over_new_store(dir + "/store.data", [&](bench_store_t *store) {
    store_doc_engine_t engine(store, cache_size, &data, config.hard, config.indexes);
    results = run_doc_workloads(config, data, &engine);
    return result_t();
  });
  return results;
}

}  // namespace storage_bench
