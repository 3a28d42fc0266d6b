#pragma once
// The check of a user name and password given in one piece (the HTTP query endpoint's Basic credentials).

#include <string>

#include "auth/metadata.hpp"
#include "auth/username.hpp"

class signal_t;

namespace auth {

// Whether the password is the user's. A user that does not exist or was deleted costs the same work as a wrong
// password and is refused alike; a user without a password is admitted only from a loopback address. The password
// is hashed off the event loop; throws interrupted_exc_t when the interruptor stops it.
bool check_login(const auth_semilattice_metadata_t &metadata, const username_t &user, const std::string &password,
                 bool peer_is_loopback, const signal_t *interruptor);

}  // namespace auth
