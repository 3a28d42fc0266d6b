// The local replicator: the move of the store onto the primary's new branch, and the forwarding of dispatched
// operations to its replica.

#include "replication/local_replicator.hpp"

#include "replication/version_blob.hpp"

local_replicator_t::local_replicator_t(mailbox_manager_t *mailbox_manager, const server_id_t &server_id,
                                       primary_dispatcher_t *primary, store_view_t *store,
                                       branch_history_manager_t *branch_history_manager,
                                       const signal_t *interruptor)
    : store_(store),
      replica_(mailbox_manager, store, branch_history_manager, primary->get_branch_id(),
               primary->get_branch_birth_certificate().initial_timestamp) {
  const branch_birth_certificate_t birth_certificate = primary->get_branch_birth_certificate();
  {
    on_thread_t thread_switcher(branch_history_manager->home_thread());
    // The branch is recorded before the store names it. Stopping between the two steps leaves an
    // unused branch in the history, while the reverse order could leave a store whose version
    // cannot be traced back.
    branch_history_manager->create_branch(primary->get_branch_id(), birth_certificate);
  }

  write_token_t token;
  store->take_write_token(&token);
  // The whole region takes one version, whatever mix it held: pieces at timestamps 5 and 8 both
  // become (new branch, 8), and the old versions survive only as the origin in the birth
  // certificate.
  store->write_metainfo(
      version_metainfo(store->get_region(), version_t(primary->get_branch_id(), birth_certificate.initial_timestamp)),
      order_token_t(), &token, write_durability_t::hard, interruptor);

  state_timestamp_t first_timestamp;
  // Registration comes last because deliveries may begin as soon as it exists, and they use
  // replica_ and the store. The priority of 2.0 only settles ties between equally fresh
  // dispatchees when a read is routed.
  registration_ = std::make_unique<primary_dispatcher_t::dispatchee_registration_t>(primary, this, server_id, 2.0,
                                                                                    &first_timestamp);
  // A data write spawned since the dispatcher was built would have raised this timestamp and never
  // reached this replica.
  guarantee(first_timestamp == primary->get_branch_birth_certificate().initial_timestamp);
  registration_->set_ready();
}

local_replicator_t::~local_replicator_t() {
  // Done by hand so that no delivery or read still uses the store when its changefeed server is
  // dropped; left to member destruction, it would happen after that call.
  registration_.reset();
  store_->drop_changefeed_server(store_->get_region());
}

void local_replicator_t::perform_read(const read_t &read, state_timestamp_t min_timestamp,
                                      const signal_t *interruptor, read_response_t *response_out) {
  replica_.perform_read(read, min_timestamp, interruptor, response_out);
}

void local_replicator_t::perform_write_acked(const write_t &write, state_timestamp_t timestamp,
                                             order_token_t order_token, write_durability_t durability,
                                             const signal_t *interruptor, write_response_t *response_out) {
  replica_.perform_write(write, timestamp, order_token, durability, interruptor, response_out);
}

void local_replicator_t::perform_write_unacked(const write_t &write, state_timestamp_t timestamp,
                                               order_token_t order_token, const signal_t *interruptor) {
  // The replica needs somewhere to put its response even though nobody is waiting for one.
  write_response_t dropped;
  replica_.perform_write(write, timestamp, order_token, write_durability_t::soft, interruptor, &dropped);
}

void local_replicator_t::perform_dummy_write(const signal_t *interruptor, write_response_t *response_out) {
  replica_.perform_dummy_write(interruptor, response_out);
}
