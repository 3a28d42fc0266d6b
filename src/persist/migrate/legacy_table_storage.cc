// Opening the data files of legacy tables, and the rewrite of their stores' metainfo from version ranges to
// versions.

#include "persist/migrate/legacy_table_storage.hpp"

#include <string.h>

#include <algorithm>

#include "base/serializer_file_path.hpp"
#include "contract/cpu_sharding.hpp"
#include "core/concurrency/pmap.hpp"
#include "replication/version_blob.hpp"
#include "serializer/file_opener.hpp"
#include "serializer/log/log_serializer.hpp"
#include "serializer/merger.hpp"
#include "serializer/translator.hpp"
#include "store/btree_store.hpp"

namespace {

// The merger's index writes run one at a time, as at every other opening of a data file.
constexpr int LEGACY_TABLE_MAX_ACTIVE_INDEX_WRITES = 1;
// Shared by every store open in one pass.
constexpr int64_t LEGACY_STORAGE_TOTAL_BUDGET = int64_t(1) << 30;
// The floor for one store. An even split of the 1 GiB total stays at or above 8 MiB for up to 128
// stores; beyond that the floor wins and the sum of the budgets exceeds the total.
constexpr int64_t LEGACY_STORE_MIN_BUDGET = int64_t(8) << 20;

// A stored version range: the earliest version's branch and timestamp, then the latest's, little-endian.
struct __attribute__((packed)) legacy_version_range_bytes_t {
  uint8_t earliest_branch[16];
  uint64_t earliest_timestamp;
  uint8_t latest_branch[16];
  uint64_t latest_timestamp;
};
// The stored form is 16 + 8 + 16 + 8 bytes. Without packing the layout would be left to the
// compiler, and this struct is read directly out of a metainfo value.
static_assert(sizeof(legacy_version_range_bytes_t) == 48);

// Taking the array by reference keeps its length in the type, so sizeof(branch) is 16 here and not
// the size of a pointer.
version_t version_of(const uint8_t (&branch)[16], uint64_t timestamp) {
  branch_id_t id;
  memcpy(id.data(), branch, sizeof(branch));
  return version_t(id, state_timestamp_t{timestamp});
}

// The store works on a proxy owned by files, so files must outlive it. Both callers hold the store
// inside a per-shard call and files outside of it.
std::unique_ptr<store_t> open_shard_store(const legacy_storage_context_t &context, legacy_table_files_t *files,
                                          const uuid_u &table_id, int shard, update_sindexes_t upkeep) {
  return std::make_unique<store_t>(get_cpu_shard_region(shard), files->proxy(shard), context.balancer,
                                   "table_migration", false, files->perfmon(), nullptr, context.io_backender,
                                   context.base_path, table_id, upkeep);
}

// Takes a token of its own on each call, so the version can be asked for again after a rewrite.
cluster_version_t stored_metainfo_version(store_t *store, const signal_t *interruptor) {
  read_token_t token;
  store->take_read_token(&token);
  return store->metainfo_version(&token, interruptor);
}

// The pairs on a branch of a store that already holds single versions.
void collect_current_versions(store_t *store, const region_t &region, const signal_t *interruptor,
                              collected_versions_t *collected) {
  // Nothing is rewritten on this path, so a read token is enough. Nil branches are left out just
  // as migrate_version_range_blob leaves them out, which keeps the result of a retry in line with
  // a first run.
  read_token_t token;
  store->take_read_token(&token);
  const region_map_t<binary_blob_t> metainfo = store->read_metainfo(order_token_t(), &token, region, interruptor);
  metainfo.visit([&](const region_t &r, const binary_blob_t &blob) {
    version_t v;
    guarantee(blob_to_version(blob, &v), "a store of the current form holds a value that is not a version");
    if (!v.branch.is_nil())
      collected->emplace_back(r, v);
  });
}

void scan_table_storage(const legacy_storage_context_t &context, const uuid_u &table_id) {
  legacy_table_files_t files(context.io_backender, context.base_path, table_id);
  pmap(CPU_SHARD_COUNT, [&](int64_t shard) {
    const std::unique_ptr<store_t> store =
        open_shard_store(context, &files, table_id, static_cast<int>(shard), update_sindexes_t::LEAVE_ALONE);
    // The list itself is dropped; the call is made so that the index definitions are read.
    store->sindex_list(context.interruptor);
  });
}

// Runs for all shards of a table at once. They share *collected, so pairs of different shards may
// be interleaved, while *sindexes is assigned by shard 0 alone.
void migrate_table_shard(const legacy_storage_context_t &context, legacy_table_files_t *files, const uuid_u &table_id,
                         int shard, legacy_sindex_map_t *sindexes, collected_versions_t *collected) {
  const std::unique_ptr<store_t> store = open_shard_store(context, files, table_id, shard, update_sindexes_t::UPDATE);
  if (shard == 0)
    *sindexes = store->sindex_list(context.interruptor);
  // The version is read per store because an interrupted attempt can leave some shards rewritten
  // and others not; each shard then takes the branch that fits its own state.
  const cluster_version_t version = stored_metainfo_version(store.get(), context.interruptor);
  if (version == cluster_version_t::v2_0) {
    // The token lives only in this block, so it is gone before the final check takes a read token.
    write_token_t token;
    store->take_write_token(&token);
    store->migrate_metainfo(
        order_token_t(), &token, cluster_version_t::v2_0, cluster_version_t::v2_1,
        [&](const region_t &region, const binary_blob_t &blob) {
          // Called with a region and its old value; the returned blob is the new value, and the
          // pair is collected on the way.
          return migrate_version_range_blob(region, blob, collected);
        },
        context.interruptor);
  } else if (version == cluster_version_t::v2_1) {
    collect_current_versions(store.get(), get_cpu_shard_region(shard), context.interruptor, collected);
  }
  // Confirms the rewrite, and also stops on a store at any version other than the two above, which
  // would reach this point untouched.
  guarantee(stored_metainfo_version(store.get(), context.interruptor) == cluster_version_t::v2_1);
}

}  // namespace

// Built from the bottom up, since each layer takes a raw pointer to the one below: the log
// serializer to the opener, the multiplexer to the merger.
legacy_table_files_t::legacy_table_files_t(disk_io_service_t *io_backender, const base_path_t &base_path,
                                           const uuid_u &table_id) {
  const serializer_file_path_t path(base_path, uuid_to_str(table_id));
  opener_ = std::make_unique<filepath_file_opener_t>(path.permanent_path(), io_backender);
  merger_ = std::make_unique<merger_serializer_t>(
      std::make_unique<log_serializer_t>(log_serializer_dynamic_config_t(), opener_.get(), &perfmon_),
      LEGACY_TABLE_MAX_ACTIVE_INDEX_WRITES);
  multiplexer_ = std::make_unique<serializer_multiplexer_t>(std::vector<serializer_t *>{merger_.get()});
}

// Torn down from the top, so no layer is left pointing at one that is gone. perfmon_ is declared
// first and therefore outlives all three.
legacy_table_files_t::~legacy_table_files_t() {
  multiplexer_.reset();
  merger_.reset();
  opener_.reset();
}

// The index is used as given, so shard must be that of an existing proxy, 0 to 7.
serializer_t *legacy_table_files_t::proxy(int shard) const { return multiplexer_->proxies[shard]; }

int64_t legacy_store_cache_budget(size_t store_count) {
  // A count of 0 is treated as 1 to avoid dividing by zero. With 16 stores the share is 64 MiB;
  // with 200 it is about 5 MiB and is raised to 8 MiB below.
  const int64_t share = LEGACY_STORAGE_TOTAL_BUDGET / static_cast<int64_t>(std::max<size_t>(store_count, 1));
  return std::max(share, LEGACY_STORE_MIN_BUDGET);
}

void scan_all_table_storage(const legacy_storage_context_t &context,
                            const metadata_v1_16::namespaces_semilattice_metadata_t &tables) {
  // The map is flattened into a vector so that pmap can reach an entry by its index. Deleted
  // tables keep their slot and are skipped in the call.
  const std::vector<std::pair<uuid_u, bool>> entries = [&] {
    std::vector<std::pair<uuid_u, bool>> out;
    for (const auto &[id, table] : tables.namespaces) out.emplace_back(id, !table.is_deleted());
    return out;
  }();
  pmap(static_cast<int64_t>(entries.size()), [&](int64_t i) {
    if (entries[i].second)
      scan_table_storage(context, entries[i].first);
  });
}

void migrate_table_storage(const legacy_storage_context_t &context, const uuid_u &table_id,
                           legacy_sindex_map_t *sindexes, collected_versions_t *collected) {
  legacy_table_files_t files(context.io_backender, context.base_path, table_id);
  // Every store is closed inside its own call, before files is destroyed at the end of this
  // function.
  pmap(CPU_SHARD_COUNT, [&](int64_t shard) {
    migrate_table_shard(context, &files, table_id, static_cast<int>(shard), sindexes, collected);
  });
}

binary_blob_t migrate_version_range_blob(const region_t &region, const binary_blob_t &blob,
                                         collected_versions_t *collected) {
  const legacy_version_range_bytes_t range = binary_blob_t::get_data_as<legacy_version_range_bytes_t>(blob);
  version_t v = version_of(range.earliest_branch, range.earliest_timestamp);
  // Branch and timestamp must both agree. A range from (A, 5) to (A, 5) becomes (A, 5), while (A,
  // 5) to (A, 9) becomes a new uuid at timestamp 0.
  if (!(v == version_of(range.latest_branch, range.latest_timestamp))) {
    // Data somewhere between two versions has no version of its own: it starts a branch of its own.
    v = version_t(generate_uuid(), state_timestamp_t::zero());
  }
  // A coherent range on the nil branch is still converted and returned, but not collected, as it
  // names no branch.
  if (!v.branch.is_nil())
    collected->emplace_back(region, v);
  return version_to_blob(v);
}
