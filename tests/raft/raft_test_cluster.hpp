#pragma once
// A Raft group in one thread for tests: members over storages in memory, joined by a network whose calls reach the
// other member's handler in a coroutine of their own, and whose links the test cuts and heals. Each member sees the
// members it is linked to (and itself) with the term each announces.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "core/concurrency/auto_drainer.hpp"
#include "core/concurrency/cond_var.hpp"
#include "raft/raft_member_support.hpp"
#include "runtime/coroutines.hpp"

namespace raft_test {

class test_cluster_t {
 public:
  test_cluster_t() = default;
  // Members leave one by one, each unreachable before it goes.
  ~test_cluster_t() {
    while (!nodes_.empty()) remove(nodes_.begin()->first);
  }
  test_cluster_t(const test_cluster_t &) = delete;
  test_cluster_t &operator=(const test_cluster_t &) = delete;

  void add(const raft_member_id_t &id, const raft_persistent_state_t<test_state_t> &ps,
           raft_start_election_immediately_t start = raft_start_election_immediately_t::NO) {
    auto node = std::make_unique<node_t>(this, id, ps);
    node_t *n = node.get();
    nodes_[id] = std::move(node);
    refresh_views();
    n->member = std::make_unique<member_t>(id, &n->storage, &n->network, "", start);
  }

  void remove(const raft_member_id_t &id) {
    auto it = nodes_.find(id);
    it->second->reachable = false;
    refresh_views();
    it->second->calls.reset();
    it->second->member.reset();
    nodes_.erase(it);
  }

  void cut(const raft_member_id_t &a, const raft_member_id_t &b) {
    cut_.insert(std::minmax(a, b));
    refresh_views();
  }
  void heal(const raft_member_id_t &a, const raft_member_id_t &b) {
    cut_.erase(std::minmax(a, b));
    refresh_views();
  }
  // Cuts every link of the member.
  void isolate(const raft_member_id_t &a) {
    for (const auto &[id, node] : nodes_) {
      if (id != a) cut_.insert(std::minmax(a, id));
    }
    refresh_views();
  }
  void heal_all() {
    cut_.clear();
    refresh_views();
  }

  member_t *member(const raft_member_id_t &id) { return nodes_.at(id)->member.get(); }
  storage_t *storage(const raft_member_id_t &id) { return &nodes_.at(id)->storage; }

  // The members that lead now, in any term.
  std::set<raft_member_id_t> leaders() {
    std::set<raft_member_id_t> out;
    for (const auto &[id, node] : nodes_) {
      if (node->member != nullptr && inspector_t::mode(node->member.get()) == member_t::mode_t::leader) {
        out.insert(id);
      }
    }
    return out;
  }

 private:
  class node_t;

  // A call in flight: its reply, once the handler has answered.
  struct call_t {
    raft_rpc_reply_t reply;
    bool answered = false;
    cond_t done;
  };

  class network_t : public raft_network_interface_t<test_state_t> {
   public:
    network_t(test_cluster_t *cluster, const raft_member_id_t &id) : cluster_(cluster), id_(id) {}
    bool send_rpc(const raft_member_id_t &dest, const request_t &request, const signal_t *interruptor,
                  raft_rpc_reply_t *reply_out) override {
      node_t *d = cluster_->linked_node(id_, dest);
      if (d == nullptr) return false;
      auto call = std::make_shared<call_t>();
      coro_t::spawn_sometime([d, request, call, keepalive = d->calls->lock()] {
        call->answered = d->member->on_rpc(request, &call->reply);
        call->done.pulse();
      });
      wait_interruptible(&call->done, interruptor);
      // A dropped request is never answered: the sender waits until it gives up.
      if (!call->answered) wait_interruptible(&never_, interruptor);
      *reply_out = call->reply;
      return true;
    }
    void set_virtual_heartbeat(std::optional<uint64_t> term) override {
      heartbeat = term;
      cluster_->refresh_views();
    }
    watchable_map_t<raft_member_id_t, std::optional<uint64_t>> *get_peer_heartbeats() override { return &view; }

    watchable_map_var_t<raft_member_id_t, std::optional<uint64_t>> view;
    std::optional<uint64_t> heartbeat;

   private:
    test_cluster_t *cluster_;
    raft_member_id_t id_;
    cond_t never_;
  };

  class node_t {
   public:
    node_t(test_cluster_t *cluster, const raft_member_id_t &id, const raft_persistent_state_t<test_state_t> &ps)
        : network(cluster, id), storage(ps), calls(std::make_unique<auto_drainer_t>()) {}
    network_t network;
    storage_t storage;
    std::unique_ptr<member_t> member;
    // The calls being handled by this member; drained before the member goes.
    std::unique_ptr<auto_drainer_t> calls;
    bool reachable = true;
  };

  bool linked(const raft_member_id_t &a, const raft_member_id_t &b) const {
    return a == b || cut_.count(std::minmax(a, b)) == 0;
  }

  node_t *linked_node(const raft_member_id_t &from, const raft_member_id_t &to) {
    auto it = nodes_.find(to);
    if (it == nodes_.end() || !it->second->reachable || it->second->member == nullptr || !linked(from, to)) {
      return nullptr;
    }
    return it->second.get();
  }

  // Brings every member's view in line with the links and the announced terms.
  void refresh_views() {
    for (const auto &[viewer, viewer_node] : nodes_) {
      for (const auto &[seen, seen_node] : nodes_) {
        if (seen_node->reachable && viewer_node->reachable && linked(viewer, seen)) {
          viewer_node->network.view.set_key(seen, seen_node->network.heartbeat);
        } else {
          viewer_node->network.view.delete_key(seen);
        }
      }
    }
  }

  std::map<raft_member_id_t, std::unique_ptr<node_t>> nodes_;
  std::set<std::pair<raft_member_id_t, raft_member_id_t>> cut_;
};

}  // namespace raft_test
