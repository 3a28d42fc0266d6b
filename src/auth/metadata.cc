// The joins of the shared cluster records and the lookup of a database by name.

#include "auth/metadata.hpp"

#include "base/containers/printf_buffer.hpp"

void semilattice_join(database_semilattice_metadata_t *a, const database_semilattice_metadata_t &b) {
  semilattice_join(&a->name, b.name);
}

void semilattice_join(databases_semilattice_metadata_t *a, const databases_semilattice_metadata_t &b) {
  semilattice_join(&a->databases, b.databases);
}

void semilattice_join_databases(cluster_semilattice_metadata_t *a, const cluster_semilattice_metadata_t &b) {
  semilattice_join(&a->databases, b.databases);
}

void semilattice_join_auth(auth_semilattice_metadata_t *a, const auth_semilattice_metadata_t &b) {
  semilattice_join(&a->users, b.users);
}

void semilattice_join_heartbeat(heartbeat_semilattice_metadata_t *a, const heartbeat_semilattice_metadata_t &b) {
  semilattice_join(&a->heartbeat_timeout_ms, b.heartbeat_timeout_ms);
}

void semilattice_join(cluster_semilattice_metadata_t *a, const cluster_semilattice_metadata_t &b) {
  semilattice_join_databases(a, b);
}

void semilattice_join(auth_semilattice_metadata_t *a, const auth_semilattice_metadata_t &b) {
  semilattice_join_auth(a, b);
}

void semilattice_join(heartbeat_semilattice_metadata_t *a, const heartbeat_semilattice_metadata_t &b) {
  semilattice_join_heartbeat(a, b);
}

bool search_db_metadata_by_name(const databases_semilattice_metadata_t &databases, const name_string_t &name,
                                uuid_u *id_out, admin_err_t *error_out) {
  size_t matches = 0;
  uuid_u last_match;
  for (const auto &[id, entry] : databases.databases) {
    if (entry.is_deleted())
      continue;
    if (entry.get_ref().name.get_ref() == name) {
      ++matches;
      last_match = id;
    }
  }
  if (matches == 1) {
    *id_out = last_match;
    return true;
  }
  if (matches > 1) {
    *error_out =
        admin_err_t{strprintf("Database `%s` is ambiguous; there are multiple databases with that name.", name.c_str()),
                    query_state_t::FAILED};
  } else {
    *error_out = admin_err_t{strprintf("Database `%s` does not exist.", name.c_str()), query_state_t::FAILED};
  }
  return false;
}
