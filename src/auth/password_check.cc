// The password lookup and the check of a password text against its record.
#include "auth/password_check.hpp"

#include "core/crypto/compare.hpp"
#include "core/crypto/pbkdf2_off_loop.hpp"

namespace auth {

// Looks up a user's password record and decides whether a text admits its user. The pointer
// returned by the lookup leads into the metadata passed in, so it must not outlive that metadata.
const password_t *find_password(const auth_semilattice_metadata_t &metadata, const username_t &username) {
  auto it = metadata.users.find(username);
  if (it == metadata.users.end() || !it->second.get_ref().has_value())
    return nullptr;
  return &it->second.get_ref()->get_password();
}

bool empty_password_allowed(const password_t &record, bool peer_is_loopback) {
  return !record.is_empty() || peer_is_loopback;
}

bool password_admits(const password_t &record, const std::string &text, bool peer_is_loopback,
                     const signal_t *interruptor) {
  // The hashing comes before the other conditions, so a refusal over a trailing NUL or the
  // client's address costs as much hashing as a wrong password.
  const auto hash = crypto::pbkdf2_hmac_sha256_off_loop(text, record.get_salt().data(), record.get_salt().size(),
                                                        record.get_iteration_count(), interruptor);
  const bool matches = crypto::equal_in_constant_time(hash.data(), record.get_hash().data(), hash.size());
  // The empty text is tested first because back() is undefined on an empty string.
  const bool whole_text = text.empty() || text.back() != '\0';
  return matches && whole_text && empty_password_allowed(record, peer_is_loopback);
}

}  // namespace auth
