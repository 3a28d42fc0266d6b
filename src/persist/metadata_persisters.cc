// The three replicated records' writers, stopped together.

#include "persist/metadata_persisters.hpp"

metadata_persisters_t::metadata_persisters_t(
    metadata_file_t *file, const std::shared_ptr<semilattice_read_view_t<cluster_semilattice_metadata_t>> &cluster,
    const std::shared_ptr<semilattice_read_view_t<auth_semilattice_metadata_t>> &auth,
    const std::shared_ptr<semilattice_read_view_t<heartbeat_semilattice_metadata_t>> &heartbeat)
    : cluster_(file, metadata_key_cluster_semilattice(), cluster),
      auth_(file, metadata_key_auth_semilattice(), auth),
      heartbeat_(file, metadata_key_heartbeat_semilattice(), heartbeat) {}

void metadata_persisters_t::stop_and_flush(const signal_t *interruptor) {
  cluster_.stop_and_flush(interruptor);
  auth_.stop_and_flush(interruptor);
  heartbeat_.stop_and_flush(interruptor);
}
