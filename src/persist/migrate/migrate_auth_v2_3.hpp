#pragma once
// The old cluster-wide authentication key becomes the password of the one user "admin", who holds every global
// permission; the users record then replaces whatever "auth_semilattice" held. The old key is handed over in memory,
// never written in its clear form.

#include <optional>

#include "persist/file.hpp"
#include "persist/migrate/metadata_v1_16.hpp"

class signal_t;

// With no old record (a directory that kept no key) "admin" gets the empty password and the smallest timestamp;
// otherwise the key, copied whole, and the key's timestamp. The tiebreaker is always fresh.
void migrate_auth_metadata_to_v2_3(metadata_file_t::write_txn_t *txn,
                                   const std::optional<metadata_v1_16::auth_semilattice_metadata_t> &old_auth,
                                   const signal_t *interruptor);
