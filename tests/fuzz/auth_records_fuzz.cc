// Users (with their stored password records, which are read only as part of a user), permission sets and user names,
// as the metadata file and peers hold them. A user that reads must answer the permission questions a connection
// asks.

#include <stddef.h>
#include <stdint.h>

#include "auth/password.hpp"
#include "auth/permissions.hpp"
#include "auth/user.hpp"
#include "auth/username.hpp"
#include "core/uuid.hpp"
#include "datum/datum.hpp"
#include "support/fuzz_support.hpp"

namespace {

// Permission sets have no blank value; they are read into an indeterminate one.
struct permissions_record_t {
  auth::permissions_t permissions{boost::indeterminate, boost::indeterminate, boost::indeterminate};
  bool operator==(const permissions_record_t &) const = default;
};

template <cluster_version_t W>
void serialize(write_message_t *wm, const permissions_record_t &x) {
  serialize<W>(wm, x.permissions);
}
template <cluster_version_t W>
archive_result_t deserialize(read_stream_t *s, permissions_record_t *x) {
  return deserialize<W>(s, &x->permissions);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  auth::user_t user(auth::password_t("secret", 1), auth::permissions_t(true, false, boost::indeterminate, true));
  user.set_database_permissions(generate_uuid(), auth::permissions_t(false, true, true));
  user.set_table_permissions(generate_uuid(), auth::permissions_t(boost::indeterminate, true, false));
  fuzz::plant_seeds(*argc, *argv,
                    {fuzz::choice_seed(0, user),
                     fuzz::choice_seed(1, permissions_record_t{auth::permissions_t(true, true, false, false)}),
                     fuzz::choice_seed(2, auth::username_t("admin"))});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::read_one_of<cluster_version_t::CLUSTER, auth::user_t, permissions_record_t, auth::username_t>(data, size);
  if (size == 0 || data[0] % 3 != 0) {
    return 0;
  }
  buffer_read_stream_t s = fuzz::input_stream(data + 1, size - 1);
  auth::user_t user;
  if (deserialize<cluster_version_t::CLUSTER>(&s, &user) != archive_result_t::SUCCESS) {
    return 0;
  }
  const uuid_u some_id = nil_uuid();
  (void)user.has_connect_permission();
  (void)user.has_config_permission();
  (void)user.has_read_permission(some_id, some_id);
  (void)user.has_write_permission(some_id, some_id);
  (void)user.get_global_permissions().to_datum();
  return 0;
}
