// The primary dispatcher: timestamps, queues and deliveries of writes, the choice of a dispatchee for reads, and
// the set of ready servers.

#include "replication/primary_dispatcher.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/wait_any.hpp"
#include "core/uuid.hpp"

namespace {

// Deliveries one dispatchee runs at the same time.
const size_t MAX_CONCURRENT_DELIVERIES = 64;

}  // namespace

// The callback and its write point at each other, and whichever dies first clears the other's
// pointer. A callback destroyed early thus leaves the write to carry on without it.
primary_dispatcher_t::write_callback_t::~write_callback_t() {
  if (write != nullptr) {
    guarantee(write->callback == this);
    write->callback = nullptr;
  }
}

// Runs when the last reference goes, that is, once no queued or running delivery holds the write.
// With no dispatchee registered, the only reference is the one in spawn_write, so
// on_write_finished is called before spawn_write returns.
primary_dispatcher_t::incomplete_write_t::~incomplete_write_t() {
  if (callback != nullptr) {
    guarantee(callback->write == this);
    // Unlinked before the call, so the callback may destroy itself or be attached to a new write
    // inside on_write_finished.
    callback->write = nullptr;
    callback->on_write_finished();
  }
}

// The map entry holds a lock on this registration's drainer, and every delivery and read copies
// it. If the latest timestamp is 12 on joining, 12 is reported and the first data write to arrive
// here is 13.
primary_dispatcher_t::dispatchee_registration_t::dispatchee_registration_t(primary_dispatcher_t *parent,
                                                                           dispatchee_t *dispatchee,
                                                                           const server_id_t &server_id,
                                                                           double priority,
                                                                           state_timestamp_t *first_timestamp_out)
    : parent_(parent),
      dispatchee_(dispatchee),
      server_id_(server_id),
      priority_(priority),
      queue_counter_membership_(&parent->perfmon_collection_, &queue_counter_,
                                uuid_to_str(server_id.get_uuid()) + "_broadcast_queue_count"),
      worker_pool_(MAX_CONCURRENT_DELIVERIES, &queue_, &queue_caller_) {
  // No yield from here on, so no write is spawned between joining and reading the first timestamp.
  parent_->registrations_.emplace(this, auto_drainer_t::lock_t(&drainer_));
  *first_timestamp_out = parent_->latest_timestamp_;
}

primary_dispatcher_t::dispatchee_registration_t::~dispatchee_registration_t() {
  // Leaving the map comes first: new writes and reads no longer find this dispatchee, and the
  // entry's own drainer lock is released, without which the drainer would wait forever.
  parent_->registrations_.erase(this);
  if (is_ready_)
    parent_->refresh_ready_servers();
  // The drainer is destroyed first of the members: it interrupts and waits for every delivery and read on this
  // dispatchee, queued ones included, before the pool and the queue go.
}

void primary_dispatcher_t::dispatchee_registration_t::set_ready() {
  // Named as the check reports it.
  const bool is_ready = is_ready_;
  guarantee(!is_ready);
  // Deliveries read this flag when they start, not when they are queued, so a write spawned
  // earlier but still waiting is acknowledged too.
  is_ready_ = true;
  parent_->refresh_ready_servers();
}

primary_dispatcher_t::primary_dispatcher_t(perfmon_collection_t *parent_perfmon_collection,
                                           const region_map_t<version_t> &base_version)
    : branch_id_(generate_uuid()),
      perfmon_membership_(parent_perfmon_collection, &perfmon_collection_, "broadcaster"),
      latest_timestamp_(state_timestamp_t::zero()) {
  // The branch starts at the greatest timestamp of any piece, so its writes are later than
  // everything in the store: pieces at 5, 9 and 7 give 9, and the first data write gets 10.
  base_version.visit([&](const region_t &, const version_t &v) {
    latest_timestamp_ = std::max(latest_timestamp_, v.timestamp);
  });
  acked_timestamp_ = latest_timestamp_;
  birth_certificate_.initial_timestamp = latest_timestamp_;
  birth_certificate_.origin = base_version;
}

primary_dispatcher_t::~primary_dispatcher_t() {
  guarantee(registrations_.empty(), "every dispatchee must leave before its dispatcher goes");
}

void primary_dispatcher_t::spawn_write(const write_t &write, order_token_t order_token, write_callback_t *callback) {
  // Settled once per write, so each ready dispatchee is asked for the same durability.
  write_durability_t durability;
  switch (write.durability) {
    case durability_choice_t::DEFAULT:
      durability = callback->default_durability();
      break;
    case durability_choice_t::HARD:
      durability = write_durability_t::hard;
      break;
    case durability_choice_t::SOFT:
      durability = write_durability_t::soft;
      break;
    default:
      unreachable();
  }
  // A dummy write changes no data and carries the latest timestamp unchanged, which keeps the
  // timestamps of data writes consecutive.
  if (!std::holds_alternative<dummy_write_t>(write.write))
    ++latest_timestamp_.num;

  counted_t<incomplete_write_t> incomplete =
      make_counted<incomplete_write_t>(write, latest_timestamp_, order_token, durability, callback);
  write_callback_t *cb = callback;
  guarantee(cb->write == nullptr);
  cb->write = incomplete.get();

  for (auto &entry : registrations_) {
    dispatchee_registration_t *registration = entry.first;
    // The captured lock keeps the registration alive until the delivery has run, and the captured
    // reference keeps the write unfinished until then.
    registration->queue_.push(
        [registration, lock = entry.second, incomplete]() { deliver_write(registration, lock, incomplete); });
    ++registration->queue_counter_.get();
  }
}

// Runs in the registration's worker pool. Deliveries start in queue order, but up to 64 overlap,
// so they may complete out of order.
void primary_dispatcher_t::deliver_write(dispatchee_registration_t *registration, const auto_drainer_t::lock_t &lock,
                                         const counted_t<incomplete_write_t> &write) {
  --registration->queue_counter_.get();
  const signal_t *interruptor = lock.get_drain_signal();
  primary_dispatcher_t *parent = registration->parent_;
  try {
    const bool dummy = std::holds_alternative<dummy_write_t>(write->write_op.write);
    // A dispatchee that is not ready gets data writes without acknowledging them, and dummy writes
    // skip it entirely.
    if (!registration->is_ready_) {
      if (!dummy)
        registration->dispatchee_->perform_write_unacked(write->write_op, write->timestamp, write->order_token,
                                                         interruptor);
      return;
    }
    write_response_t response;
    if (dummy) {
      registration->dispatchee_->perform_dummy_write(interruptor, &response);
    } else {
      registration->dispatchee_->perform_write_acked(write->write_op, write->timestamp, write->order_token,
                                                     write->durability, interruptor, &response);
      // The maximum matters because completions can overtake each other: if 12 completes before
      // 11, the value must stay at 12.
      registration->acked_timestamp_ = std::max(registration->acked_timestamp_, write->timestamp);
      parent->acked_timestamp_ = std::max(parent->acked_timestamp_, write->timestamp);
    }
    // Checked only after the dispatchee has answered, since the callback may have been destroyed
    // during that wait.
    if (write->callback != nullptr) {
      guarantee(write->callback->write == write.get());
      write->callback->on_replica_ack(registration->server_id_, response);
    }
  } catch (const interrupted_exc_t &) {
    // The dispatchee is leaving; the write goes unacknowledged here.
  }
}

void primary_dispatcher_t::read(const read_t &read, fifo_enforcer_sink_t::exit_read_t *read_exiter,
                                order_token_t, const signal_t *interruptor, read_response_t *response_out) {
  wait_interruptible(read_exiter, interruptor);
  // The turn is given up before the read is performed, so a slow read does not hold back the
  // operations queued behind it.
  read_exiter->end();

  const bool primary_only = read.route_to_primary();
  dispatchee_registration_t *chosen = nullptr;
  for (const auto &entry : registrations_) {
    dispatchee_registration_t *candidate = entry.first;
    if (!candidate->is_ready_ || (primary_only && !candidate->dispatchee_->is_primary()))
      continue;
    // Freshness decides before priority: 13 beats 12 at any priority, and at 12 each the higher
    // priority wins. A full tie keeps the candidate met first.
    if (chosen == nullptr || candidate->acked_timestamp_ > chosen->acked_timestamp_ ||
        (candidate->acked_timestamp_ == chosen->acked_timestamp_ && candidate->priority_ > chosen->priority_))
      chosen = candidate;
  }
  if (chosen == nullptr)
    throw cannot_perform_query_exc_t("No replicas are ready for reading.", query_state_t::FAILED);

  // Holding a copy of the lock makes the registration's destructor wait for this read, so chosen
  // stays valid throughout.
  const auto_drainer_t::lock_t lock = registrations_.at(chosen);
  const wait_any_t either(lock.get_drain_signal(), interruptor);
  try {
    // This is the dispatcher's own maximum, not the chosen dispatchee's. If the replica that
    // acknowledged 13 has left and the chosen one stands at 12, the read still requires 13, so an
    // acknowledged write is not missed.
    chosen->dispatchee_->perform_read(read, acked_timestamp_, &either, response_out);
  } catch (const interrupted_exc_t &) {
    // Both signals end the read with the same exception. The caller's own interruption passes
    // through; otherwise the dispatchee was leaving, which becomes a query error.
    if (interruptor->is_pulsed())
      throw;
    throw cannot_perform_query_exc_t("Lost contact with replica during read.", query_state_t::INDETERMINATE);
  }
}

void primary_dispatcher_t::refresh_ready_servers() {
  // Rebuilt from scratch, so a server with two ready registrations stays listed when one of them
  // leaves.
  std::set<server_id_t> ready;
  for (const auto &entry : registrations_) {
    if (entry.first->is_ready_)
      ready.insert(entry.first->server_id_);
  }
  // Watchers hear only real changes.
  ready_servers_.set_value(ready);
}
