// The "admin" user made from the old authentication key.

#include "persist/migrate/migrate_auth_v2_3.hpp"

#include <stdint.h>

#include <string>

#include "auth/metadata.hpp"
#include "auth/password.hpp"
#include "auth/user.hpp"
#include "auth/username.hpp"

void migrate_auth_metadata_to_v2_3(metadata_file_t::write_txn_t *txn,
                                   const std::optional<metadata_v1_16::auth_semilattice_metadata_t> &old_auth,
                                   const signal_t *interruptor) {
  std::string password_text;
  int64_t timestamp = versioned_t<std::optional<auth::user_t>>::never_set;
  if (old_auth.has_value()) {
    password_text = old_auth->auth_key.get_ref().key;
    timestamp = old_auth->auth_key.get_timestamp();
  }
  // The count of every record, for the empty password too, so that a login's answer does not tell it is empty.
  const auth::password_t password(password_text, auth::password_t::default_iteration_count);
  auth_semilattice_metadata_t users;
  users.users.emplace(auth::username_t("admin"), versioned_t<std::optional<auth::user_t>>::make_with_manual_timestamp(
                                                     timestamp, generate_uuid(), auth::user_t(password)));
  txn->write(metadata_key_auth_semilattice(), users, interruptor);
}
