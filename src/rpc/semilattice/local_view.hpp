#pragma once
// A read view of a semilattice value that lives in this process alone: for a process that is connected to no peer
// and runs nothing that changes the value, so the view keeps the value it was made with and never announces a change.

#include <utility>

#include "concurrency/publisher.hpp"
#include "errors.hpp"
#include "rpc/semilattice/view.hpp"

template <class T>
class local_semilattice_view_t : public semilattice_read_view_t<T> {
 public:
  explicit local_semilattice_view_t(T value) : value_(std::move(value)) {}

  T get() override { return value_; }
  // Without peers there is none whose changes could be asked for.
  void sync_from(peer_id_t, const signal_t *) override {
    crash("A view of a value held in this process alone was asked to sync from a peer.");
  }
  publisher_t *get_publisher() override { return &publisher_; }

 private:
  T value_;
  publisher_t publisher_;
};
