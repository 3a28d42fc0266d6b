// The primary query client: registration with the primary, and the send of each operation in its FIFO turn.

#include "routing/primary_query_client.hpp"

#include <optional>
#include <utility>
#include <variant>

#include "base/errors.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/wait_any.hpp"
#include "perfmon/stage_times.hpp"

// Registers with a primary, then sends it operations in the order their exits were taken and hands
// each reply to its caller. An internal source and sink order the callers on this side, while a
// second source stamps the requests for the primary. An operation waits for its exit's turn, takes
// its stamp, ends the exit and goes out; its reply then arrives at a mailbox of its own. That wait
// ends on the reply, the loss of the primary's server or the caller's interruptor, and
// take_response tells these apart.
primary_query_client_t::primary_query_client_t(mailbox_manager_t *mailbox_manager, const primary_query_bcard_t &card,
                                               const signal_t *interruptor)
    : mailbox_manager_(mailbox_manager),
      region_(card.region),
      primary_peer_(card.multi_client.create_mailbox.get_peer()) {
  disconnect_watcher_t lost(mailbox_manager_, primary_peer_);
  try {
    multi_client_ = std::make_unique<multi_client_client_t<primary_query_request_t>>(
        mailbox_manager_, card.multi_client, interruptor, &lost);
  } catch (const interrupted_exc_t &) {
    // The same exception comes for either signal, so the caller's interruptor is asked which it
    // was. If both have fired, the interruption wins. Otherwise the server was lost, and the state
    // is FAILED because no operation has been sent yet.
    if (interruptor != nullptr && interruptor->is_pulsed())
      throw;
    throw cannot_perform_query_exc_t(lost_contact_with_primary_message, query_state_t::FAILED);
  }
}

primary_query_client_t::~primary_query_client_t() { multi_client_.reset(); }

void primary_query_client_t::new_read_token(fifo_enforcer_sink_t::exit_read_t *out) {
  // The place in the queue is fixed here, at the call, and not when the operation is sent.
  out->begin(&internal_fifo_sink_, internal_fifo_source_.enter_read());
}

void primary_query_client_t::new_write_token(fifo_enforcer_sink_t::exit_write_t *out) {
  out->begin(&internal_fifo_sink_, internal_fifo_source_.enter_write());
}

// The reply mailbox is the last member, so what its callback touches is already built when it
// opens and still there when it closes. The destination is written directly from the callback,
// before take_response is called.
template <class op_t>
primary_query_client_t::sent_op_t<op_t>::sent_op_t(const primary_query_client_t *client, response_t *destination,
                                                   const disconnect_watcher_t *lost)
    : mailbox_manager_(client->mailbox_manager_),
      start_(std::is_same_v<op_t, write_t> ? stage_times::start() : 0),
      destination_(destination),
      lost_(lost),
      reply_mailbox_(mailbox_manager_, mailbox_takes_args, mailbox_never_waits, [this](const signal_t *, reply_t &&r) {
        // Only the first reply counts: after the pulse the caller may already be reading the
        // destination.
        if (replied_.is_pulsed())
          return;
        if (response_t *response = std::get_if<response_t>(&r))
          *destination_ = std::move(*response);
        else
          refusal_.emplace(std::move(std::get<cannot_perform_query_exc_t>(r)));
        // Pulsed last, so that a woken waiter finds the response or the refusal in place.
        replied_.pulse();
      }) {
  if (lost_ == nullptr)
    lost_ = &own_lost_.emplace(mailbox_manager_, client->primary_peer_);
}

// The message is made holding the request alternative for op_t, and op_ points at the operation
// inside it, so the caller fills in the very object that will be sent.
template <class op_t>
primary_query_client_t::built_op_t<op_t>::built_op_t()
    : message_(
          std::in_place_type<std::conditional_t<std::is_same_v<op_t, read_t>, primary_query_bcard_t::read_request_t,
                                                primary_query_bcard_t::write_request_t>>) {
  if constexpr (std::is_same_v<op_t, read_t>)
    op_ = &std::get<primary_query_bcard_t::read_request_t>(*message_.value()).read;
  else
    op_ = &std::get<primary_query_bcard_t::write_request_t>(*message_.value()).write;
}

template <class op_t>
void primary_query_client_t::sent_op_t<op_t>::take_response() {
  // Checked first: an interrupted operation throws even if its reply has come too.
  if (interruptor_->is_pulsed())
    throw interrupted_exc_t();
  // Not interrupted and no reply leaves only the lost server. The request was already sent, hence
  // INDETERMINATE and not FAILED.
  if (!replied_.is_pulsed())
    throw cannot_perform_query_exc_t(lost_contact_with_primary_message, query_state_t::INDETERMINATE);
  if (refusal_.has_value())
    throw *refusal_;
  // Reached only by writes that succeeded, so refused, lost and interrupted ones do not enter the
  // timing.
  if constexpr (std::is_same_v<op_t, write_t>)
    stage_times::add_since(stage_times::stage_t::write_round_trip, start_);
}

// The turn covers only the stamping of the request, not the round trip, so many operations can
// await replies at once. The enter argument takes a read or a write stamp from fifo_source_, to
// suit the request type.
template <class request_t, class op_t, class exit_t, class enter_t>
void primary_query_client_t::send_request(built_op_t<op_t> &&op, order_token_t order_token, exit_t *exiter,
                                          const signal_t *interruptor, sent_op_t<op_t> *sent, const enter_t &enter) {
  // Its own from here: a message that is written, or not sent, goes with it when this returns.
  mailbox_built_message_t<primary_query_request_t> message(std::move(op.message_));
  // The turn has most often come already, and then there is nothing to wait for.
  if (!exiter->is_pulsed() || interruptor->is_pulsed()) {
    // The caller may be sending the operations of several primaries in one batch: its messages go before this wait.
    const mailbox_manager_t::send_batch_t::pause_t pause(sent->mailbox_manager_);
    try {
      wait_interruptible(exiter, interruptor);
    } catch (const interrupted_exc_t &) {
      // Given up before its turn: the later operations of this client need not wait for the exit's destruction.
      exiter->end();
      throw;
    }
  }
  // The signals are joined only once the turn has come, and before the message leaves; an
  // operation given up above never gets this far.
  sent->interruptor_ = interruptor;
  sent->ended_.add(&sent->replied_);
  sent->ended_.add(sent->lost_);
  sent->ended_.add(interruptor);
  request_t &request = std::get<request_t>(*message.value());
  request.order_token = order_token;
  // Taken after the turn and before the exit ends, so stamps follow the order of the exits: if
  // write A took its exit before write B, B's turn comes only after A has its stamp. An operation
  // interrupted while waiting takes no stamp, so the primary is not left waiting for one that
  // never arrives.
  request.fifo_token = enter();
  request.reply_addr = sent->reply_mailbox_.get_address();
  // The next operation may go on before this message is sent, since the stamp already fixes its
  // place at the primary.
  exiter->end();
  message.send(sent->mailbox_manager_, multi_client_->server_address());
}

void primary_query_client_t::send(built_op_t<read_t> &&read, order_token_t order_token,
                                  fifo_enforcer_sink_t::exit_read_t *exiter, const signal_t *interruptor,
                                  sent_op_t<read_t> *sent) {
  send_request<primary_query_bcard_t::read_request_t>(std::move(read), order_token, exiter, interruptor, sent,
                                                      [this]() { return fifo_source_.enter_read(); });
}

void primary_query_client_t::send(built_op_t<write_t> &&write, order_token_t order_token,
                                  fifo_enforcer_sink_t::exit_write_t *exiter, const signal_t *interruptor,
                                  sent_op_t<write_t> *sent) {
  send_request<primary_query_bcard_t::write_request_t>(std::move(write), order_token, exiter, interruptor, sent,
                                                       [this]() { return fifo_source_.enter_write(); });
}

// Both steps in one call. The sent operation exists before the request leaves, so its reply
// mailbox and its watch on the server are ready for whatever comes back.
template <class op_t, class exit_t>
void primary_query_client_t::run(op_t &&op, typename sent_op_t<op_t>::response_t *response_out,
                                 order_token_t order_token, exit_t *exiter, const signal_t *interruptor) {
  sent_op_t<op_t> sent(this, response_out);
  built_op_t<op_t> built;
  *built.op() = std::move(op);
  send(std::move(built), order_token, exiter, interruptor, &sent);
  // This wait needs no interruptor of its own: ended() already includes the caller's.
  sent.ended()->wait_lazily_unordered();
  sent.take_response();
}

void primary_query_client_t::read(read_t &&read, read_response_t *response_out, order_token_t order_token,
                                  fifo_enforcer_sink_t::exit_read_t *exiter, const signal_t *interruptor) {
  run(std::move(read), response_out, order_token, exiter, interruptor);
}

void primary_query_client_t::write(write_t &&write, write_response_t *response_out, order_token_t order_token,
                                   fifo_enforcer_sink_t::exit_write_t *exiter, const signal_t *interruptor) {
  run(std::move(write), response_out, order_token, exiter, interruptor);
}

// The member templates are defined in this file alone, so other files that use these classes link
// against the instances made here.
template class primary_query_client_t::built_op_t<read_t>;
template class primary_query_client_t::built_op_t<write_t>;
template class primary_query_client_t::sent_op_t<read_t>;
template class primary_query_client_t::sent_op_t<write_t>;
