#pragma once
// auth::base_artificial_table_backend_t: what the users and permissions system tables share: the cluster's users and
// permissions, which they read and join changes into, and the cluster's databases, by which rows name them. Every
// change of the users and permissions refreshes the tables' changefeeds.

#include <memory>

#include "auth/metadata.hpp"
#include "changefeed/artificial_table/caching_cfeed_backend.hpp"
#include "rpc/semilattice/view.hpp"

namespace auth {

class base_artificial_table_backend_t : public caching_cfeed_artificial_table_backend_t {
 public:
  std::string get_primary_key_name() override { return "id"; }

 protected:
  // Both views live on the thread that builds the backend, which becomes its home thread.
  base_artificial_table_backend_t(
      std::shared_ptr<semilattice_readwrite_view_t<auth_semilattice_metadata_t>> auth_semilattice_view,
      std::shared_ptr<semilattice_read_view_t<cluster_semilattice_metadata_t>> cluster_semilattice_view)
      : auth_semilattice_view_(std::move(auth_semilattice_view)),
        auth_subscription_([this]() { notify_all(); }, auth_semilattice_view_),
        cluster_semilattice_view_(std::move(cluster_semilattice_view)) {}

  std::shared_ptr<semilattice_readwrite_view_t<auth_semilattice_metadata_t>> auth_semilattice_view_;
  semilattice_read_view_t<auth_semilattice_metadata_t>::subscription_t auth_subscription_;
  std::shared_ptr<semilattice_read_view_t<cluster_semilattice_metadata_t>> cluster_semilattice_view_;
};

}  // namespace auth
