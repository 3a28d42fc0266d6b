#pragma once
// The cluster model that releases 1.14 and 1.15 kept in the cluster and authentication blobs of their metadata file:
// tables (namespaces), servers (machines), datacenters and databases, each a map from id to a record or the mark of
// a deleted one, and every setting a vector clock: values tagged with the version stamps they were written under.
// Read only, at versions 2 and 3, which share one layout.

#include <stdint.h>

#include <map>
#include <set>
#include <string>

#include "base/archive/archive.hpp"
#include "base/archive/in_turn.hpp"
#include "base/archive/stl_types.hpp"
#include "base/containers/name_string.hpp"
#include "core/uuid.hpp"
#include "persist/migrate/auth_key.hpp"
#include "persist/migrate/region_map_fragments.hpp"
#include "region/hash_region.hpp"
#include "region/region_map.hpp"
#include "rpc/connectivity/server_id.hpp"
#include "rpc/semilattice/joins/deletable.hpp"

namespace metadata_v1_14 {

template <cluster_version_t W>
concept readable_version = W == cluster_version_t::v1_14 || W == cluster_version_t::v1_15;

// The counters of the servers that wrote a value, by server uuid; ordered entry by entry, a prefix first.
typedef std::map<uuid_u, int32_t> vclock_stamp_t;

// The values of a setting by the stamps they were written under; usually one.
template <class T>
class vclock_t {
 public:
  std::map<vclock_stamp_t, T> values;
  bool operator==(const vclock_t &other) const = default;
};

// A region map stored as its fragments (a count, then per fragment a region and a value), which must tile one
// region.
template <class V>
class fragment_region_map_t {
 public:
  region_map_t<V> map;
  bool operator==(const fragment_region_map_t &other) const = default;
};

enum class shard_role_t { ROLE_PRIMARY = 0, ROLE_SECONDARY = 1, ROLE_NONE = 2 };

ARCHIVE_RANGED_ENUM(shard_role_t, uint8_t, shard_role_t::ROLE_PRIMARY, shard_role_t::ROLE_NONE)

class ack_setting_t {
 public:
  int32_t ack_count = 0;
  bool hard_durability = false;
  bool operator==(const ack_setting_t &other) const = default;
};

class machine_semilattice_metadata_t {
 public:
  vclock_t<uuid_u> datacenter;
  vclock_t<name_string_t> name;
  bool operator==(const machine_semilattice_metadata_t &other) const = default;
};

class datacenter_semilattice_metadata_t {
 public:
  vclock_t<name_string_t> name;
  bool operator==(const datacenter_semilattice_metadata_t &other) const = default;
};

class database_semilattice_metadata_t {
 public:
  vclock_t<name_string_t> name;
  bool operator==(const database_semilattice_metadata_t &other) const = default;
};

class namespace_semilattice_metadata_t {
 public:
  vclock_t<std::map<server_id_t, std::map<region_t, shard_role_t>>> shard_roles;
  vclock_t<uuid_u> selected_uuid;
  vclock_t<std::map<uuid_u, int32_t>> counts_by_uuid;
  // By datacenter uuid; the nil uuid holds the table-wide setting.
  vclock_t<std::map<uuid_u, ack_setting_t>> ack_settings;
  vclock_t<std::set<region_t>> region_set;
  vclock_t<name_string_t> name;
  vclock_t<fragment_region_map_t<server_id_t>> server_by_region;
  vclock_t<fragment_region_map_t<std::set<server_id_t>>> servers_by_region;
  vclock_t<std::string> primary_key;
  vclock_t<uuid_u> database;
  bool operator==(const namespace_semilattice_metadata_t &other) const = default;
};

class cluster_semilattice_metadata_t {
 public:
  std::map<uuid_u, deletable_t<namespace_semilattice_metadata_t>> namespaces;
  std::map<server_id_t, deletable_t<machine_semilattice_metadata_t>> machines;
  std::map<uuid_u, deletable_t<datacenter_semilattice_metadata_t>> datacenters;
  std::map<uuid_u, deletable_t<database_semilattice_metadata_t>> databases;
  bool operator==(const cluster_semilattice_metadata_t &other) const = default;
};

class auth_semilattice_metadata_t {
 public:
  vclock_t<auth_key_t> auth_key;
  bool operator==(const auth_semilattice_metadata_t &other) const = default;
};

template <cluster_version_t W, class T>
requires readable_version<W> archive_result_t deserialize(read_stream_t *s, vclock_t<T> *x) {
  return deserialize<W>(s, &x->values);
}

template <cluster_version_t W, class V>
requires readable_version<W> archive_result_t deserialize(read_stream_t *s, fragment_region_map_t<V> *x) {
  return deserialize_region_map_fragments<W>(s, &x->map);
}

#define METADATA_V1_14_READER(type, ...)                                                  \
  template <cluster_version_t W>                                                          \
  requires readable_version<W> archive_result_t deserialize(read_stream_t *s, type *x) { \
    return deserialize_in_turn<W>(s, __VA_ARGS__);                                        \
  }

METADATA_V1_14_READER(ack_setting_t, &x->ack_count, &x->hard_durability)
METADATA_V1_14_READER(machine_semilattice_metadata_t, &x->datacenter, &x->name)
METADATA_V1_14_READER(datacenter_semilattice_metadata_t, &x->name)
METADATA_V1_14_READER(database_semilattice_metadata_t, &x->name)
METADATA_V1_14_READER(namespace_semilattice_metadata_t, &x->shard_roles, &x->selected_uuid, &x->counts_by_uuid,
                      &x->ack_settings, &x->region_set, &x->name, &x->server_by_region, &x->servers_by_region,
                      &x->primary_key, &x->database)
METADATA_V1_14_READER(cluster_semilattice_metadata_t, &x->namespaces, &x->machines, &x->datacenters, &x->databases)
METADATA_V1_14_READER(auth_semilattice_metadata_t, &x->auth_key)

#undef METADATA_V1_14_READER

// The readers of the two blobs' roots at version 2 or 3; any other version is a broken contract.
archive_result_t deserialize_v1_14_cluster_metadata(read_stream_t *s, cluster_version_t version,
                                                    cluster_semilattice_metadata_t *out);
archive_result_t deserialize_v1_14_auth_metadata(read_stream_t *s, cluster_version_t version,
                                                 auth_semilattice_metadata_t *out);

}  // namespace metadata_v1_14
