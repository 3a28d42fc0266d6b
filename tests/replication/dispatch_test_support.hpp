/*
 * Stands in for the two parties a primary dispatcher talks to, the replicas below it and the
 * writer above it, so that a test can steer and observe both. A test registers a dispatchee, sends
 * writes with a recording callback, and polls until the recorded state shows what it waits for.
 * Deliveries can be parked on a condition, which lets a test look at the dispatcher while a
 * replica lags. The recorders have no locking of their own and are plain vectors and counters that
 * the test reads directly.
 */
#pragma once
// Test helpers for the primary dispatcher: a dispatchee that records what reaches it and can hold its operations
// until released, a write callback that records its acknowledgements, and the writes and reads the tests send.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "replication/primary_dispatcher.hpp"
#include "runtime/coroutines.hpp"

namespace dispatch_test {

// Lets the coroutines run until the condition holds, for at most many turns of the event loop; whether it holds.
template <class cond_fn_t>
bool yield_until(const cond_fn_t &cond) {
  // The bound turns a condition that never comes true into a false result instead of a hang. The
  // condition is evaluated again after the loop, so it must be harmless to call repeatedly.
  for (int i = 0; i < 200000 && !cond(); ++i) coro_t::yield();
  return cond();
}

// Only an acknowledged write carries a durability; the other two kinds leave it empty, and a dummy
// write, which is given no timestamp, is recorded at zero.
struct delivery_t {
  enum kind_t { ACKED, UNACKED, DUMMY } kind;
  state_timestamp_t timestamp;
  std::optional<write_durability_t> durability;
  bool operator==(const delivery_t &other) const = default;
};

// The names are indexed by the enum value, so they must stay in the order of kind_t. An
// unacknowledged write at 5 prints as "unacked@5/0", where 0 stands for the absent durability.
inline std::ostream &operator<<(std::ostream &os, const delivery_t &d) {
  static const char *const kinds[] = {"acked", "unacked", "dummy"};
  return os << kinds[d.kind] << "@" << d.timestamp.num << "/"
            << (d.durability.has_value() ? static_cast<int>(*d.durability) : 0);
}

class fake_dispatchee_t : public primary_dispatcher_t::dispatchee_t {
 public:
  explicit fake_dispatchee_t(bool primary = false) : primary_(primary) {}

  bool is_primary() const override { return primary_; }
  void perform_read(const read_t &, state_timestamp_t min_timestamp, const signal_t *interruptor,
                    read_response_t *response_out) override {
    // Recorded before the wait, so a test can see that a read has arrived, and with which minimum
    // timestamp, while it is still held.
    read_min_timestamps.push_back(min_timestamp);
    ++reads_started;
    if (hold_reads)
      wait_interruptible(&release_reads, interruptor);
    response_out->shard_count = 7;
  }
  void perform_write_acked(const write_t &, state_timestamp_t timestamp, order_token_t,
                           write_durability_t durability, const signal_t *interruptor,
                           write_response_t *response_out) override {
    // The wait comes before the record: a write interrupted while held throws from here and never
    // shows up in deliveries.
    hold(interruptor);
    deliveries.push_back({delivery_t::ACKED, timestamp, durability});
    // The response carries the timestamp, so a test can tell which write it answers: the write at
    // 5 answers 5.
    response_out->shard_count = static_cast<uint32_t>(timestamp.num);
  }
  void perform_write_unacked(const write_t &, state_timestamp_t timestamp, order_token_t,
                             const signal_t *interruptor) override {
    hold(interruptor);
    deliveries.push_back({delivery_t::UNACKED, timestamp, std::nullopt});
  }
  void perform_dummy_write(const signal_t *interruptor, write_response_t *response_out) override {
    hold(interruptor);
    deliveries.push_back({delivery_t::DUMMY, state_timestamp_t::zero(), std::nullopt});
    *response_out = write_response_t(dummy_write_response_t());
  }

  std::vector<delivery_t> deliveries;
  std::vector<state_timestamp_t> read_min_timestamps;
  int reads_started = 0;
  int writes_waiting = 0;
  // While set, writes wait for release_writes and reads for release_reads (or their interruptors).
  bool hold_writes = false;
  bool hold_reads = false;
  cond_t release_writes;
  cond_t release_reads;

 private:
  void hold(const signal_t *interruptor) {
    if (!hold_writes)
      return;
    ++writes_waiting;
    // The count has to drop on both ways out, or an interrupted write would be counted as waiting
    // for good. The exception is passed on so that the caller learns of the interruption.
    try {
      wait_interruptible(&release_writes, interruptor);
    } catch (const interrupted_exc_t &) {
      --writes_waiting;
      throw;
    }
    --writes_waiting;
  }

  bool primary_;
};

class recording_callback_t : public primary_dispatcher_t::write_callback_t {
 public:
  explicit recording_callback_t(write_durability_t default_durability = write_durability_t::soft)
      : default_(default_durability) {}

  write_durability_t default_durability() override {
    ++default_asked;
    return default_;
  }
  void on_replica_ack(const server_id_t &server, write_response_t &response) override {
    // Each acknowledgement must come before on_write_finished; a late one fails the running test
    // but is still recorded.
    EXPECT_EQ(0, finished) << "an acknowledgement after the end";
    acks.push_back(server);
    responses.push_back(response);
  }
  void on_write_finished() override { ++finished; }

  std::vector<server_id_t> acks;
  std::vector<write_response_t> responses;
  int finished = 0;
  int default_asked = 0;

 private:
  write_durability_t default_;
};

inline write_t sync_write(durability_choice_t durability = durability_choice_t::DEFAULT) {
  return write_t(sync_t(), durability, ql::profile_flag_t::DONT_PROFILE, ql::configured_limits_t());
}

inline write_t dummy_write() {
  return write_t(dummy_write_t(), durability_choice_t::DEFAULT, ql::profile_flag_t::DONT_PROFILE,
                 ql::configured_limits_t());
}

inline read_t plain_read() { return read_t(dummy_read_t(), ql::profile_flag_t::DONT_PROFILE, read_mode_t::SINGLE); }

// A read that only the primary's own replica may serve.
inline read_t primary_only_read() {
  return read_t(changefeed_stamp_t(), ql::profile_flag_t::DONT_PROFILE, read_mode_t::SINGLE);
}

// A base version map of one piece at the timestamp.
inline region_map_t<version_t> base_at(uint64_t timestamp) {
  // The branch id is new on each call, so a test that needs the same base twice must keep the map.
  return region_map_t<version_t>(region_t::universe(), version_t(generate_uuid(), state_timestamp_t{timestamp}));
}

}  // namespace dispatch_test
