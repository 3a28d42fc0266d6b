// The reader's warning for an update it drops.

#include "raft/minidir.hpp"

#include "base/logger.hpp"

void log_dropped_minidir_update(const peer_id_t &connection_peer, const char *reason) {
  logWRN("Dropped a minidir update from peer %s: %s.", uuid_to_str(connection_peer.get_uuid()).c_str(), reason);
}
