#pragma once
// The writer that keeps one replicated semilattice record in the metadata file: it follows the record's read view
// and writes the whole current value under the record's key after every change. Changes that arrive while a write
// runs are coalesced into one more write, so at most one write runs and at most one more follows it.

#include <memory>
#include <optional>

#include "base/archive/archive.hpp"
#include "base/errors.hpp"
#include "core/concurrency/pump_coro.hpp"
#include "persist/file.hpp"
#include "rpc/semilattice/view.hpp"

class signal_t;

template <class T>
class semilattice_persister_t {
 public:
  // Writes the view's current value once right away, then after every change. On the file's thread.
  semilattice_persister_t(metadata_file_t *file, const metadata_file_t::key_t<T> &key,
                          const std::shared_ptr<semilattice_read_view_t<T>> &view)
      : file_(file),
        key_(key),
        view_(view),
        pump_([this](const signal_t *interruptor) { dump(interruptor); }, 1),
        subscription_([this]() { pump_.notify(); }, view) {
    guarantee(view_ != nullptr, "a semilattice persister needs a view");
    pump_.notify();
  }

  // By the members' order: drops the subscription, waits for a running write (interrupted while it waits for the
  // file), then releases the pump and the view.
  ~semilattice_persister_t() = default;

  semilattice_persister_t(const semilattice_persister_t &) = delete;
  semilattice_persister_t &operator=(const semilattice_persister_t &) = delete;

  // Stops following the view and returns once every change seen before the stop is in the file. The writes that
  // still follow write the value the view had at the stop.
  void stop_and_flush(const signal_t *interruptor) {
    guarantee(view_ != nullptr, "the persister has already been stopped");
    subscription_.reset();
    stopped_value_.emplace(view_->get());
    view_.reset();
    pump_.flush(interruptor);
  }

 private:
  // One whole-record write, durable when it returns.
  void dump(const signal_t *interruptor) {
    metadata_file_t::write_txn_t txn(file_, interruptor);
    write_message_t wm;
    if (view_ != nullptr) {
      serialize<cluster_version_t::CLUSTER>(&wm, view_->get());
    } else {
      serialize<cluster_version_t::CLUSTER>(&wm, *stopped_value_);
    }
    txn.write_bin(key_.key, &wm, interruptor);
  }

  metadata_file_t *const file_;
  const metadata_file_t::key_t<T> key_;
  // Held until the stop.
  std::shared_ptr<semilattice_read_view_t<T>> view_;
  // The view's value at the stop, which the writes after the stop write.
  std::optional<T> stopped_value_;
  pump_coro_t pump_;
  typename semilattice_read_view_t<T>::subscription_t subscription_;
};
