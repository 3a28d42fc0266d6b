// auth::username_t: the never-empty user name and its archive form.
#include "auth/username.hpp"

#include "auth/authentication_error.hpp"
#include "base/archive/stl_types.hpp"

namespace auth {

// Wraps a user name that is checked for emptiness when built from text, and stores it in the
// archive as a plain string.
username_t::username_t(const std::string &name) : username_(name) {
  if (username_.empty())
    throw authentication_error_t(18, "Empty username");
}

// The comparison is exact, so "Admin" is an ordinary name.
bool username_t::is_admin() const { return username_ == "admin"; }

void serialize_username(write_message_t *wm, const username_t &x) {
  serialize<cluster_version_t::CLUSTER>(wm, x.username_);
}

archive_result_t deserialize_username(read_stream_t *s, username_t *x) {
  return deserialize<cluster_version_t::CLUSTER>(s, &x->username_);
}

}  // namespace auth
