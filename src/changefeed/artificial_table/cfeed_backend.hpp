#pragma once
// cfeed_artificial_table_backend_t: the base of the system-table backends that take changefeeds. The first changefeed
// on the table makes the backend's changefeed machinery (a changefeed source, made by the concrete backend), which
// gives each new changefeed its initial rows and sends the subscriptions the table's changes; a machinery without
// subscriptions is removed once it has been idle for a removal interval (60 s on a server, so it lives 60 to 120 s
// after its last subscription went). Changefeeds on an ordered limit are refused. Every concrete backend calls
// begin_destruction first in its destructor.

#include <stdint.h>

#include <memory>
#include <vector>

#include "base/time.hpp"
#include "btree/nodes/keys.hpp"
#include "changefeed/artificial.hpp"
#include "changefeed/artificial_table/backend.hpp"
#include "core/concurrency/auto_drainer.hpp"
#include "core/concurrency/rwlock.hpp"
#include "core/timing.hpp"

class cfeed_artificial_table_backend_t : public artificial_table_backend_t {
 public:
  // The idle time after which a machinery without subscriptions goes, and the period of the check.
  static constexpr int64_t default_removal_interval_ms = 60000;

  bool read_changes(ql::env_t *env, const ql::changefeed::streamspec_t &spec, ql::backtrace_id_t bt,
                    const signal_t *interruptor, counted_t<ql::datum_stream_t> *cfeed_out,
                    admin_err_t *error_out) override;

  // The changefeed machinery of one backend, on its home thread. Changes are sent with its lock held for writing, so
  // that a new subscription's initial rows and the changes after them never interleave.
  class machinery_t : public ql::changefeed::artificial_t {
   public:
    ~machinery_t() override = default;

    // The rows a new changefeed starts from; the caller holds the lock for writing. False when they can't be read.
    virtual bool get_initial_values(const rwlock_acq_t *lock, std::vector<ql::datum_t> *rows_out,
                                    const signal_t *interruptor) = 0;

    rwlock_t *lock() { return &lock_; }
    microtime_t last_subscription_change() const { return last_subscription_change_; }
    // Ends every subscription.
    void send_all_stop();

   protected:
    machinery_t() : last_subscription_change_(current_microtime()) {}

    // One row's change to every subscription (the empty datum for a side that is missing); under `lock`, which must
    // be this machinery's lock held for writing.
    void send_all_change(const rwlock_acq_t *lock, const store_key_t &key, const ql::datum_t &old_val,
                         const ql::datum_t &new_val);

   private:
    void on_last_subscription_gone() override { last_subscription_change_ = current_microtime(); }

    rwlock_t lock_;
    microtime_t last_subscription_change_;
  };

 protected:
  // On the thread that becomes the home thread.
  explicit cfeed_artificial_table_backend_t(int64_t removal_interval_ms = default_removal_interval_ms);
  // Requires that begin_destruction was called.
  ~cfeed_artificial_table_backend_t() override;

  // A new machinery, ready to serve. On the home thread.
  virtual std::unique_ptr<machinery_t> construct_changefeed_machinery(const signal_t *interruptor) = 0;

  // Removes the machinery (which must have no subscription left); once only, before the concrete backend's members
  // go.
  void begin_destruction();

  // Whether a machinery exists; on the home thread.
  bool has_machinery() const { return machinery_ != nullptr; }

 private:
  void check_idle_machinery();
  void remove_idle_machinery(auto_drainer_t::lock_t keepalive);

  std::unique_ptr<machinery_t> machinery_;
  rwlock_t machinery_lock_;
  bool begin_destruction_was_called_ = false;
  const int64_t removal_interval_ms_;
  auto_drainer_t drainer_;
  repeating_timer_t removal_timer_;
};
