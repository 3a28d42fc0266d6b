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
    if (interruptor != nullptr && interruptor->is_pulsed())
      throw;
    throw cannot_perform_query_exc_t(lost_contact_with_primary_message, query_state_t::FAILED);
  }
}

primary_query_client_t::~primary_query_client_t() { multi_client_.reset(); }

void primary_query_client_t::new_read_token(fifo_enforcer_sink_t::exit_read_t *out) {
  out->begin(&internal_fifo_sink_, internal_fifo_source_.enter_read());
}

void primary_query_client_t::new_write_token(fifo_enforcer_sink_t::exit_write_t *out) {
  out->begin(&internal_fifo_sink_, internal_fifo_source_.enter_write());
}

template <class request_t, class reply_t, class response_t, class op_t, class exit_t, class enter_t>
void primary_query_client_t::run(op_t &&op, response_t *response_out, order_token_t order_token, exit_t *exiter,
                                 const signal_t *interruptor, const enter_t &enter) {
  // Everything the operation needs once it has sent is its own: the client may go while it waits for the reply.
  mailbox_manager_t *const mailbox_manager = mailbox_manager_;
  disconnect_watcher_t lost(mailbox_manager, primary_peer_);
  std::optional<reply_t> reply;
  cond_t replied;
  mailbox_t<void(reply_t)> reply_mailbox(mailbox_manager, mailbox_takes_args, [&](const signal_t *, reply_t &&r) {
    if (!reply.has_value()) {
      reply.emplace(std::move(r));
      replied.pulse();
    }
  });

  // The turn has most often come already, and then there is nothing to wait for.
  if (!exiter->is_pulsed() || interruptor->is_pulsed()) {
    try {
      wait_interruptible(exiter, interruptor);
    } catch (const interrupted_exc_t &) {
      // Given up before its turn: the later operations of this client need not wait for the exit's destruction.
      exiter->end();
      throw;
    }
  }
  const mailbox_addr_t<void(primary_query_request_t)> destination = multi_client_->server_address();
  request_t request{std::move(op), order_token, enter(), reply_mailbox.get_address()};
  exiter->end();
  send_mailbox(mailbox_manager, destination, primary_query_request_t(std::move(request)));

  wait_any_t done(&replied, &lost, interruptor);
  done.wait_lazily_unordered();
  if (interruptor->is_pulsed())
    throw interrupted_exc_t();
  if (!reply.has_value())
    throw cannot_perform_query_exc_t(lost_contact_with_primary_message, query_state_t::INDETERMINATE);
  if (cannot_perform_query_exc_t *refusal = std::get_if<cannot_perform_query_exc_t>(&*reply))
    throw *refusal;
  *response_out = std::move(std::get<response_t>(*reply));
}

void primary_query_client_t::read(read_t &&read, read_response_t *response_out, order_token_t order_token,
                                  fifo_enforcer_sink_t::exit_read_t *exiter, const signal_t *interruptor) {
  run<primary_query_bcard_t::read_request_t, primary_read_reply_t>(
      std::move(read), response_out, order_token, exiter, interruptor, [this]() { return fifo_source_.enter_read(); });
}

void primary_query_client_t::write(write_t &&write, write_response_t *response_out, order_token_t order_token,
                                   fifo_enforcer_sink_t::exit_write_t *exiter, const signal_t *interruptor) {
  const ticks_t start = stage_times::start();
  run<primary_query_bcard_t::write_request_t, primary_write_reply_t>(std::move(write), response_out, order_token,
                                                                     exiter, interruptor,
                                                                     [this]() { return fifo_source_.enter_write(); });
  stage_times::add_since(stage_times::stage_t::write_round_trip, start);
}
