#pragma once
// A Raft member reachable across the cluster: it owns the member, answers the calls that reach its request mailbox,
// sends the member's calls to the request mailboxes named by the other members' cards, and publishes its own card.
// The owner keeps in `peers` the cards of the members of the same group that the directory shows (this member's own
// among them); the member sees them as its connected members, each with the heartbeat its card announces.
// Everything runs on the constructing thread.

#include <stdint.h>

#include <memory>
#include <optional>
#include <string>

#include "base/logger.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/wait_any.hpp"
#include "core/concurrency/watchable_map_transform.hpp"
#include "core/concurrency/watchable_variable.hpp"
#include "raft/raft_business_card.hpp"
#include "raft/raft_member.hpp"
#include "raft/raft_network_interface.hpp"
#include "rpc/mailbox/mailbox_manager.hpp"
#include "rpc/mailbox/typed.hpp"

template <class state_t>
class raft_networked_member_t : public raft_network_interface_t<state_t> {
 public:
  typedef raft_business_card_t<state_t> card_t;

  raft_networked_member_t(const raft_member_id_t &this_member_id, mailbox_manager_t *mailbox_manager,
                          watchable_map_t<raft_member_id_t, card_t> *peers,
                          raft_storage_interface_t<state_t> *storage, const std::string &log_prefix,
                          raft_start_election_immediately_t start_election_immediately)
      : mailbox_manager_(mailbox_manager), peers_(peers), log_prefix_(log_prefix),
        connected_members_(peers, [](const card_t *card) { return &card->virtual_heartbeat; }),
        member_(std::make_unique<raft_member_t<state_t>>(this_member_id, storage, this, log_prefix,
                                                         start_election_immediately)),
        rpc_mailbox_(std::make_unique<typename card_t::rpc_mailbox_t>(
            mailbox_manager,
            [this](const signal_t *, const raft_rpc_request_t<state_t> &request,
                   const typename card_t::reply_address_t &reply_address) { on_rpc(request, reply_address); })) {
    // The address goes out only now that the mailbox exists.
    card_t card;
    card.rpc = rpc_mailbox_->get_address();
    business_card_.set_value(card);
  }

  // The mailbox goes first, so that no call reaches the member any more; then the member, whose stepping down may
  // still withdraw its heartbeat from the card.
  ~raft_networked_member_t() override {
    rpc_mailbox_.reset();
    member_.reset();
  }
  raft_networked_member_t(const raft_networked_member_t &) = delete;
  raft_networked_member_t &operator=(const raft_networked_member_t &) = delete;

  raft_member_t<state_t> *get_raft() { return member_.get(); }
  std::unique_ptr<watchable_t<card_t>> get_business_card() { return business_card_.get_watchable(); }

 private:
  // Waits for the reply, the loss of the connection to the destination's process, the destination's card leaving
  // `peers` or changing its request mailbox (a restarted member, which never answers its predecessor's calls), or
  // the interruptor, whichever comes first: a call to a member that is gone or replaced ends even while its server
  // stays connected, and one to a member that takes it and never answers ends with the caller's interruptor.
  bool send_rpc(const raft_member_id_t &dest, const raft_rpc_request_t<state_t> &request, const signal_t *interruptor,
                raft_rpc_reply_t *reply_out) override {
    const std::optional<card_t> card = peers_->get_key(dest);
    if (!card.has_value() || card->rpc.is_nil()) return false;
    disconnect_watcher_t disconnected(mailbox_manager_, card->rpc.get_peer());
    cond_t card_gone;
    typename watchable_map_t<raft_member_id_t, card_t>::key_subscription_t card_watch(
        peers_, dest,
        [&](const card_t *now) {
          if (now == nullptr || now->rpc != card->rpc) card_gone.pulse_if_not_already_pulsed();
        },
        initial_call_t::NO);
    cond_t got_reply;
    bool answered = false;
    mailbox_t<void(raft_rpc_reply_t)> reply_mailbox(
        mailbox_manager_, [&](const signal_t *, const raft_rpc_reply_t &reply) {
          if (got_reply.is_pulsed()) return;
          // A reply of another kind than the request could only confuse the caller: the call has failed.
          if (reply.reply.index() == request.request.index()) {
            *reply_out = reply;
            answered = true;
          } else if (!log_prefix_.empty()) {
            logWRN("%s: Dropped a Raft reply of the wrong kind from %s.", log_prefix_.c_str(),
                   card->rpc.human_readable().c_str());
          }
          got_reply.pulse();
        });
    send_mailbox(mailbox_manager_, card->rpc, request, reply_mailbox.get_address());
    wait_any_t done(&got_reply, &disconnected, &card_gone);
    wait_interruptible(&done, interruptor);
    return answered;
  }

  void set_virtual_heartbeat(std::optional<uint64_t> term) override {
    business_card_.apply_atomic_op([&](card_t *card) {
      if (card->virtual_heartbeat == term) return false;
      card->virtual_heartbeat = term;
      return true;
    });
  }

  watchable_map_t<raft_member_id_t, std::optional<uint64_t>> *get_peer_heartbeats() override {
    return &connected_members_;
  }

  // A request the member drops (no correct member could have sent it) gets no reply.
  void on_rpc(const raft_rpc_request_t<state_t> &request, const typename card_t::reply_address_t &reply_address) {
    raft_rpc_reply_t reply;
    if (!member_->on_rpc(request, &reply)) return;
    send_mailbox(mailbox_manager_, reply_address, reply);
  }

  mailbox_manager_t *const mailbox_manager_;
  watchable_map_t<raft_member_id_t, card_t> *const peers_;
  const std::string log_prefix_;
  watchable_map_value_transform_t<raft_member_id_t, card_t, std::optional<uint64_t>> connected_members_;
  // Before the member, which withdraws its heartbeat as it goes.
  watchable_variable_t<card_t> business_card_;
  std::unique_ptr<raft_member_t<state_t>> member_;
  std::unique_ptr<typename card_t::rpc_mailbox_t> rpc_mailbox_;
};
