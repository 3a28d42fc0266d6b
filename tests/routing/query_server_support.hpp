#pragma once
// Test helpers for the query servers: reads and writes tagged with a number, and a client of the primary query
// protocol that sends registrations and requests as a peer would (ids, claimed peers and FIFO tokens of the test's
// choosing), so that faults of the peer can be played too.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/concurrency/promise.hpp"
#include "raft/registrant.hpp"
#include "routing/primary_query_metadata.hpp"
#include "rpc/mailbox/mailbox_manager.hpp"
#include "rpc/mailbox_node.hpp"
#include "rpc/test_cluster.hpp"
#include "support/captured_log.hpp"

namespace query_server_test {

using rpc_test::connect;
using rpc_test::mailbox_node_t;

inline bool logged(const test_support::captured_log_t &log, const std::string &text) {
  for (const auto &line : log.lines)
    if (line.second.find(text) != std::string::npos)
      return true;
  return false;
}

inline read_t tagged_read(uint64_t tag, read_mode_t mode = read_mode_t::SINGLE) {
  region_t r = region_t::universe();
  r.beg = tag;
  return read_t(dummy_read_t(r), ql::profile_flag_t::DONT_PROFILE, mode);
}

inline write_t tagged_write(uint64_t tag) {
  region_t r = region_t::universe();
  r.beg = tag;
  return write_t(dummy_write_t(r), durability_choice_t::DEFAULT, ql::profile_flag_t::DONT_PROFILE,
                 ql::configured_limits_t());
}

// The tag of a read or write made above.
inline uint64_t tag_of(const read_t &read) { return std::get<dummy_read_t>(read.read.as_variant()).region.beg; }
inline uint64_t tag_of(const write_t &write) { return std::get<dummy_write_t>(write.write.as_variant()).region.beg; }

// One registration with a primary query server, driven by hand.
class raw_client_t {
 public:
  typedef multi_client_client_business_card_t<primary_query_request_t> client_card_t;
  typedef client_card_t::request_mailbox_addr_t request_addr_t;

  raw_client_t(mailbox_manager_t *manager, const primary_query_bcard_t &card)
      : manager_(manager),
        card_(card),
        intro_(manager, [this](const signal_t *, const request_addr_t &addr) {
          ++intros;
          if (!request_addr_.is_pulsed())
            request_addr_.pulse(addr);
        }) {}

  // Sends Register; claimed is the peer the body names.
  void send_register(const uuid_u &id, const peer_id_t &claimed) {
    client_card_t client;
    client.intro_mailbox = intro_.get_address();
    send_mailbox(manager_, card_.multi_client.create_mailbox, id, claimed, client);
  }
  void send_unregister(const uuid_u &id) { send_mailbox(manager_, card_.multi_client.delete_mailbox, id); }

  // Registers through a registrant (a fresh id, this server's own peer) and waits for the intro; the registration is
  // taken back when the client goes.
  void register_and_wait() {
    client_card_t client;
    client.intro_mailbox = intro_.get_address();
    registrant_ = std::make_unique<registrant_t<client_card_t>>(manager_, card_.multi_client, client);
    id = registrant_->get_registration_id();
    wait_for_intro();
  }
  void wait_for_intro() { rpc_test::wait_for(request_addr_.get_ready_signal(), "the intro"); }
  bool introduced() const { return request_addr_.is_pulsed(); }

  // Sends one request with its own reply mailbox; the returned waiter gets the reply.
  template <class reply_t>
  class pending_t {
   public:
    explicit pending_t(mailbox_manager_t *manager)
        : box(manager, [this](const signal_t *, const reply_t &r) {
            if (!reply.is_pulsed())
              reply.pulse(r);
          }) {}
    // Waits for the reply with the test's time limit.
    reply_t get() {
      rpc_test::wait_for(reply.get_ready_signal(), "the reply");
      return reply.assert_get_value();
    }

    promise_t<reply_t> reply;
    mailbox_t<void(reply_t)> box;
  };

  std::unique_ptr<pending_t<primary_read_reply_t>> send_read(const read_t &read, uint64_t fifo_timestamp) {
    auto pending = std::make_unique<pending_t<primary_read_reply_t>>(manager_);
    primary_query_bcard_t::read_request_t request;
    request.read = read;
    request.fifo_token = fifo_enforcer_read_token_t(fifo_timestamp);
    request.reply_addr = pending->box.get_address();
    send_mailbox(manager_, request_addr_.assert_get_value(), primary_query_request_t(request));
    return pending;
  }

  std::unique_ptr<pending_t<primary_write_reply_t>> send_write(const write_t &write, uint64_t timestamp,
                                                                 int64_t preceding_reads) {
    auto pending = std::make_unique<pending_t<primary_write_reply_t>>(manager_);
    primary_query_bcard_t::write_request_t request;
    request.write = write;
    request.fifo_token = fifo_enforcer_write_token_t(timestamp, preceding_reads);
    request.reply_addr = pending->box.get_address();
    send_mailbox(manager_, request_addr_.assert_get_value(), primary_query_request_t(request));
    return pending;
  }

  uuid_u id;
  int intros = 0;

 private:
  mailbox_manager_t *manager_;
  primary_query_bcard_t card_;
  promise_t<request_addr_t> request_addr_;
  mailbox_t<void(request_addr_t)> intro_;
  std::unique_ptr<registrant_t<client_card_t>> registrant_;
};

}  // namespace query_server_test
