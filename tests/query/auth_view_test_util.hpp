#pragma once
// Test helper for query contexts: a view of the cluster's users and permissions that never changes.

#include "auth/metadata.hpp"
#include "rpc/semilattice/view.hpp"

namespace test_support {

class fixed_auth_view_t : public semilattice_read_view_t<auth_semilattice_metadata_t> {
 public:
  auth_semilattice_metadata_t get() override { return auth_semilattice_metadata_t(); }
  void sync_from(peer_id_t, const signal_t *) override {}
  publisher_t *get_publisher() override { return &publisher_; }

 private:
  publisher_t publisher_;
};

}  // namespace test_support
