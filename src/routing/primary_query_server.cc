// The primary query server: each request's turn on its client's FIFO sink, the callback, and the reply.
#include "routing/primary_query_server.hpp"

#include <utility>

#include "base/logger.hpp"
#include "core/concurrency/wait_any.hpp"

// Turns each request into one callback call and at most one reply. Each client_t passes itself to
// perform_request, which picks the reply, exit and callback by the request's variant and leaves
// the shared steps to answer. The clients share shutdown_signal_ but each has its own FIFO sink,
// so a gap in one client's tokens does not hold up another. multi_client_ is declared last, so it
// is destroyed first, while the signal its requests watch still exists.
primary_query_server_t::primary_query_server_t(mailbox_manager_t *mailbox_manager, const region_t &region,
                                               query_callback_t *callback)
    : mailbox_manager_(mailbox_manager), callback_(callback), region_(region), multi_client_(mailbox_manager, this) {}

// Pulsed before the members are destroyed, so that waiting requests and running callbacks give up
// instead of holding up the teardown of multi_client_.
primary_query_server_t::~primary_query_server_t() { shutdown_signal_.pulse(); }

primary_query_bcard_t primary_query_server_t::get_bcard() const {
  return primary_query_bcard_t(region_, multi_client_.get_business_card());
}

template <class request_t, class reply_t, class exit_t, class perform_t>
void primary_query_server_t::answer(const request_t &request, const peer_id_t &sender, client_t *client,
                                    const signal_t *leaving, const perform_t &perform) {
  // Tested before exit is made, since a token the sink has moved past has no turn left to wait
  // for.
  if (client->fifo_sink.is_behind(request.fifo_token)) {
    logWRN("Dropped a query from peer %s whose FIFO token was already passed.", uuid_to_str(sender.get_uuid()).c_str());
    return;
  }
  exit_t exit(&client->fifo_sink, request.fifo_token);
  {
    // A client that goes away leaves no one to fill a gap before this request's turn.
    wait_any_t turn_or_gone(&shutdown_signal_, leaving);
    wait_interruptible(&exit, &turn_or_gone);
  }
  // Built in its message, where a reply made and then moved there was zeroed twice and copied once.
  mailbox_built_message_t<reply_t> reply(std::in_place_index<0>);
  // Preset to FAILED, so that a refusal that sets nothing still goes out with a definite state.
  admin_err_t error{"", query_state_t::FAILED};
  if (!perform(&exit, &std::get<0>(*reply.value()), &error))
    *reply.value() = cannot_perform_query_exc_t(error.msg, error.query_state);
  reply.send(mailbox_manager_, request.reply_addr);
}

void primary_query_server_t::perform_request(const primary_query_request_t &request, const peer_id_t &sender,
                                             client_t *client, const signal_t *leaving) {
  if (shutdown_signal_.is_pulsed())
    return;
  if (const auto *read = std::get_if<primary_query_bcard_t::read_request_t>(&request)) {
    answer<primary_query_bcard_t::read_request_t, primary_read_reply_t, fifo_enforcer_sink_t::exit_read_t>(
        *read, sender, client, leaving,
        [&](fifo_enforcer_sink_t::exit_read_t *exit, read_response_t *response, admin_err_t *error) {
          // Refused after the turn has come, so the token is used up in order and the client's
          // later requests are not stuck behind it.
          if (read->read.read_mode == read_mode_t::OUTDATED || read->read.read_mode == read_mode_t::DEBUG_DIRECT) {
            logWRN("Refused a read from peer %s in a mode that the primary replica does not serve.",
                   uuid_to_str(sender.get_uuid()).c_str());
            *error = admin_err_t{"This read mode is not served by the primary replica. The read was not performed.",
                                 query_state_t::FAILED};
            return false;
          }
          // Only shutdown interrupts the callback; leaving counts just during the wait for the
          // turn.
          return callback_->on_read(read->read, exit, read->order_token, &shutdown_signal_, response, error);
        });
  } else {
    const auto &write = std::get<primary_query_bcard_t::write_request_t>(request);
    answer<primary_query_bcard_t::write_request_t, primary_write_reply_t, fifo_enforcer_sink_t::exit_write_t>(
        write, sender, client, leaving,
        [&](fifo_enforcer_sink_t::exit_write_t *exit, write_response_t *response, admin_err_t *error) {
          return callback_->on_write(write.write, exit, write.order_token, &shutdown_signal_, response, error);
        });
  }
}
