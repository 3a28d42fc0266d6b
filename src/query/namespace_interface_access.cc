// Holding a reference on a cache entry of table interfaces.
#include "query/namespace_interface_access.hpp"

namespace_interface_access_t::namespace_interface_access_t()
    : interface_(nullptr), ref_tracker_(nullptr), thread_(-1) {}

// The tracker may be null, and then the handle counts nothing. A non-null one gains a holder here,
// which the destructor or a later assignment gives back.
namespace_interface_access_t::namespace_interface_access_t(namespace_interface_t *interface, ref_tracker_t *tracker,
                                                           threadnum_t thread)
    : interface_(interface), ref_tracker_(tracker), thread_(thread) {
  if (ref_tracker_ != nullptr)
    ref_tracker_->add_ref();
}

namespace_interface_access_t::namespace_interface_access_t(const namespace_interface_access_t &access)
    : namespace_interface_access_t(access.interface_, access.ref_tracker_, access.thread_) {}

namespace_interface_access_t &namespace_interface_access_t::operator=(const namespace_interface_access_t &access) {
  // Without this exit, a sole holder assigned to itself would release down to zero, letting the
  // cache evict the entry before add_ref. Two distinct handles on one tracker count as two, so
  // there the release leaves one.
  if (this == &access)
    return *this;
  if (ref_tracker_ != nullptr)
    ref_tracker_->release();
  interface_ = access.interface_;
  ref_tracker_ = access.ref_tracker_;
  thread_ = access.thread_;
  if (ref_tracker_ != nullptr)
    ref_tracker_->add_ref();
  return *this;
}

namespace_interface_access_t::~namespace_interface_access_t() {
  if (ref_tracker_ != nullptr)
    ref_tracker_->release();
}
