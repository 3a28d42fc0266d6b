// auth::user_context_t: its identities and its archive form.
#include "clustering/administration/auth/user_context.hpp"

#include <stdint.h>

#include <utility>

namespace auth {

namespace {

// The tag is the first byte of the archive form and tells the reader which kind of identity
// follows. Writer and reader share these numbers, so changing one makes contexts already written
// unreadable.
enum identity_tag_t : uint8_t { PERMISSIONS_TAG = 1, USERNAME_TAG = 2 };

}  // namespace

user_context_t::user_context_t() : identity_(permissions_t(false, false, false)), read_only_(false) {}

user_context_t::user_context_t(permissions_t permissions) : identity_(std::move(permissions)), read_only_(false) {}

user_context_t::user_context_t(username_t username, bool read_only)
    : identity_(std::move(username)), read_only_(read_only) {}

// A context that carries bare permissions has no username and is never admin, even with all its
// permissions granted.
bool user_context_t::is_admin() const {
  const username_t *username = get_username();
  return username != nullptr && username->is_admin();
}

void serialize_user_context(write_message_t *wm, const user_context_t &x) {
  if (const permissions_t *permissions = x.get_permissions()) {
    serialize_universal(wm, static_cast<uint8_t>(PERMISSIONS_TAG));
    serialize_permissions(wm, *permissions);
  } else {
    serialize_universal(wm, static_cast<uint8_t>(USERNAME_TAG));
    serialize_username(wm, *x.get_username());
  }
  serialize_universal(wm, x.read_only_);
}

// Reads in the order written: tag, identity, read-only flag. An unknown tag, say 3, gives
// RANGE_ERROR with x untouched. After a known tag the identity is replaced before its contents are
// read, so a later failure leaves x partly changed.
archive_result_t deserialize_user_context(read_stream_t *s, user_context_t *x) {
  uint8_t tag;
  archive_result_t res = deserialize_universal(s, &tag);
  if (res != archive_result_t::SUCCESS)
    return res;
  switch (tag) {
    case PERMISSIONS_TAG:
      res = deserialize_permissions(s, &x->identity_.emplace<permissions_t>(false, false, false));
      break;
    case USERNAME_TAG:
      res = deserialize_username(s, &x->identity_.emplace<username_t>());
      break;
    default:
      return archive_result_t::RANGE_ERROR;
  }
  if (res != archive_result_t::SUCCESS)
    return res;
  return deserialize_universal(s, &x->read_only_);
}

}  // namespace auth
