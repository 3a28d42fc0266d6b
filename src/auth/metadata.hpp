#pragma once
// The records that every server of a cluster shares and keeps in its metadata file: the user databases, the users
// and the heartbeat time-out. Each is a join-semilattice: two copies joined in either order give the same value, so
// the servers agree once they have seen the same changes. Also their archive forms and the lookup of a database by
// name.

#include <stdint.h>

#include <map>
#include <optional>

#include "auth/admin_op_exc.hpp"
#include "auth/user.hpp"
#include "auth/username.hpp"
#include "base/archive/archive.hpp"
#include "base/archive/stl_types.hpp"
#include "base/containers/name_string.hpp"
#include "core/uuid.hpp"
#include "rpc/semilattice/joins/deletable.hpp"
#include "rpc/semilattice/joins/map.hpp"
#include "rpc/semilattice/joins/versioned.hpp"

// Whether the cluster and heartbeat records stored by a version can be read: those of versions 6, 7 and 8 can, and
// they share one layout.
constexpr bool cluster_metadata_readable_version(cluster_version_t version) {
  return version >= cluster_version_t::v2_1 && version <= cluster_version_t::CLUSTER;
}

class database_semilattice_metadata_t {
 public:
  versioned_t<name_string_t> name;

  bool operator==(const database_semilattice_metadata_t &other) const = default;
};

// The user databases by id. A dropped database stays in the map, deleted, so that no join brings it back.
class databases_semilattice_metadata_t {
 public:
  std::map<uuid_u, deletable_t<database_semilattice_metadata_t>> databases;

  bool operator==(const databases_semilattice_metadata_t &other) const = default;
};

class cluster_semilattice_metadata_t {
 public:
  databases_semilattice_metadata_t databases;

  bool operator==(const cluster_semilattice_metadata_t &other) const = default;
};

// The users by name; an empty record is a user that was deleted.
class auth_semilattice_metadata_t {
 public:
  std::map<auth::username_t, versioned_t<std::optional<auth::user_t>>> users;

  bool operator==(const auth_semilattice_metadata_t &other) const = default;
};

constexpr uint64_t default_heartbeat_timeout_ms = 10000;

class heartbeat_semilattice_metadata_t {
 public:
  // The default time-out, never set: the smallest timestamp and the nil tiebreaker, so that any set value wins.
  heartbeat_semilattice_metadata_t()
      : heartbeat_timeout_ms(versioned_t<uint64_t>::make_with_manual_timestamp(
            versioned_t<uint64_t>::never_set, nil_uuid(), default_heartbeat_timeout_ms)) {}

  versioned_t<uint64_t> heartbeat_timeout_ms;

  bool operator==(const heartbeat_semilattice_metadata_t &other) const = default;
};

// Joins: b is joined into a, and a is changed. A database's name and the heartbeat time-out keep the later version;
// a database deleted on either side ends up deleted; a user's whole record (or its absence) keeps the later version.
void semilattice_join(database_semilattice_metadata_t *a, const database_semilattice_metadata_t &b);
void semilattice_join(databases_semilattice_metadata_t *a, const databases_semilattice_metadata_t &b);
void semilattice_join_databases(cluster_semilattice_metadata_t *a, const cluster_semilattice_metadata_t &b);
void semilattice_join_auth(auth_semilattice_metadata_t *a, const auth_semilattice_metadata_t &b);
void semilattice_join_heartbeat(heartbeat_semilattice_metadata_t *a, const heartbeat_semilattice_metadata_t &b);
// The same joins under the name that the generic semilattice code calls.
void semilattice_join(cluster_semilattice_metadata_t *a, const cluster_semilattice_metadata_t &b);
void semilattice_join(auth_semilattice_metadata_t *a, const auth_semilattice_metadata_t &b);
void semilattice_join(heartbeat_semilattice_metadata_t *a, const heartbeat_semilattice_metadata_t &b);

// Archive forms. A database record is its versioned name; the cluster record its databases, a map (a varint count,
// then per database its id and the deletable record); the auth record the map of users (a varint count, then per
// user the name and the versioned optional record); the heartbeat record the versioned time-out. Readers clear what
// they fill and stop at the first failure, which they return.

// A record archived as its one field, written in the current version and read at the versions whose cluster
// records can be read.
#define CLUSTER_RECORD_ARCHIVED_AS_FIELD(type, field)                                                 \
  template <cluster_version_t W>                                                                      \
  void serialize(write_message_t *wm, const type &x) {                                                \
    static_assert(W == cluster_version_t::CLUSTER, "values are written in the current version only"); \
    serialize<W>(wm, x.field);                                                                        \
  }                                                                                                   \
  template <cluster_version_t W>                                                                      \
  archive_result_t deserialize(read_stream_t *s, type *x) {                                           \
    static_assert(cluster_metadata_readable_version(W), "no reader for this version");                \
    return deserialize<W>(s, &x->field);                                                              \
  }

CLUSTER_RECORD_ARCHIVED_AS_FIELD(database_semilattice_metadata_t, name)
CLUSTER_RECORD_ARCHIVED_AS_FIELD(databases_semilattice_metadata_t, databases)
CLUSTER_RECORD_ARCHIVED_AS_FIELD(cluster_semilattice_metadata_t, databases)
CLUSTER_RECORD_ARCHIVED_AS_FIELD(heartbeat_semilattice_metadata_t, heartbeat_timeout_ms)

#undef CLUSTER_RECORD_ARCHIVED_AS_FIELD

template <cluster_version_t W>
void serialize(write_message_t *wm, const auth_semilattice_metadata_t &x) {
  static_assert(W == cluster_version_t::CLUSTER, "values are written in the current version only");
  serialize<W>(wm, x.users);
}

// The auth record is read in the current version only.
template <cluster_version_t W>
archive_result_t deserialize(read_stream_t *s, auth_semilattice_metadata_t *x) {
  static_assert(W == cluster_version_t::CLUSTER, "no reader for this version");
  return deserialize<W>(s, &x->users);
}

// Finds the one live database called name. False, with the error set (query state FAILED), when none or several
// live databases have that name; deleted databases are not looked at.
bool search_db_metadata_by_name(const databases_semilattice_metadata_t &databases, const name_string_t &name,
                                uuid_u *id_out, admin_err_t *error_out);
