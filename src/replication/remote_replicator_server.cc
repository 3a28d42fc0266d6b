// The remote replicator server: the registration handshake of a proxy replica, its exchanges with the secondary,
// and the secondary's ready message.

#include "replication/remote_replicator_server.hpp"

#include "base/log_rate_limit.hpp"
#include "base/logger.hpp"
#include "core/concurrency/interruptor.hpp"

namespace {

// Sends the message with a fresh reply mailbox's address as its last argument and waits for the one answer, which
// goes where response_out points; an answer after the wait has ended is dropped with the mailbox.
template <class response_t, class... request_args_t, class... args_t>
void exchange(mailbox_manager_t *manager, const mailbox_addr_t<void(request_args_t...)> &dest,
              const signal_t *interruptor, response_t *response_out, const args_t &...args) {
  cond_t answered;
  mailbox_t<void(response_t)> reply(manager, [&](const signal_t *, const response_t &response) {
    if (answered.is_pulsed())
      return;
    *response_out = response;
    answered.pulse();
  });
  send_mailbox(manager, dest, args..., reply.get_address());
  wait_interruptible(&answered, interruptor);
}

}  // namespace

remote_replicator_server_t::remote_replicator_server_t(mailbox_manager_t *mailbox_manager,
                                                       primary_dispatcher_t *primary_dispatcher)
    : mailbox_manager_(mailbox_manager), primary_dispatcher_(primary_dispatcher), registrar_(mailbox_manager, this) {}

remote_replicator_server_bcard_t remote_replicator_server_t::get_bcard() const {
  remote_replicator_server_bcard_t bcard;
  bcard.branch = primary_dispatcher_->get_branch_id();
  bcard.region = primary_dispatcher_->get_branch_birth_certificate().origin.get_domain();
  bcard.registrar = registrar_.get_business_card();
  return bcard;
}

remote_replicator_server_t::proxy_replica_t::proxy_replica_t(remote_replicator_server_t *parent,
                                                             const remote_replicator_client_bcard_t &client_bcard,
                                                             const peer_id_t &registrant, const signal_t *)
    : client_bcard_(client_bcard),
      registrant_(registrant),
      parent_(parent),
      ready_mailbox_(parent->mailbox_manager_,
                     mailbox_t<void()>::sender_function_t(
                         [this](const signal_t *, const peer_id_t &sender) { on_ready(sender); })) {
  // A secondary names every mailbox; a card that lacks one would have the proxy send to nowhere.
  if (client_bcard_.intro_mailbox.is_nil() || client_bcard_.write_async_mailbox.is_nil() ||
      client_bcard_.write_sync_mailbox.is_nil() || client_bcard_.dummy_mailbox.is_nil() ||
      client_bcard_.read_mailbox.is_nil()) {
    logERR("The secondary on server %s registered a card that lacks a mailbox; its registration is dropped.",
           client_bcard_.server_id.print().c_str());
    broken_.pulse();
    return;
  }
  state_timestamp_t streaming_begin_point;
  registration_ = std::make_unique<primary_dispatcher_t::dispatchee_registration_t>(
      parent_->primary_dispatcher_, this, client_bcard_.server_id, 1.0, &streaming_begin_point);
  remote_replicator_client_intro_t intro;
  intro.streaming_begin_point = streaming_begin_point;
  intro.ready_mailbox = ready_mailbox_.get_address();
  send_mailbox(parent_->mailbox_manager_, client_bcard_.intro_mailbox, intro);
}

// The ready mailbox goes first (declared last), then the registration, which interrupts the exchanges in progress
// and waits for them.
remote_replicator_server_t::proxy_replica_t::~proxy_replica_t() {}

void remote_replicator_server_t::proxy_replica_t::perform_read(const read_t &read, state_timestamp_t min_timestamp,
                                                               const signal_t *interruptor,
                                                               read_response_t *response_out) {
  guarantee(is_ready_);
  exchange(parent_->mailbox_manager_, client_bcard_.read_mailbox, interruptor, response_out, read, min_timestamp);
}

void remote_replicator_server_t::proxy_replica_t::perform_write_acked(const write_t &write, state_timestamp_t timestamp,
                                                                      order_token_t order_token,
                                                                      write_durability_t durability,
                                                                      const signal_t *interruptor,
                                                                      write_response_t *response_out) {
  guarantee(is_ready_);
  exchange(parent_->mailbox_manager_, client_bcard_.write_sync_mailbox, interruptor, response_out, write, timestamp,
           order_token, durability);
}

void remote_replicator_server_t::proxy_replica_t::perform_write_unacked(const write_t &write,
                                                                        state_timestamp_t timestamp,
                                                                        order_token_t order_token,
                                                                        const signal_t *interruptor) {
  cond_t acknowledged;
  mailbox_t<void()> ack(parent_->mailbox_manager_,
                        [&](const signal_t *) { acknowledged.pulse_if_not_already_pulsed(); });
  send_mailbox(parent_->mailbox_manager_, client_bcard_.write_async_mailbox, write, timestamp, order_token,
               ack.get_address());
  wait_interruptible(&acknowledged, interruptor);
}

void remote_replicator_server_t::proxy_replica_t::perform_dummy_write(const signal_t *interruptor,
                                                                      write_response_t *response_out) {
  guarantee(is_ready_);
  exchange(parent_->mailbox_manager_, client_bcard_.dummy_mailbox, interruptor, response_out);
}

// A secondary says it is ready once; a second ready message breaks the protocol, and the secondary loses its
// registration and hears so. A ready message from any other peer says nothing about this secondary.
void remote_replicator_server_t::proxy_replica_t::on_ready(const peer_id_t &sender) {
  static log_rate_limit_t foreign_ready_limit(10000);
  if (sender != registrant_) {
    log_rate_limited(&foreign_ready_limit, log_level_warn,
                     "A ready message for the secondary on server %s came from a peer that did not register it; it "
                     "is ignored.",
                     client_bcard_.server_id.print().c_str());
    return;
  }
  if (broken_.is_pulsed())
    return;
  if (is_ready_) {
    logERR("The secondary on server %s said twice that it is ready; its registration is dropped.",
           client_bcard_.server_id.print().c_str());
    broken_.pulse();
    // Without a ready mailbox, a second introduction tells the secondary that it must register again.
    send_mailbox(parent_->mailbox_manager_, client_bcard_.intro_mailbox, remote_replicator_client_intro_t());
    return;
  }
  is_ready_ = true;
  registration_->set_ready();
}
