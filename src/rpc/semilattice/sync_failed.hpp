#pragma once
// Thrown by the syncs of a semilattice view when the connection to the peer is lost before the sync is over.

#include <exception>

class sync_failed_exc_t : public std::exception {
 public:
  const char *what() const noexcept override {
    return "Could not sync with other node, because the connection was lost before the sync was over.";
  }
};
