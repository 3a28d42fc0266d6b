#pragma once
// The primary's side of replication to its secondaries: each secondary's remote replicator client registers here,
// and gets a proxy replica inside the primary dispatcher that turns every write, dummy write and read the
// dispatcher hands it into one message to the secondary and waits for the answer. A proxy streams writes without
// acknowledgements until its secondary says it is ready; from then on its answers count as that server's. Only the
// peer that registered a proxy can make it ready; a proxy that its secondary makes ready twice is dropped, and the
// secondary is told so (by a second introduction, without a ready mailbox) so that it registers again.

#include <memory>

#include "core/concurrency/cond_var.hpp"
#include "raft/registrar.hpp"
#include "replication/primary_dispatcher.hpp"
#include "replication/remote_replicator_metadata.hpp"

class remote_replicator_server_t {
 public:
  remote_replicator_server_t(mailbox_manager_t *mailbox_manager, primary_dispatcher_t *primary_dispatcher);
  remote_replicator_server_t(const remote_replicator_server_t &) = delete;
  remote_replicator_server_t &operator=(const remote_replicator_server_t &) = delete;

  // The dispatcher's branch and region, and where secondaries register.
  remote_replicator_server_bcard_t get_bcard() const;

 private:
  // One registered secondary inside the dispatcher.
  class proxy_replica_t : public primary_dispatcher_t::dispatchee_t {
   public:
    // Joins the dispatcher and sends the secondary its introduction. The registrant is the peer whose connection
    // carried the registration.
    proxy_replica_t(remote_replicator_server_t *parent, const remote_replicator_client_bcard_t &client_bcard,
                    const peer_id_t &registrant, const signal_t *interruptor);
    // Stops taking the ready message, then leaves the dispatcher, interrupting the exchanges in progress.
    ~proxy_replica_t() override;
    proxy_replica_t(const proxy_replica_t &) = delete;
    proxy_replica_t &operator=(const proxy_replica_t &) = delete;

    bool is_primary() const override { return false; }
    void perform_read(const read_t &read, state_timestamp_t min_timestamp, const signal_t *interruptor,
                      read_response_t *response_out) override;
    void perform_write_acked(const write_t &write, state_timestamp_t timestamp, order_token_t order_token,
                             write_durability_t durability, const signal_t *interruptor,
                             write_response_t *response_out) override;
    void perform_write_unacked(const write_t &write, state_timestamp_t timestamp, order_token_t order_token,
                               const signal_t *interruptor) override;
    void perform_dummy_write(const signal_t *interruptor, write_response_t *response_out) override;

    // Pulsed when the secondary broke the protocol; the registrar then ends the registration.
    const signal_t *get_broken_signal() const { return &broken_; }

   private:
    void on_ready(const peer_id_t &sender);

    remote_replicator_client_bcard_t client_bcard_;
    peer_id_t registrant_;
    remote_replicator_server_t *parent_;
    bool is_ready_ = false;
    cond_t broken_;
    std::unique_ptr<primary_dispatcher_t::dispatchee_registration_t> registration_;
    // Last: destroyed first, so that no ready message arrives while the proxy leaves the dispatcher.
    mailbox_t<void()> ready_mailbox_;
  };

  mailbox_manager_t *mailbox_manager_;
  primary_dispatcher_t *primary_dispatcher_;
  // Last: its destruction tears down every proxy.
  registrar_t<remote_replicator_client_bcard_t, remote_replicator_server_t *, proxy_replica_t> registrar_;
};
