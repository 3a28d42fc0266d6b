#pragma once
// The steps every login shares: finding a user's password record and checking a password text against a record.

#include <string>

#include "auth/metadata.hpp"
#include "auth/password.hpp"
#include "auth/username.hpp"

class signal_t;

namespace auth {

// The user's password record, or null for a user that does not exist or was deleted.
const password_t *find_password(const auth_semilattice_metadata_t &metadata, const username_t &username);

// Whether an empty password may be used from the client's address: only from a loopback address.
bool empty_password_allowed(const password_t &record, bool peer_is_loopback);

// Whether the text hashes to the record (PBKDF2 over the record's salt and count off the event loop, compared in
// constant time) and an empty password is allowed from the client's address. A text that ends with a NUL byte never
// matches: the keyed digest pads a short password with zero bytes, so it would hash as the text without them. Throws
// interrupted_exc_t when the interruptor (null: none) stops the hashing.
bool password_admits(const password_t &record, const std::string &text, bool peer_is_loopback,
                     const signal_t *interruptor);

}  // namespace auth
