#pragma once
// The data files of tables written by releases 1.14 to 2.0: each holds eight shard stores whose metainfo maps
// regions to version ranges (48 bytes). Opening them all once before any new metadata is written proves that every
// store and index definition reads; the migration step then rewrites each store's metainfo to single versions (24
// bytes), hands back shard 0's secondary indexes and collects every (region, version) pair that names a branch.

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/base_path.hpp"
#include "base/containers/binary_blob.hpp"
#include "perfmon/core.hpp"
#include "persist/migrate/metadata_v1_16.hpp"
#include "query/sindex_definition.hpp"
#include "region/hash_region.hpp"
#include "replication/version.hpp"

class cache_balancer_t;
class disk_io_service_t;
class filepath_file_opener_t;
class merger_serializer_t;
class serializer_multiplexer_t;
class serializer_t;
class signal_t;

// The (region, version) pairs of a table's stores, in the order the stores' rewrites visit them.
typedef std::vector<std::pair<region_t, version_t>> collected_versions_t;
// A table's secondary indexes as its shard 0 lists them.
typedef std::map<std::string, std::pair<sindex_definition_t, sindex_status_t>> legacy_sindex_map_t;

// The block store of a table's data file (named by the table's uuid in the data directory) under its merger, cut
// into the eight proxies of the CPU shards. Torn down in reverse order.
class legacy_table_files_t {
 public:
  legacy_table_files_t(disk_io_service_t *io_backender, const base_path_t &base_path, const uuid_u &table_id);
  ~legacy_table_files_t();
  legacy_table_files_t(const legacy_table_files_t &) = delete;
  legacy_table_files_t &operator=(const legacy_table_files_t &) = delete;

  serializer_t *proxy(int shard) const;
  perfmon_collection_t *perfmon() { return &perfmon_; }

 private:
  perfmon_collection_t perfmon_;
  std::unique_ptr<filepath_file_opener_t> opener_;
  std::unique_ptr<merger_serializer_t> merger_;
  std::unique_ptr<serializer_multiplexer_t> multiplexer_;
};

// What every store opened by one pass of the migration needs.
struct legacy_storage_context_t {
  disk_io_service_t *io_backender;
  base_path_t base_path;
  cache_balancer_t *balancer;
  const signal_t *interruptor;
};

// The budget of each store's cache while `store_count` stores are open at once: one bounded budget shared by them
// all, though never less than a cache can work with.
int64_t legacy_store_cache_budget(size_t store_count);

// The storage scan: every live table's eight stores are opened with index upkeep left alone and their indexes
// listed, all tables at once; nothing is written. A deleted table's file is not touched.
void scan_all_table_storage(const legacy_storage_context_t &context,
                            const metadata_v1_16::namespaces_semilattice_metadata_t &tables);

// The migration step of one live table: its eight stores, opened with index upkeep on, all at once. Shard 0's
// indexes replace *sindexes. A store at version 5 has its metainfo rewritten to version 6; one found at version 6
// (rewritten by an attempt that stopped before the metadata committed) is left as it is. The branch-naming pairs of
// both kinds are appended to *collected, so that a retry collects what the first attempt did.
void migrate_table_storage(const legacy_storage_context_t &context, const uuid_u &table_id,
                           legacy_sindex_map_t *sindexes, collected_versions_t *collected);

// One 48-byte version range as a single version: the earliest one when the range is coherent, else a fresh branch
// at timestamp 0. A version on a branch is appended to *collected with its region.
binary_blob_t migrate_version_range_blob(const region_t &region, const binary_blob_t &blob,
                                         collected_versions_t *collected);
