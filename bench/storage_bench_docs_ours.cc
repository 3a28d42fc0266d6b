// Our side of the table store layer's workloads: a table shard's store (its primary tree and its index trees in
// one page cache of a fixed budget) over a log-structured store under a merger, driven through its operations as
// the cluster drives it, each with its token. An insert is one point write of the run's durability, which keeps
// the indexes current in the same transaction; a point read is a point read of the store, and a range read a range
// read of the store from the document's key on, with a batch of 100 rows. The indexes are made on the empty store and
// built before the clock starts. A soft workload that writes ends with its last insert made again, hard, so that the
// clock stops with the workload's changes on the disk.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/base_path.hpp"
#include "buffer_cache/cache_balancer.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/uuid.hpp"
#include "datum/configured_limits.hpp"
#include "runtime/coroutines.hpp"
#include "storage_bench_docs.hpp"
#include "storage_bench_store.hpp"
#include "store/btree_store.hpp"

namespace storage_bench {

namespace {

class store_doc_engine_t : public doc_engine_t {
 public:
  store_doc_engine_t(bench_store_t *store, uint64_t cache_size, const std::string &dir, const doc_data_t *data,
                     bool hard, int indexes, bool index_fields)
      : data_(data),
        balancer_(static_cast<int64_t>(cache_size)),
        store_(region_t::universe(), store->serializer(), &balancer_, "bench", true, store->stats(), nullptr,
               store->io(), base_path_t(dir), generate_uuid(), update_sindexes_t::UPDATE),
        durability_(hard ? write_durability_t::hard : write_durability_t::soft),
        indexes_(indexes) {
    for (int n = 0; n < indexes; ++n) {
      sindex_definition_t definition;
      definition.func = ql::wire_func_t(doc_index_function(n, index_fields));
      definition.func_version = quql_version_t::LATEST;
      store_.sindex_create(DOC_INDEX_FIELDS[n], definition, &never_);
    }
    // The indexes of the empty store are built in the background at once.
    for (;;) {
      bool ready = true;
      for (const auto &[name, index] : store_.sindex_list(&never_)) ready = ready && index.second.ready;
      if (ready)
        break;
      coro_t::yield();
    }
  }

  const char *name() const override { return "ours"; }

  double run(bool writes, const std::function<void()> &body) override {
    const auto start = std::chrono::steady_clock::now();
    body();
    if (writes && durability_ == write_durability_t::soft && last_insert_.has_value())
      insert_with(*last_insert_, write_durability_t::hard);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (writes)
      check_indexes();
    return seconds;
  }

  void insert(uint64_t i) override { insert_with(i, durability_); }

  bool get(uint64_t i) override {
    read_response_t response;
    read(
        read_t(point_read_t(store_key_t(data_->primary_key(i))), ql::profile_flag_t::DONT_PROFILE, read_mode_t::SINGLE),
        &response);
    return std::get<point_read_response_t>(response.response.as_variant()).data.get_type() == ql::datum_t::R_OBJECT;
  }

  uint64_t scan(uint64_t i, uint64_t count) override {
    rget_read_t rget;
    rget.region = region_t(
        key_range_t(key_range_t::closed, store_key_t(data_->primary_key(i)), key_range_t::none, store_key_t()));
    rget.current_shard = region_t::universe();
    rget.batchspec = ql::batchspec_t::all().capped_at(static_cast<int64_t>(count));
    rget.sorting = sorting_t::ASCENDING;
    read_response_t response;
    read(read_t(rget, ql::profile_flag_t::DONT_PROFILE, read_mode_t::SINGLE), &response);
    const rget_read_response_t &answer = std::get<rget_read_response_t>(response.response.as_variant());
    const auto *streams = std::get_if<ql::grouped_t<ql::stream_t>>(&answer.result.as_variant());
    if (streams == nullptr || streams->m.empty())
      return 0;
    return streams->m.begin()->second.substreams.begin()->second.stream.size();
  }

 private:
  void read(const read_t &read, read_response_t *response) {
    read_token_t token;
    store_.take_read_token(&token);
    store_.read(read, response, &token, &never_);
  }

  // Every index holds an entry for every document: a count of each index equals the count of the table.
  void check_indexes() {
    const uint64_t rows = count(std::nullopt);
    for (int n = 0; n < indexes_; ++n) {
      const uint64_t entries = count(DOC_INDEX_FIELDS[n]);
      if (entries != rows) {
        fprintf(stderr, "storage_bench: ours: index %s holds %llu entries for %llu documents\n", DOC_INDEX_FIELDS[n],
                static_cast<unsigned long long>(entries), static_cast<unsigned long long>(rows));
        exit(1);
      }
    }
  }

  uint64_t count(const std::optional<std::string> &index) {
    rget_read_t rget;
    rget.region = region_t::universe();
    rget.current_shard = region_t::universe();
    rget.terminal = ql::count_wire_func_t();
    if (index.has_value()) {
      rget.sindex.emplace();
      rget.sindex->id = *index;
      rget.sindex->datumspec = ql::datumspec_t(ql::datum_range_t::universe());
    }
    read_response_t response;
    read(read_t(rget, ql::profile_flag_t::DONT_PROFILE, read_mode_t::SINGLE), &response);
    const rget_read_response_t &answer = std::get<rget_read_response_t>(response.response.as_variant());
    const auto *counts = std::get_if<ql::grouped_t<uint64_t>>(&answer.result.as_variant());
    return counts == nullptr || counts->m.empty() ? 0 : counts->m.begin()->second;
  }

  void insert_with(uint64_t i, write_durability_t durability) {
    last_insert_ = i;
    const write_t write(point_write_t(store_key_t(data_->primary_key(i)), data_->datum(i), true),
                        durability == write_durability_t::hard ? durability_choice_t::HARD : durability_choice_t::SOFT,
                        ql::profile_flag_t::DONT_PROFILE, ql::configured_limits_t());
    write_response_t response;
    write_token_t token;
    store_.take_write_token(&token);
    // An empty metainfo map leaves the metainfo as it is.
    store_.write(region_map_t<binary_blob_t>(), write, &response, durability, state_timestamp_t{++timestamp_},
                 order_token_t(), &token, &never_);
  }

  const doc_data_t *data_;
  dummy_cache_balancer_t balancer_;
  cond_t never_;
  store_t store_;
  write_durability_t durability_;
  int indexes_;
  uint64_t timestamp_ = 0;
  std::optional<uint64_t> last_insert_;
};

}  // namespace

std::vector<doc_result_t> run_store_workloads(const doc_config_t &config, const doc_data_t &data, uint64_t cache_size,
                                              const std::string &dir) {
  std::vector<doc_result_t> results;
  run_over_new_store(dir + "/store.data", [&](bench_store_t *store) {
    store_doc_engine_t engine(store, cache_size, dir, &data, config.hard, config.indexes, data.index_fields());
    results = run_doc_workloads(config, data, &engine);
    return result_t();
  });
  return results;
}

}  // namespace storage_bench
