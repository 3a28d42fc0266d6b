#pragma once
// Test helpers for query routing: servers of one process, each a connection manager on a loopback port with its
// mailboxes; a stand-in for a region's primary query server that registers clients as the real one does (one
// request mailbox and FIFO sink per client), lets each request through its client's sink, records it, and answers
// as the test says (a response, a refusal, or nothing); and a stand-in for a replica's direct query server.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/archive/stl_types.hpp"
#include "core/concurrency/fifo_enforcer.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/watchable_variable.hpp"
#include "routing/direct_query_bcard.hpp"
#include "routing/primary_query_metadata.hpp"
#include "rpc/mailbox/mailbox_manager.hpp"
#include "rpc/mailbox/typed.hpp"
#include "rpc/mailbox_node.hpp"
#include "rpc/test_cluster.hpp"

namespace routing_test {

using rpc_test::mailbox_node_t;
using rpc_test::wait_for;
using rpc_test::wait_for_count;
using rpc_test::wait_for_peer;

// Servers joined to the first, each a running node with its mailboxes; built and destroyed on one thread of the
// pool.
class servers_t {
 public:
  explicit servers_t(size_t count) {
    for (size_t i = 0; i < count; ++i) servers.push_back(std::make_unique<mailbox_node_t>());
    for (size_t i = 1; i < count; ++i) rpc_test::connect(servers[i].get(), servers[0].get());
  }

  mailbox_node_t &operator[](size_t i) { return *servers[i]; }

  // Ends the server's connections and waits until the first server sees it gone.
  void disconnect(size_t i) {
    const peer_id_t peer = servers[i]->me();
    servers[i]->node.run.reset();
    wait_for_peer(&servers[0]->node.cluster, peer, false);
  }

  std::vector<std::unique_ptr<mailbox_node_t>> servers;
};

// One request as the stand-in let it through its client's sink.
struct handled_t {
  bool is_write;
  // The read's or the write's FIFO timestamp.
  uint64_t timestamp;
  std::variant<read_t, write_t> op;
};

class fake_primary_t {
 public:
  typedef std::function<std::optional<primary_read_reply_t>(const read_t &)> read_answer_t;
  typedef std::function<std::optional<primary_write_reply_t>(const write_t &)> write_answer_t;

  fake_primary_t(mailbox_manager_t *mailboxes, const region_t &region)
      : mailboxes_(mailboxes),
        region_(region),
        create_mailbox_(mailboxes,
                        [this](const signal_t *, const uuid_u &id, const peer_id_t &,
                               const multi_client_client_business_card_t<primary_query_request_t> &client) {
                          on_register(id, client);
                        }),
        delete_mailbox_(mailboxes, [this](const signal_t *, const uuid_u &id) {
          unregistered.push_back(id);
          clients_.erase(id);
          unregister_count.set_value(unregistered.size());
        }) {}
  fake_primary_t(const fake_primary_t &) = delete;
  fake_primary_t &operator=(const fake_primary_t &) = delete;

  primary_query_bcard_t bcard() const {
    multi_client_business_card_t<primary_query_request_t> mc;
    mc.create_mailbox = create_mailbox_.get_address();
    mc.delete_mailbox = delete_mailbox_.get_address();
    return primary_query_bcard_t(region_, mc);
  }

  // Whether a registration gets its introduction.
  bool introduce = true;
  // The answers; the defaults answer a read with a point read response holding `name`, a write with a point write
  // response.
  read_answer_t read_answer;
  write_answer_t write_answer;
  std::string name = "primary";

  std::vector<uuid_u> registered;
  std::vector<uuid_u> unregistered;
  watchable_variable_t<size_t> register_count{0};
  watchable_variable_t<size_t> unregister_count{0};
  // In the order the sinks let them through.
  std::vector<handled_t> handled;
  watchable_variable_t<size_t> handled_count{0};

 private:
  class client_t {
   public:
    client_t(fake_primary_t *parent, mailbox_manager_t *mailboxes)
        : request_mailbox(mailboxes, [this, parent](const signal_t *interruptor, const primary_query_request_t &r) {
            parent->on_request(this, r, interruptor);
          }) {}
    fifo_enforcer_sink_t sink;
    mailbox_t<void(primary_query_request_t)> request_mailbox;
  };

  void on_register(const uuid_u &id, const multi_client_client_business_card_t<primary_query_request_t> &client) {
    registered.push_back(id);
    register_count.set_value(registered.size());
    if (!introduce)
      return;
    auto entry = clients_.emplace(id, std::make_unique<client_t>(this, mailboxes_)).first;
    send_mailbox(mailboxes_, client.intro_mailbox, entry->second->request_mailbox.get_address());
  }

  void on_request(client_t *client, const primary_query_request_t &request, const signal_t *interruptor) {
    if (const auto *r = std::get_if<primary_query_bcard_t::read_request_t>(&request)) {
      fifo_enforcer_sink_t::exit_read_t exit(&client->sink, r->fifo_token);
      wait_interruptible(&exit, interruptor);
      handled.push_back({false, r->fifo_token.timestamp, r->read});
      handled_count.set_value(handled.size());
      std::optional<primary_read_reply_t> reply =
          read_answer ? read_answer(r->read)
                      : std::optional<primary_read_reply_t>(
                            read_response_t(point_read_response_t(ql::datum_t(datum_string_t(name)))));
      exit.end();
      if (reply.has_value())
        send_mailbox(mailboxes_, r->reply_addr, *reply);
    } else {
      const auto &w = std::get<primary_query_bcard_t::write_request_t>(request);
      fifo_enforcer_sink_t::exit_write_t exit(&client->sink, w.fifo_token);
      wait_interruptible(&exit, interruptor);
      handled.push_back({true, w.fifo_token.timestamp, w.write});
      handled_count.set_value(handled.size());
      std::optional<primary_write_reply_t> reply =
          write_answer ? write_answer(w.write)
                       : std::optional<primary_write_reply_t>(write_response_t(point_write_response_t()));
      exit.end();
      if (reply.has_value())
        send_mailbox(mailboxes_, w.reply_addr, *reply);
    }
  }

  mailbox_manager_t *mailboxes_;
  region_t region_;
  std::map<uuid_u, std::unique_ptr<client_t>> clients_;
  mailbox_t<void(uuid_u, peer_id_t, multi_client_client_business_card_t<primary_query_request_t>)> create_mailbox_;
  mailbox_t<void(uuid_u)> delete_mailbox_;
};

// A replica's direct query server that answers every read with a point read response holding its name, or, when
// told to be silent, records the read and answers nothing.
class fake_direct_t {
 public:
  fake_direct_t(mailbox_manager_t *mailboxes, std::string name)
      : name_(std::move(name)),
        read_mailbox_(mailboxes, [this, mailboxes](const signal_t *, const read_t &read,
                                                   const mailbox_addr_t<void(read_response_t)> &reply) {
          reads.push_back(read);
          read_count.set_value(reads.size());
          if (!silent)
            send_mailbox(mailboxes, reply, read_response_t(point_read_response_t(ql::datum_t(datum_string_t(name_)))));
        }) {}

  direct_query_bcard_t bcard() const {
    direct_query_bcard_t card;
    card.read_mailbox = read_mailbox_.get_address();
    return card;
  }

  bool silent = false;
  std::vector<read_t> reads;
  watchable_variable_t<size_t> read_count{0};

 private:
  std::string name_;
  direct_query_bcard_t::read_mailbox_t read_mailbox_;
};

// The name a point read response of a stand-in holds.
inline std::string answered_by(const read_response_t &response) {
  return std::get<point_read_response_t>(response.response.as_variant()).data.as_str().to_std();
}

}  // namespace routing_test
