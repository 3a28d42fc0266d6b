#pragma once
// primary_query_client_t: the sending end of the primary query protocol. It registers once with a region's primary
// and then sends it the up-to-date reads and the writes of that region, one request and one reply each, in the
// order in which the caller took their FIFO exits; the primary's per-client sink restores that order from the
// requests' stamps whatever order the messages arrive in. Every wait ends when the caller's interruptor fires
// (interrupted_exc_t) or when the connection to the primary's server is lost. An operation may be sent and its
// reply awaited in two steps, so that one coroutine sends the operations of many primaries before it waits.

#include <memory>
#include <optional>
#include <type_traits>

#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/fifo_enforcer.hpp"
#include "core/concurrency/wait_any.hpp"
#include "perfmon/stage_times.hpp"
#include "raft/multi_client_client.hpp"
#include "region/hash_region.hpp"
#include "routing/primary_query_metadata.hpp"
#include "rpc/mailbox/mailbox_manager.hpp"
#include "rpc/mailbox/typed.hpp"
#include "shard/namespace_interface.hpp"

// The refusal of an operation whose primary's server went away before it answered.
inline constexpr const char *lost_contact_with_primary_message = "lost contact with primary replica";

class primary_query_client_t : public home_thread_mixin_debug_only_t {
 public:
  // One operation sent to a primary and the reply it awaits. Everything it needs is its own: the client may go
  // while it waits.
  template <class op_t>
  class sent_op_t {
   public:
    typedef std::conditional_t<std::is_same_v<op_t, read_t>, read_response_t, write_response_t> response_t;
    typedef std::conditional_t<std::is_same_v<op_t, read_t>, primary_read_reply_t, primary_write_reply_t> reply_t;

    // Watches the client's primary from now on, through `lost` when given (a watch of the client's primary's server
    // that the caller shares among the operations it sends there, and that outlives this), else through a watch of
    // its own; the client's send() sends it. The primary's response goes to *destination when it comes, which must
    // outlive this.
    sent_op_t(const primary_query_client_t *client, response_t *destination,
              const disconnect_watcher_t *lost = nullptr);
    sent_op_t(const sent_op_t &) = delete;
    sent_op_t &operator=(const sent_op_t &) = delete;

    // Once sent: pulsed when the reply came, when the primary's server went away, or when the interruptor given to
    // send() fired.
    const signal_t *ended() const { return &ended_; }
    // Once ended(): returns when the primary's response came to the destination, or throws what the operation's
    // wait ended with, as read() and write() do.
    void take_response();

   private:
    friend class primary_query_client_t;

    mailbox_manager_t *const mailbox_manager_;
    // When a write set out, for its round-trip time (0 for a read).
    const ticks_t start_;
    // The interruptor given to send().
    const signal_t *interruptor_ = nullptr;
    response_t *const destination_;
    // Made unless the caller gave a watch; lost_ is the one watched.
    std::optional<disconnect_watcher_t> own_lost_;
    const signal_t *lost_;
    // The primary's refusal, when its reply was one.
    std::optional<cannot_perform_query_exc_t> refusal_;
    cond_t replied_;
    // Last of the signals: it watches the others.
    wait_any_t ended_;
    mailbox_t<void(reply_t)> reply_mailbox_;
  };

  // An operation made in place in the message that carries it to the primary: a read or a write is a large value,
  // which every copy or move into a message copies in good part. Starts as the operation's default value.
  template <class op_t>
  class built_op_t {
   public:
    built_op_t();
    built_op_t(built_op_t &&) = default;
    built_op_t &operator=(built_op_t &&) = default;
    op_t *op() { return op_; }

   private:
    friend class primary_query_client_t;

    mailbox_built_message_t<primary_query_request_t> message_;
    // Into message_.
    op_t *op_;
  };

  // Returns once the primary has introduced the client's request mailbox. Throws interrupted_exc_t when the
  // interruptor fires first, cannot_perform_query_exc_t (FAILED) when the primary's server is not connected or goes
  // away first; Unregister is sent in both cases.
  primary_query_client_t(mailbox_manager_t *mailbox_manager, const primary_query_bcard_t &card,
                         const signal_t *interruptor);
  // No operation may be between taking its exit's turn and sending; operations waiting for their replies may go
  // on (they no longer use the client) until their callers interrupt them.
  ~primary_query_client_t();
  primary_query_client_t(const primary_query_client_t &) = delete;
  primary_query_client_t &operator=(const primary_query_client_t &) = delete;

  const region_t &get_region() const { return region_; }
  // The server of the primary.
  const peer_id_t &get_primary_peer() const { return primary_peer_; }

  // The order in which exits are taken is the order in which the primary sees the operations. Never waits.
  void new_read_token(fifo_enforcer_sink_t::exit_read_t *out);
  void new_write_token(fifo_enforcer_sink_t::exit_write_t *out);

  // Sends the operation, which it takes, once the exit's turn has come and fills *response_out with the primary's
  // response. Throws the primary's refusal unchanged, cannot_perform_query_exc_t "lost contact with primary replica"
  // (INDETERMINATE: the primary may have performed it) when its server goes away before answering, or
  // interrupted_exc_t (the interruptor must not be null). An interruption before the exit's turn ends the exit, so
  // that later operations go on.
  void read(read_t &&read, read_response_t *response_out, order_token_t order_token,
            fifo_enforcer_sink_t::exit_read_t *exiter, const signal_t *interruptor);
  void write(write_t &&write, write_response_t *response_out, order_token_t order_token,
             fifo_enforcer_sink_t::exit_write_t *exiter, const signal_t *interruptor);

  // The first step of read() and write(): sends the operation, built in its message and taken, as *sent once the
  // exit's turn has come, and returns. Throws interrupted_exc_t, having ended the exit, when the interruptor (not
  // null) fires before the turn. The interruptor must outlive *sent.
  void send(built_op_t<read_t> &&read, order_token_t order_token, fifo_enforcer_sink_t::exit_read_t *exiter,
            const signal_t *interruptor, sent_op_t<read_t> *sent);
  void send(built_op_t<write_t> &&write, order_token_t order_token, fifo_enforcer_sink_t::exit_write_t *exiter,
            const signal_t *interruptor, sent_op_t<write_t> *sent);

 private:
  template <class request_t, class op_t, class exit_t, class enter_t>
  void send_request(built_op_t<op_t> &&op, order_token_t order_token, exit_t *exiter, const signal_t *interruptor,
                    sent_op_t<op_t> *sent, const enter_t &enter);
  template <class op_t, class exit_t>
  void run(op_t &&op, typename sent_op_t<op_t>::response_t *response_out, order_token_t order_token, exit_t *exiter,
           const signal_t *interruptor);

  mailbox_manager_t *mailbox_manager_;
  region_t region_;
  peer_id_t primary_peer_;
  fifo_enforcer_source_t internal_fifo_source_;
  fifo_enforcer_sink_t internal_fifo_sink_;
  fifo_enforcer_source_t fifo_source_;
  std::unique_ptr<multi_client_client_t<primary_query_request_t>> multi_client_;
};
