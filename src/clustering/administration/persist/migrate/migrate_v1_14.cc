// The authentication key of releases 1.14 and 1.15 in the 1.16 form.

#include "clustering/administration/persist/migrate/migrate_v1_14.hpp"

// Carries the key's vector clock over through vclock_to_versioned; the key type is the same on
// both sides, so the conversion returns each key as is.
metadata_v1_16::auth_semilattice_metadata_t migrate_auth_v1_14_to_v1_16(
    const metadata_v1_14::vclock_t<metadata_v1_14::auth_key_t> &auth_key) {
  metadata_v1_16::auth_semilattice_metadata_t out;
  out.auth_key = vclock_to_versioned<metadata_v1_14::auth_key_t, metadata_v1_14::auth_key_t>(
      auth_key, [](const metadata_v1_14::auth_key_t &key) { return key; });
  return out;
}
