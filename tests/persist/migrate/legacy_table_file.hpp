#pragma once
// Test fixture: a table's data file as releases 1.14 to 2.0 left it, named by the table's uuid: eight shard stores
// (one per CPU shard) holding rows {"id": text, "v": number} and secondary indexes, each store's metainfo a map from
// regions to version ranges of 48 bytes under the version-5 superblock magic "supe".

#include <string>
#include <utility>
#include <vector>

#include "core/uuid.hpp"
#include "query/sindex_definition.hpp"
#include "region/hash_region.hpp"
#include "serializer/serializer_test_util.hpp"

namespace legacy_fixture {

// One store's metainfo: the regions, which must tile the shard's region, and the bytes stored for each.
typedef std::vector<std::pair<region_t, std::string>> store_metainfo_t;

struct legacy_table_file_t {
  uuid_u table_id;
  // By CPU shard; a missing or empty entry is the shard's whole region at `everywhere`.
  std::vector<store_metainfo_t> metainfo;
  std::string everywhere;
  std::vector<std::pair<std::string, double>> rows;
  std::vector<std::pair<std::string, sindex_definition_t>> indexes;
};

// An index on the row's "v" field.
sindex_definition_t field_index(const std::string &field);

// Writes the file in the disk environment's directory.
void write_legacy_table_file(serializer_test::disk_env_t *disk, const legacy_table_file_t &table);

// What every shard store of the table's file holds now: the version its metainfo is written in and its pairs.
std::vector<std::pair<cluster_version_t, store_metainfo_t>> read_table_metainfo(serializer_test::disk_env_t *disk,
                                                                                const uuid_u &table_id);

}  // namespace legacy_fixture
