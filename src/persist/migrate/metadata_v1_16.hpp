#pragma once
// The cluster model that releases 1.16 and 2.0 kept in one blob of their metadata file (the servers, the databases
// and the tables with their replication settings), and the authentication record that those releases kept in a
// file of its own and later releases under "auth_semilattice". Every record has one reader per version from 4 to 8,
// all of them reading the same bytes: its fields in declaration order, nothing between them. Only the
// authentication record is also written.

#include <stdint.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/archive/archive.hpp"
#include "base/archive/in_turn.hpp"
#include "base/archive/stl_types.hpp"
#include "base/containers/name_string.hpp"
#include "btree/nodes/key_range.hpp"
#include "btree/nodes/keys.hpp"
#include "core/cache_types.hpp"
#include "core/uuid.hpp"
#include "persist/migrate/auth_key.hpp"
#include "rpc/connectivity/server_id.hpp"
#include "rpc/semilattice/joins/deletable.hpp"
#include "rpc/semilattice/joins/versioned.hpp"

namespace metadata_v1_16 {

// The versions whose bytes hold this model.
template <cluster_version_t W>
concept readable_version = W >= cluster_version_t::v1_16 && W <= cluster_version_t::v2_3;

class write_ack_config_t {
 public:
  enum class mode_t { single = 0, majority = 1, custom = 2 };
  class req_t {
   public:
    std::set<server_id_t> replicas;
    mode_t mode = mode_t::single;
    bool operator==(const req_t &other) const = default;
  };
  // Set by whoever builds a record; a reader overwrites it.
  mode_t mode = mode_t::single;
  std::vector<req_t> requirements;
  bool operator==(const write_ack_config_t &other) const = default;
};

ARCHIVE_RANGED_ENUM(write_ack_config_t::mode_t, uint8_t, write_ack_config_t::mode_t::single,
                    write_ack_config_t::mode_t::custom)

class table_config_t {
 public:
  class shard_t {
   public:
    std::set<server_id_t> replicas;
    server_id_t primary_replica;
    bool operator==(const shard_t &other) const = default;
  };
  std::vector<shard_t> shards;
  write_ack_config_t write_ack_config;
  // Set by whoever builds a record; a reader overwrites it.
  write_durability_t durability = write_durability_t::hard;
  bool operator==(const table_config_t &other) const = default;
};

class table_shard_scheme_t {
 public:
  // n split points make n + 1 shards.
  std::vector<store_key_t> split_points;
  size_t num_shards() const { return split_points.size() + 1; }
  // Shard i: from split point i - 1 (the empty key for the first) up to split point i, which it does not hold
  // (unbounded for the last). i must be below num_shards(); the split points are not checked for their order.
  key_range_t get_shard_range(size_t i) const;
  bool operator==(const table_shard_scheme_t &other) const = default;
};

class table_replication_info_t {
 public:
  table_config_t config;
  table_shard_scheme_t shard_scheme;
  bool operator==(const table_replication_info_t &other) const = default;
};

class namespace_semilattice_metadata_t {
 public:
  versioned_t<name_string_t> name;
  versioned_t<uuid_u> database;
  versioned_t<std::string> primary_key;
  versioned_t<table_replication_info_t> replication_info;
  bool operator==(const namespace_semilattice_metadata_t &other) const = default;
};

class server_semilattice_metadata_t {
 public:
  versioned_t<name_string_t> name;
  versioned_t<std::set<name_string_t>> tags;
  versioned_t<std::optional<uint64_t>> cache_size_bytes;
  bool operator==(const server_semilattice_metadata_t &other) const = default;
};

class database_semilattice_metadata_t {
 public:
  versioned_t<name_string_t> name;
  bool operator==(const database_semilattice_metadata_t &other) const = default;
};

class namespaces_semilattice_metadata_t {
 public:
  std::map<uuid_u, deletable_t<namespace_semilattice_metadata_t>> namespaces;
  bool operator==(const namespaces_semilattice_metadata_t &other) const = default;
};

class servers_semilattice_metadata_t {
 public:
  std::map<server_id_t, deletable_t<server_semilattice_metadata_t>> servers;
  bool operator==(const servers_semilattice_metadata_t &other) const = default;
};

class databases_semilattice_metadata_t {
 public:
  std::map<uuid_u, deletable_t<database_semilattice_metadata_t>> databases;
  bool operator==(const databases_semilattice_metadata_t &other) const = default;
};

// The root of the cluster blob: the tables, then the servers, then the databases.
class cluster_semilattice_metadata_t {
 public:
  namespaces_semilattice_metadata_t namespaces;
  servers_semilattice_metadata_t servers;
  databases_semilattice_metadata_t databases;
  bool operator==(const cluster_semilattice_metadata_t &other) const = default;
};

// The root of the authentication blob: the key string, its timestamp and its tiebreaker.
class auth_semilattice_metadata_t {
 public:
  versioned_t<metadata_v1_14::auth_key_t> auth_key;
  bool operator==(const auth_semilattice_metadata_t &other) const = default;
};

// Every record reads as its fields in turn.
#define METADATA_V1_16_READER(type, ...)                                               \
  template <cluster_version_t W>                                                       \
  requires readable_version<W> archive_result_t deserialize(read_stream_t *s, type *x) { \
    return deserialize_in_turn<W>(s, __VA_ARGS__);                                     \
  }

METADATA_V1_16_READER(write_ack_config_t::req_t, &x->replicas, &x->mode)
METADATA_V1_16_READER(write_ack_config_t, &x->mode, &x->requirements)
METADATA_V1_16_READER(table_config_t::shard_t, &x->replicas, &x->primary_replica)
METADATA_V1_16_READER(table_config_t, &x->shards, &x->write_ack_config, &x->durability)
METADATA_V1_16_READER(table_shard_scheme_t, &x->split_points)
METADATA_V1_16_READER(table_replication_info_t, &x->config, &x->shard_scheme)
METADATA_V1_16_READER(namespace_semilattice_metadata_t, &x->name, &x->database, &x->primary_key,
                      &x->replication_info)
METADATA_V1_16_READER(server_semilattice_metadata_t, &x->name, &x->tags, &x->cache_size_bytes)
METADATA_V1_16_READER(database_semilattice_metadata_t, &x->name)
METADATA_V1_16_READER(namespaces_semilattice_metadata_t, &x->namespaces)
METADATA_V1_16_READER(servers_semilattice_metadata_t, &x->servers)
METADATA_V1_16_READER(databases_semilattice_metadata_t, &x->databases)
METADATA_V1_16_READER(cluster_semilattice_metadata_t, &x->namespaces, &x->servers, &x->databases)
METADATA_V1_16_READER(auth_semilattice_metadata_t, &x->auth_key)

#undef METADATA_V1_16_READER

template <cluster_version_t W>
void serialize(write_message_t *wm, const auth_semilattice_metadata_t &x) {
  static_assert(W == cluster_version_t::CLUSTER, "values are written in the current version only");
  serialize<W>(wm, x.auth_key);
}

// The readers of the two roots at a version chosen at run time; a version outside 4 to 8 is a broken contract.
archive_result_t deserialize_v1_16_cluster_metadata(cluster_version_t version, read_stream_t *s,
                                                    cluster_semilattice_metadata_t *out);
archive_result_t deserialize_v1_16_auth_metadata(cluster_version_t version, read_stream_t *s,
                                                 auth_semilattice_metadata_t *out);

}  // namespace metadata_v1_16
