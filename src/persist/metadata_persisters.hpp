#pragma once
// The writers that keep a server's three replicated records in its metadata file -- the cluster, authentication
// and heartbeat metadata -- made together once serving has started, and stopped and flushed together at shutdown,
// so that every change seen before the stop is in the file whichever of the three it touched.

#include <memory>

#include "auth/metadata.hpp"
#include "persist/semilattice_persister.hpp"

class metadata_persisters_t {
 public:
  // On the file's thread; each writes its record once right away.
  metadata_persisters_t(metadata_file_t *file,
                        const std::shared_ptr<semilattice_read_view_t<cluster_semilattice_metadata_t>> &cluster,
                        const std::shared_ptr<semilattice_read_view_t<auth_semilattice_metadata_t>> &auth,
                        const std::shared_ptr<semilattice_read_view_t<heartbeat_semilattice_metadata_t>> &heartbeat);
  metadata_persisters_t(const metadata_persisters_t &) = delete;
  metadata_persisters_t &operator=(const metadata_persisters_t &) = delete;

  // Stops all three and returns once each has written what its view held at the stop.
  void stop_and_flush(const signal_t *interruptor);

 private:
  semilattice_persister_t<cluster_semilattice_metadata_t> cluster_;
  semilattice_persister_t<auth_semilattice_metadata_t> auth_;
  semilattice_persister_t<heartbeat_semilattice_metadata_t> heartbeat_;
};
