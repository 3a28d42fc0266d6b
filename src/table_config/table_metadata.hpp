#pragma once
// The configuration of a table as the cluster keeps it: its name, database and primary key, its shards with their
// replicas, its secondary indexes and its write-acknowledgement and durability settings; the split points that cut
// the primary-key space into the shards; the names of the servers it names; and the edits that reach the table's
// Raft leader. Written in the current cluster version and read in versions 6, 7 and 8 (the shard scheme also in 4
// and 5), whose layouts are the same; the edits travel between servers of the current version only.

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "base/archive/archive.hpp"
#include "base/containers/name_string.hpp"
#include "btree/nodes/key_range.hpp"
#include "btree/nodes/keys.hpp"
#include "core/cache_types.hpp"
#include "core/uuid.hpp"
#include "query/sindex_definition.hpp"
#include "rpc/connectivity/server_id.hpp"
#include "servers/config.hpp"

template <cluster_version_t W>
concept table_config_readable_version =
    W == cluster_version_t::v2_1 || W == cluster_version_t::v2_2 || W == cluster_version_t::v2_3;

template <cluster_version_t W>
concept shard_scheme_readable_version =
    W == cluster_version_t::v1_16 || W == cluster_version_t::v2_0 || table_config_readable_version<W>;

// What every server keeps of every table, also of the tables it does not host.
class table_basic_config_t {
 public:
  name_string_t name;
  uuid_u database;
  std::string primary_key;

  bool operator==(const table_basic_config_t &other) const = default;
};

// How many replicas' acknowledgements complete a write. One byte.
enum class write_acks_t : uint8_t { SINGLE = 0, MAJORITY = 1 };

ARCHIVE_RANGED_ENUM(write_acks_t, uint8_t, write_acks_t::SINGLE, write_acks_t::MAJORITY)

class table_config_t {
 public:
  // One shard's replicas.
  class shard_t {
   public:
    // The replicas less the non-voting ones.
    std::set<server_id_t> voting_replicas() const;

    bool operator==(const shard_t &other) const = default;

    // Every server that holds a replica of the shard.
    std::set<server_id_t> all_replicas;
    // The replicas that hold data but do not vote; a subset of all_replicas.
    std::set<server_id_t> nonvoting_replicas;
    // A voting replica, or the nil id while the shard has none.
    server_id_t primary_replica;
  };

  bool operator==(const table_config_t &other) const = default;

  table_basic_config_t basic;
  // One per shard of the shard scheme, in key order.
  std::vector<shard_t> shards;
  // By index name, in unsigned byte order.
  std::map<std::string, sindex_definition_t> sindexes;
  // Whoever builds a configuration sets both; the values here only keep a default-constructed record defined.
  write_acks_t write_acks = write_acks_t::SINGLE;
  write_durability_t durability = write_durability_t::hard;
};

// How the primary-key space is cut into shards.
class table_shard_scheme_t {
 public:
  // One more than the split points.
  size_t num_shards() const { return split_points.size() + 1; }
  // From split point i - 1 (the empty key for the first shard), closed, to split point i, open (unbounded for the
  // last shard). i must be below num_shards().
  key_range_t get_shard_range(size_t i) const;

  bool operator==(const table_shard_scheme_t &other) const = default;

  // Strictly ascending.
  std::vector<store_key_t> split_points;
};

// What a table's Raft state holds as its configuration. config.shards has one entry for each shard of shard_scheme.
class table_config_and_shards_t {
 public:
  bool operator==(const table_config_and_shards_t &other) const = default;

  table_config_t config;
  table_shard_scheme_t shard_scheme;
  // The names of the servers that the configuration names, also of those no longer connected.
  server_name_map_t server_names;
};

// An edit of a table's configuration, sent to the table's Raft leader.
class table_config_and_shards_change_t {
 public:
  // Replaces the whole configuration.
  class set_table_config_and_shards_t {
   public:
    bool operator==(const set_table_config_and_shards_t &other) const = default;
    table_config_and_shards_t new_config_and_shards;
  };
  class sindex_create_t {
   public:
    bool operator==(const sindex_create_t &other) const = default;
    std::string name;
    sindex_definition_t definition;
  };
  class sindex_drop_t {
   public:
    bool operator==(const sindex_drop_t &other) const = default;
    std::string name;
  };
  class sindex_rename_t {
   public:
    bool operator==(const sindex_rename_t &other) const = default;
    std::string name;
    std::string new_name;
    // Replace an index that already has the new name.
    bool overwrite = false;
  };

  bool operator==(const table_config_and_shards_change_t &other) const = default;

  std::variant<set_table_config_and_shards_t, sindex_create_t, sindex_drop_t, sindex_rename_t> change;
};

// Each record's layout (a count is a varint that must fit in 32 bits; a set of server ids a count and each id's 16
// bytes in order):
// - table_basic_config_t: the name, the database id (16 bytes), the primary key.
// - shard_t: all_replicas, nonvoting_replicas, primary_replica (16 bytes).
// - table_config_t: the fields of basic, the shards (a count, then each shard), the indexes (a count, then each name
//   and definition in name order), write_acks (one byte, 0 or 1), durability (one byte, 1 or 2).
// - table_shard_scheme_t: a count, then each split point as a length byte and the key's bytes. Split points that do
//   not ascend strictly are RANGE_ERROR.
// - table_config_and_shards_t: config, shard_scheme, server_names.
// - table_config_and_shards_change_t: a tag byte (1 to 4, the alternative's position counted from 1; any other is
//   RANGE_ERROR), then the alternative's fields in their order. A new configuration whose shard count differs from
//   its shard scheme's, or that does not name one of its replicas in its server names, is RANGE_ERROR.
// Reading stops at the first field that fails, with that field's result; what was read so far stays in the target.

// A record's writer, for the current version, and its readers, for the versions that `readable` admits.
#define TABLE_METADATA_ARCHIVE(type, readable)                                                  \
  template <cluster_version_t W>                                                                \
  requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const type &x); \
  template <cluster_version_t W>                                                                \
  requires(readable) archive_result_t deserialize(read_stream_t *s, type *x);

TABLE_METADATA_ARCHIVE(table_basic_config_t, table_config_readable_version<W>)
TABLE_METADATA_ARCHIVE(table_config_t::shard_t, table_config_readable_version<W>)
TABLE_METADATA_ARCHIVE(table_config_t, table_config_readable_version<W>)
TABLE_METADATA_ARCHIVE(table_shard_scheme_t, shard_scheme_readable_version<W>)
TABLE_METADATA_ARCHIVE(table_config_and_shards_t, table_config_readable_version<W>)
TABLE_METADATA_ARCHIVE(table_config_and_shards_change_t::set_table_config_and_shards_t, W == cluster_version_t::CLUSTER)
TABLE_METADATA_ARCHIVE(table_config_and_shards_change_t::sindex_create_t, W == cluster_version_t::CLUSTER)
TABLE_METADATA_ARCHIVE(table_config_and_shards_change_t::sindex_drop_t, W == cluster_version_t::CLUSTER)
TABLE_METADATA_ARCHIVE(table_config_and_shards_change_t::sindex_rename_t, W == cluster_version_t::CLUSTER)
TABLE_METADATA_ARCHIVE(table_config_and_shards_change_t, W == cluster_version_t::CLUSTER)

#undef TABLE_METADATA_ARCHIVE
