// auth::check_login: a user name and password checked in one step, with the same work for a missing user.
#include "auth/check_login.hpp"

#include "auth/password_check.hpp"

namespace auth {

bool check_login(const auth_semilattice_metadata_t &metadata, const username_t &user, const std::string &password,
                 bool peer_is_loopback, const signal_t *interruptor) {
  const password_t *record = find_password(metadata, user);
  // A missing user is checked against a substitute record, so that its refusal takes as long as a wrong password's;
  // the substitute's hash is public (all zeros) and never admits.
  const password_t substitute = password_t::generate_random();
  const bool admitted =
      password_admits(record != nullptr ? *record : substitute, password, peer_is_loopback, interruptor);
  return admitted && record != nullptr;
}

}  // namespace auth
