#pragma once
// auth::auth_watchable_source_t, whatever hands out this thread's view of the users and permissions; the permission
// checks look users up through it (the query context is one).

#include <functional>
#include <memory>

#include "auth/metadata.hpp"
#include "core/concurrency/watchable.hpp"

namespace auth {

class auth_watchable_source_t {
 public:
  virtual ~auth_watchable_source_t() = default;

  // A view of this thread's copy, owned by the caller and read on this thread only.
  virtual std::unique_ptr<watchable_t<auth_semilattice_metadata_t>> get_auth_watchable() const = 0;

  // Calls `read` at once with this thread's current copy. This reads through a view made for the call; a source
  // that keeps a view for each thread reads through that one, which sees the same copy.
  virtual void read_auth(const std::function<void(const auth_semilattice_metadata_t *)> &read) const {
    get_auth_watchable()->apply_read(read);
  }
};

}  // namespace auth
