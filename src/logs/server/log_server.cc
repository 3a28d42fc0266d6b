// Log transfer between processes.

#include "logs/server/log_server.hpp"

#include <utility>

#include "base/logger.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/promise.hpp"
#include "core/concurrency/wait_any.hpp"

namespace {

// The wire lets any 32-bit nanoseconds through, but times are compared and printed only within a second's; a peer's
// line with others is dropped.
void drop_lines_out_of_range(const peer_id_t &peer, std::vector<log_message_t> *lines) {
  const size_t before = lines->size();
  // std::erase_if keeps the relative order of what remains, so the list is still newest first.
  std::erase_if(*lines, [](const log_message_t &line) { return !log_message_times_in_range(line); });
  if (lines->size() != before) {
    // With 5 lines received and 3 kept this reports 2 log lines; with 4 kept it reports 1 log
    // line.
    logWRN("Dropped %zu log line%s from peer %s whose times have nanoseconds outside 0 to 999999999.",
           before - lines->size(), before - lines->size() == 1 ? "" : "s", uuid_to_str(peer.get_uuid()).c_str());
  }
}

}  // namespace

// The mailbox is the last member, so both pointers its handler uses are set before a request can
// arrive, and it is destroyed before they are.
log_server_t::log_server_t(mailbox_manager_t *mailbox_manager, thread_pool_log_writer_t *writer)
    : mailbox_manager_(mailbox_manager),
      writer_(writer),
      request_mailbox_(mailbox_manager,
                       [this](const signal_t *interruptor, int32_t max_lines, const timespec &min_timestamp,
                              const timespec &max_timestamp, const log_reply_mailbox_t::address_t &reply) {
                         handle_request(interruptor, max_lines, min_timestamp, max_timestamp, reply);
                       }) {}

log_server_business_card_t log_server_t::get_business_card() const {
  return log_server_business_card_t(request_mailbox_.get_address());
}

void log_server_t::handle_request(const signal_t *interruptor, int32_t max_lines, const timespec &min_timestamp,
                                  const timespec &max_timestamp, const log_reply_mailbox_t::address_t &reply) {
  // The window's ends are compared with the lines' times, which requires a second's nanoseconds.
  if (!log_time_in_range(min_timestamp) || !log_time_in_range(max_timestamp)) {
    logWRN("Dropped a log request from peer %s whose times have nanoseconds outside 0 to 999999999.",
           uuid_to_str(reply.get_peer().get_uuid()).c_str());
    return;
  }
  log_server_reply_t answer;
  try {
    // Assigning a vector selects the variant's first alternative, which goes out with tag 1 even
    // when no line matched.
    answer.result = writer_->tail(max_lines, min_timestamp, max_timestamp, interruptor);
  } catch (const log_read_exc_t &e) {
    // A string selects the second alternative, tag 2, which fetch_log_file turns back into a
    // log_read_exc_t on the asking side.
    answer.result = std::string(e.what());
  } catch (const interrupted_exc_t &) {
    // The server goes away: the asker waits for its disconnect or its interruptor.
    return;
  }
  send_mailbox(mailbox_manager_, reply, answer);
}

std::vector<log_message_t> fetch_log_file(mailbox_manager_t *mailbox_manager, const log_server_business_card_t &card,
                                          int32_t max_lines, const timespec &min_timestamp,
                                          const timespec &max_timestamp, const signal_t *interruptor) {
  // Declared before the reply mailbox, whose handler refers to it, so it is destroyed after that
  // mailbox.
  promise_t<log_server_reply_t> promise;
  const peer_id_t server_peer = card.address.get_peer();
  // Only the asked process answers, and only its first answer counts.
  log_reply_mailbox_t reply_mailbox(
      mailbox_manager, [&](const signal_t *, const peer_id_t &sender, const log_server_reply_t &reply) {
        if (sender == server_peer && !promise.get_ready_signal()->is_pulsed()) promise.pulse(reply);
      });
  // The reply mailbox must exist by now, because its address travels in the request.
  send_mailbox(mailbox_manager, card.address, max_lines, min_timestamp, max_timestamp,
               reply_mailbox.get_address());
  disconnect_watcher_t disconnected(mailbox_manager, server_peer);
  wait_any_t done(promise.get_ready_signal(), &disconnected);
  // A request the server drops brings neither a reply nor a disconnect; then it is the interruptor
  // that ends this wait.
  wait_interruptible(&done, interruptor);
  log_server_reply_t reply;
  // The promise decides, not which signal woke the wait: if the reply and a disconnect both came
  // in, the reply is still used.
  if (!promise.try_get_value(&reply)) throw log_transfer_exc_t();
  if (auto *lines = std::get_if<std::vector<log_message_t>>(&reply.result)) {
    drop_lines_out_of_range(server_peer, lines);
    // The vector lives inside the local reply, so without the move every message would be copied.
    return std::move(*lines);
  }
  throw log_read_exc_t(std::get<std::string>(reply.result));
}
