#pragma once
// Restores at a receiving end the order in which operations were issued at their source, without serialising
// everything: the source stamps each operation with a token; at the sink, reads issued between the same two writes
// may run together, and a write runs alone once everything issued before it has finished. An exit of the sink is a
// signal pulsed when its operation's turn has come; ending it (or destroying it) says the operation is finished.
// Write tokens have an archive form.

#include <stdint.h>

#include "base/archive/archive.hpp"
#include "base/containers/intrusive_priority_queue.hpp"
#include "core/concurrency/signal.hpp"
#include "runtime/threading.hpp"

// A read carries the number of the last write issued before it.
class fifo_enforcer_read_token_t {
 public:
  fifo_enforcer_read_token_t() : timestamp(0) {}
  explicit fifo_enforcer_read_token_t(uint64_t t) : timestamp(t) {}

  uint64_t timestamp;
};

// A write carries its own number (1 for the first write) and the number of reads issued since the previous write.
class fifo_enforcer_write_token_t {
 public:
  fifo_enforcer_write_token_t() : timestamp(0), num_preceding_reads(0) {}
  fifo_enforcer_write_token_t(uint64_t t, int64_t npr) : timestamp(t), num_preceding_reads(npr) {}

  uint64_t timestamp;
  int64_t num_preceding_reads;
};

// A write token travels in cluster messages: its timestamp, then its number of preceding reads, each as 8
// little-endian bytes, the same in every version.
template <cluster_version_t W>
void serialize(write_message_t *wm, const fifo_enforcer_write_token_t &token) {
  serialize<W>(wm, token.timestamp);
  serialize<W>(wm, token.num_preceding_reads);
}

template <cluster_version_t W>
archive_result_t deserialize(read_stream_t *s, fifo_enforcer_write_token_t *token) {
  const archive_result_t res = deserialize<W>(s, &token->timestamp);
  if (res != archive_result_t::SUCCESS) return res;
  return deserialize<W>(s, &token->num_preceding_reads);
}

// The last write counted and the reads counted since it.
class fifo_enforcer_state_t {
 public:
  fifo_enforcer_state_t() : timestamp(0), num_reads(0) {}

  void advance_by_read(fifo_enforcer_read_token_t) { ++num_reads; }
  void advance_by_write(fifo_enforcer_write_token_t token) {
    timestamp = token.timestamp;
    num_reads = 0;
  }

  uint64_t timestamp;
  int64_t num_reads;
};

class fifo_enforcer_source_t : public home_thread_mixin_debug_only_t {
 public:
  fifo_enforcer_source_t() {}
  fifo_enforcer_source_t(const fifo_enforcer_source_t &) = delete;
  fifo_enforcer_source_t &operator=(const fifo_enforcer_source_t &) = delete;

  fifo_enforcer_read_token_t enter_read();
  fifo_enforcer_write_token_t enter_write();

 private:
  fifo_enforcer_state_t state_;
};

class fifo_enforcer_sink_t : public home_thread_mixin_debug_only_t {
 public:
  // What waits in the sink's heaps: a real exit, or the stand-in of an exit that ended before its turn.
  class internal_exit_read_t : public intrusive_priority_queue_node_t<internal_exit_read_t> {
   public:
    virtual ~internal_exit_read_t() {}
    virtual fifo_enforcer_read_token_t get_token() const = 0;
    // Its turn has come.
    virtual void on_reached_front() = 0;
    virtual void on_sink_destroyed() = 0;

    static bool left_is_higher_priority(const internal_exit_read_t *left, const internal_exit_read_t *right) {
      return left->get_token().timestamp < right->get_token().timestamp;
    }
  };

  class internal_exit_write_t : public intrusive_priority_queue_node_t<internal_exit_write_t> {
   public:
    virtual ~internal_exit_write_t() {}
    virtual fifo_enforcer_write_token_t get_token() const = 0;
    virtual void on_reached_front() = 0;
    virtual void on_sink_destroyed() = 0;

    static bool left_is_higher_priority(const internal_exit_write_t *left, const internal_exit_write_t *right) {
      return left->get_token().timestamp < right->get_token().timestamp;
    }
  };

  class exit_read_t : public internal_exit_read_t, public signal_t {
   public:
    // No sink until begin().
    exit_read_t();
    // Enters the sink; when the turn has come already, the exit is pulsed before this returns.
    exit_read_t(fifo_enforcer_sink_t *sink, fifo_enforcer_read_token_t token);
    // Ends the exit when it has a sink and has not ended.
    ~exit_read_t() override;
    exit_read_t(const exit_read_t &) = delete;
    exit_read_t &operator=(const exit_read_t &) = delete;

    void begin(fifo_enforcer_sink_t *sink, fifo_enforcer_read_token_t token);
    // The operation is finished (or abandoned before its turn).
    void end();

   private:
    fifo_enforcer_read_token_t get_token() const override { return token_; }
    void on_reached_front() override;
    void on_sink_destroyed() override;

    fifo_enforcer_sink_t *parent_;
    bool ended_;
    fifo_enforcer_read_token_t token_;
  };

  class exit_write_t : public internal_exit_write_t, public signal_t {
   public:
    exit_write_t();
    exit_write_t(fifo_enforcer_sink_t *sink, fifo_enforcer_write_token_t token);
    ~exit_write_t() override;
    exit_write_t(const exit_write_t &) = delete;
    exit_write_t &operator=(const exit_write_t &) = delete;

    void begin(fifo_enforcer_sink_t *sink, fifo_enforcer_write_token_t token);
    void end();

   private:
    fifo_enforcer_write_token_t get_token() const override { return token_; }
    void on_reached_front() override;
    void on_sink_destroyed() override;

    fifo_enforcer_sink_t *parent_;
    bool ended_;
    fifo_enforcer_write_token_t token_;
  };

  fifo_enforcer_sink_t();
  // Continues a source whose operations up to `state` have already been applied elsewhere.
  explicit fifo_enforcer_sink_t(const fifo_enforcer_state_t &state);
  // Exits that ended early may still wait here; a real exit waiting ends the process.
  ~fifo_enforcer_sink_t();
  fifo_enforcer_sink_t(const fifo_enforcer_sink_t &) = delete;
  fifo_enforcer_sink_t &operator=(const fifo_enforcer_sink_t &) = delete;

  // A token that this sink has already let past: operations issued after it at the source have finished here. A
  // correct source never sends one, and its exit would never be let through.
  bool is_behind(fifo_enforcer_read_token_t token) const { return token.timestamp < finished_state_.timestamp; }
  bool is_behind(fifo_enforcer_write_token_t token) const { return token.timestamp <= finished_state_.timestamp; }

 private:
  // Lets through every waiting exit whose turn has come; re-entrant calls only ask the outer one to go again.
  void pump();
  void finish_a_reader(fifo_enforcer_read_token_t token);
  void finish_a_writer(fifo_enforcer_write_token_t token);

  intrusive_priority_queue_t<internal_exit_read_t> waiting_readers_;
  intrusive_priority_queue_t<internal_exit_write_t> waiting_writers_;
  // The last finished write and the reads finished since it.
  fifo_enforcer_state_t finished_state_;
  bool in_pump_;
  bool pump_should_loop_;
};
