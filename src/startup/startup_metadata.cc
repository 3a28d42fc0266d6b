// The records made and changed at start-up.

#include "startup/startup_metadata.hpp"

#include <limits>

#include "auth/password.hpp"
#include "auth/user.hpp"
#include "auth/username.hpp"
#include "base/logger.hpp"
#include "base/time.hpp"
#include "core/uuid.hpp"

namespace {

const auth::username_t &admin_username() {
  // Built at the first call, which C++ makes thread-safe, and so independent of the order in which
  // other files' globals are initialized.
  static const auth::username_t name("admin");
  return name;
}

int64_t initial_admin_timestamp(const std::string &initial_password) {
  if (initial_password.empty())
    return std::numeric_limits<int64_t>::min();
  const int64_t now = get_secs();
  if (now <= 0) {
    logWRN("The system time seems to be incorrectly set. Metadata versioning will behave unexpectedly.");
    return std::numeric_limits<int64_t>::min();
  }
  // The negation ranks initial records below real changes, which carry positive times, but above
  // the smallest time of an empty password. Of two initial passwords the earlier wins: -1000 is
  // greater than -2000.
  return -now;
}

}  // namespace

versioned_t<std::optional<auth::user_t>> make_initial_admin_record(const std::string &initial_password) {
  // The empty password has the count of every other, so that a login's answer does not tell it is empty.
  return versioned_t<std::optional<auth::user_t>>::make_with_manual_timestamp(
      initial_admin_timestamp(initial_password), generate_uuid(),
      std::optional<auth::user_t>(
          auth::user_t(auth::password_t(initial_password, auth::password_t::default_iteration_count))));
}

auth_semilattice_metadata_t make_initial_auth_metadata(const std::string &initial_password) {
  auth_semilattice_metadata_t auth_metadata;
  auth_metadata.users.emplace(admin_username(), make_initial_admin_record(initial_password));
  return auth_metadata;
}

heartbeat_semilattice_metadata_t make_initial_heartbeat_metadata() {
  heartbeat_semilattice_metadata_t heartbeat_metadata;
  heartbeat_metadata.heartbeat_timeout_ms = versioned_t<uint64_t>(default_heartbeat_timeout_ms);
  return heartbeat_metadata;
}

bool apply_cache_size_setting(server_config_versioned_t *server_config, const std::optional<uint64_t> &cache_size) {
  // Two empty optionals compare equal, so asking for automatic sizing when it is already stored
  // changes nothing.
  if (server_config->config.cache_size_bytes == cache_size)
    return false;
  server_config->config.cache_size_bytes = cache_size;
  ++server_config->version;
  return true;
}

bool apply_initial_password(auth_semilattice_metadata_t *auth_metadata, const std::string &initial_password) {
  auto it = auth_metadata->users.find(admin_username());
  if (it != auth_metadata->users.end() && it->second.get_ref().has_value() &&
      !it->second.get_ref()->get_password().is_empty()) {
    return false;
  }
  // Replaces the whole record, version included. The new negated time is greater than the smallest
  // time that an empty initial password got, so the new password also wins when the two records
  // are merged.
  auth_metadata->users.insert_or_assign(admin_username(), make_initial_admin_record(initial_password));
  return true;
}

bool admin_password_is_empty(const auth_semilattice_metadata_t &auth_metadata) {
  auto it = auth_metadata.users.find(admin_username());
  // A missing or deleted admin gives false, so run_serve logs no warning for a user who cannot log
  // in with an empty password.
  return it != auth_metadata.users.end() && it->second.get_ref().has_value() &&
         it->second.get_ref()->get_password().is_empty();
}
