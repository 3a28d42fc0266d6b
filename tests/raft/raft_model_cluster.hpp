#pragma once
// A simulated Raft group for the model test: members over memory storages, joined by a network that holds every
// call, reply and heartbeat announcement in flight until a seeded scheduler delivers it (in any order, some twice),
// drops it, or cuts the link it travels on. Members crash (destroyed, losing everything but their storage) and
// restart from what they stored. All runs on one thread under simulated time; the scheduler moves the clock.

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/auto_drainer.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/watchable_map_var.hpp"
#include "raft/memory_raft_storage.hpp"
#include "raft/raft_form_bytes.hpp"
#include "raft/raft_member.hpp"
#include "raft/test_state.hpp"
#include "runtime/coroutines.hpp"

namespace raft_model {

using state_t = raft_test::test_state_t;
using member_t = raft_member_t<state_t>;
using storage_t = raft_test::memory_raft_storage_t<state_t>;
using request_t = raft_rpc_request_t<state_t>;

class cluster_t;

// What one incarnation of a member sees of the network.
class endpoint_t : public raft_network_interface_t<state_t> {
 public:
  endpoint_t(cluster_t *cluster, int slot) : cluster_(cluster), slot_(slot) {}
  bool send_rpc(const raft_member_id_t &dest, const request_t &request, const signal_t *interruptor,
                raft_rpc_reply_t *reply_out) override;
  void set_virtual_heartbeat(std::optional<uint64_t> term) override;
  watchable_map_t<raft_member_id_t, std::optional<uint64_t>> *get_peer_heartbeats() override { return &connected; }

  watchable_map_var_t<raft_member_id_t, std::optional<uint64_t>> connected;

 private:
  cluster_t *cluster_;
  int slot_;
};

// A call waiting for its reply.
struct call_t {
  cond_t done;
  bool answered = false;
  raft_rpc_reply_t *reply_out = nullptr;
  int from = 0, to = 0;
};

// Something in flight between two members.
struct message_t {
  enum class kind_t { request, reply, heartbeat } kind;
  int from, to;
  // The link's generation when sent: a reply or heartbeat of an earlier connection is lost. A request that was on
  // its way when the connection went may still arrive, as bytes already received are handled, unless the receiver
  // has restarted since (its mailbox went with it).
  uint64_t link_generation;
  uint64_t receiver_incarnation;
  uint64_t call_id;
  request_t request;
  raft_rpc_reply_t reply;
  std::optional<uint64_t> heartbeat;
  // Heartbeat announcements of one member to another arrive in the order they were made.
  uint64_t sequence;
};

class cluster_t {
 public:
  // One running member and what it owns: the coroutines the network runs for it hold its drainer.
  struct incarnation_t {
    incarnation_t(cluster_t *cluster, int slot) : endpoint(cluster, slot), drainer(new auto_drainer_t) {}
    endpoint_t endpoint;
    std::unique_ptr<member_t> member;
    std::unique_ptr<auto_drainer_t> drainer;
  };

  cluster_t(int size, std::function<void(const std::string &)> on_violation)
      : on_violation_(std::move(on_violation)) {
    raft_config_t config;
    for (int i = 0; i < size; ++i) {
      ids_.push_back(raft_test::member(static_cast<uint8_t>(i + 1)));
      config.voting_members.insert(ids_.back());
    }
    for (int i = 0; i < size; ++i) {
      storages_.push_back(std::make_unique<storage_t>(make_initial_raft_persistent_state(state_t(), config)));
      heartbeats_.emplace_back();
      incarnations_.emplace_back();
      incarnation_numbers_.push_back(0);
    }
    links_.assign(size, std::vector<link_t>(size));
    for (int i = 0; i < size; ++i) start(i);
  }

  ~cluster_t() {
    for (int i = 0; i < size(); ++i)
      if (is_up(i)) stop(i);
  }

  int size() const { return static_cast<int>(ids_.size()); }
  bool is_up(int i) const { return incarnations_[i] != nullptr; }
  bool link_up(int i, int j) const { return i == j || links_[i][j].up; }
  member_t *member(int i) { return incarnations_[i]->member.get(); }
  storage_t *storage(int i) { return storages_[i].get(); }
  const raft_member_id_t &id(int i) const { return ids_[i]; }
  std::vector<message_t> &in_flight() { return in_flight_; }

  void start(int i) {
    incarnations_[i] = std::make_unique<incarnation_t>(this, i);
    ++incarnation_numbers_[i];
    heartbeats_[i] = std::nullopt;
    endpoint_t *e = &incarnations_[i]->endpoint;
    e->connected.set_key(ids_[i], std::nullopt);
    for (int j = 0; j < size(); ++j) {
      if (j == i || !is_up(j) || !links_[i][j].up) continue;
      connect(i, j);
    }
    incarnations_[i]->member =
        std::make_unique<member_t>(ids_[i], storages_[i].get(), e, "", raft_start_election_immediately_t::NO);
  }

  // Everything of the member but its storage goes; its calls and the messages to and from it are lost.
  void stop(int i) {
    std::unique_ptr<incarnation_t> gone = std::move(incarnations_[i]);
    for (int j = 0; j < size(); ++j) {
      if (j != i) disconnect(i, j);
    }
    gone->drainer.reset();
    gone->member.reset();
  }

  void cut(int i, int j) {
    if (!links_[i][j].up) return;
    links_[i][j].up = links_[j][i].up = false;
    disconnect(i, j);
  }

  void heal(int i, int j) {
    if (links_[i][j].up) return;
    links_[i][j].up = links_[j][i].up = true;
    if (is_up(i) && is_up(j)) connect(i, j);
  }

  // Hands the message at `index` to its receiver; with `keep` a copy stays in flight, to arrive again later.
  void deliver(size_t index, bool keep) {
    message_t m = in_flight_[index];
    if (!keep) in_flight_.erase(in_flight_.begin() + index);
    if (!is_up(m.to)) return;
    if (m.kind == message_t::kind_t::request ? incarnation_numbers_[m.to] != m.receiver_incarnation
                                             : !is_up(m.from) || links_[m.from][m.to].generation != m.link_generation) {
      return;
    }
    switch (m.kind) {
      case message_t::kind_t::request: {
        incarnation_t *target = incarnations_[m.to].get();
        coro_t::spawn_sometime([this, m, target, keepalive = auto_drainer_t::lock_t(target->drainer.get())] {
          raft_rpc_reply_t reply;
          if (!target->member->on_rpc(m.request, &reply)) return;
          // The replier crashed meanwhile, or the connection was lost.
          if (incarnations_[m.to].get() != target || !is_up(m.from) ||
              links_[m.to][m.from].generation != m.link_generation) {
            return;
          }
          message_t answer = m;
          answer.kind = message_t::kind_t::reply;
          answer.from = m.to;
          answer.to = m.from;
          answer.reply = reply;
          in_flight_.push_back(answer);
        });
        break;
      }
      case message_t::kind_t::reply: {
        auto it = calls_.find(m.call_id);
        if (it == calls_.end()) return;
        call_t *call = it->second;
        calls_.erase(it);
        *call->reply_out = m.reply;
        call->answered = true;
        call->done.pulse();
        break;
      }
      case message_t::kind_t::heartbeat: {
        link_t &link = links_[m.from][m.to];
        if (m.sequence <= link.last_heartbeat_applied) return;
        link.last_heartbeat_applied = m.sequence;
        incarnations_[m.to]->endpoint.connected.set_key(ids_[m.from], m.heartbeat);
        break;
      }
    }
  }

  // A lost message: a call or reply ends its call as a lost connection would; a heartbeat announcement is resent
  // (the directory does not lose them while the link holds).
  void drop(size_t index) {
    message_t m = in_flight_[index];
    in_flight_.erase(in_flight_.begin() + index);
    if (m.kind == message_t::kind_t::heartbeat) {
      in_flight_.push_back(m);
      return;
    }
    fail_call(m.call_id);
  }

  // Starts a proposal of `value` on member i in a coroutine of its own; it does nothing when i is not ready.
  void propose(int i, int32_t value) {
    incarnation_t *inc = incarnations_[i].get();
    coro_t::spawn_sometime([inc, value, keepalive = auto_drainer_t::lock_t(inc->drainer.get())] {
      try {
        member_t::proposal_lock_t lock(inc->member.get(), keepalive.get_drain_signal());
        inc->member->propose_change_internal(&lock, state_t::change_t{value});
      } catch (const interrupted_exc_t &) {
      }
    });
  }

  // What every member has stored: its term and vote, snapshot point, commit index and the terms of its entries.
  std::string describe() const {
    std::string out;
    for (int i = 0; i < size(); ++i) {
      const raft_persistent_state_t<state_t> &ps = storages_[i]->state;
      out += "\n  member " + std::to_string(i) + (is_up(i) ? "" : " (down)") + ": term " +
             std::to_string(ps.current_term) + ", snapshot at " + std::to_string(ps.log.prev_index) + " (term " +
             std::to_string(ps.log.prev_term) + "), commit " + std::to_string(ps.commit_index) + ", entry terms [";
      for (uint64_t index = ps.log.prev_index + 1; index <= ps.log.get_latest_index(); ++index)
        out += (index == ps.log.prev_index + 1 ? "" : " ") + std::to_string(ps.log.get_entry_term(index));
      out += "]";
    }
    return out;
  }

  // Starts a change of the voting and non-voting members on member i, as propose() does.
  void propose_config(int i, const raft_config_t &config) {
    incarnation_t *inc = incarnations_[i].get();
    coro_t::spawn_sometime([inc, config, keepalive = auto_drainer_t::lock_t(inc->drainer.get())] {
      try {
        member_t::proposal_lock_t lock(inc->member.get(), keepalive.get_drain_signal());
        inc->member->propose_config_change_internal(&lock, config);
      } catch (const interrupted_exc_t &) {
      }
    });
  }

  // The leader each term was announced by, over the whole run.
  const std::map<uint64_t, int> &announced_leaders() const { return announced_leaders_; }

 private:
  friend class endpoint_t;

  struct link_t {
    bool up = true;
    // Moves on at every cut, so that what was in flight on the old connection is lost.
    uint64_t generation = 0;
    uint64_t last_heartbeat_applied = 0;
  };

  void connect(int i, int j) {
    incarnations_[i]->endpoint.connected.set_key(ids_[j], heartbeats_[j]);
    incarnations_[j]->endpoint.connected.set_key(ids_[i], heartbeats_[i]);
  }

  void disconnect(int i, int j) {
    links_[i][j].generation = links_[j][i].generation = next_generation_++;
    if (is_up(i)) incarnations_[i]->endpoint.connected.delete_key(ids_[j]);
    if (is_up(j)) incarnations_[j]->endpoint.connected.delete_key(ids_[i]);
    std::vector<uint64_t> lost;
    for (const auto &[id, call] : calls_) {
      if ((call->from == i && call->to == j) || (call->from == j && call->to == i)) lost.push_back(id);
    }
    for (uint64_t id : lost) fail_call(id);
  }

  void fail_call(uint64_t call_id) {
    auto it = calls_.find(call_id);
    if (it == calls_.end()) return;
    call_t *call = it->second;
    calls_.erase(it);
    call->done.pulse();
  }

  bool send_rpc(int from, const raft_member_id_t &dest, const request_t &request, const signal_t *interruptor,
                raft_rpc_reply_t *reply_out) {
    // A member that is crashing calls nobody.
    if (!is_up(from)) return false;
    int to = -1;
    for (int j = 0; j < size(); ++j)
      if (ids_[j] == dest) to = j;
    if (to < 0 || !incarnations_[from]->endpoint.connected.get_key(dest).has_value()) return false;
    call_t call;
    call.reply_out = reply_out;
    call.from = from;
    call.to = to;
    const uint64_t call_id = next_call_id_++;
    calls_[call_id] = &call;
    message_t m{message_t::kind_t::request, from, to, links_[from][to].generation, incarnation_numbers_[to], call_id,
                request, {}, {}, 0};
    in_flight_.push_back(m);
    try {
      wait_interruptible(&call.done, interruptor);
    } catch (const interrupted_exc_t &) {
      calls_.erase(call_id);
      throw;
    }
    return call.answered;
  }

  void set_virtual_heartbeat(int from, std::optional<uint64_t> term) {
    // A crashing member's last withdrawal reaches nobody: its connections are gone already.
    if (!is_up(from)) return;
    if (term.has_value()) {
      auto [it, inserted] = announced_leaders_.emplace(*term, from);
      if (!inserted && it->second != from) {
        on_violation_("members " + std::to_string(it->second) + " and " + std::to_string(from) +
                      " both lead term " + std::to_string(*term));
      }
      check_leader_log(from, *term);
    }
    heartbeats_[from] = term;
    incarnations_[from]->endpoint.connected.set_key(ids_[from], term);
    for (int j = 0; j < size(); ++j) {
      if (j == from || !is_up(j) || !links_[from][j].up) continue;
      message_t m{message_t::kind_t::heartbeat, from, j, links_[from][j].generation, 0, 0, {}, {}, term,
                  ++heartbeat_sequence_};
      in_flight_.push_back(m);
    }
  }

 public:
  // An entry seen committed, and the lowest current term of a member that was seen holding it committed: it was
  // committed in that term or an earlier one.
  struct committed_t {
    raft_log_entry_t<state_t> entry;
    uint64_t term;
  };
  // Every entry committed anywhere so far, by index: a leader must hold every one committed before its term.
  std::map<uint64_t, committed_t> committed_entries;

 private:
  void check_leader_log(int leader, uint64_t term) {
    const raft_persistent_state_t<state_t> &ps = storages_[leader]->state;
    for (const auto &[index, committed] : committed_entries) {
      // A leader of an older term than the commit may lack the entry; it can commit nothing over it.
      if (index <= ps.log.prev_index || committed.term >= term) continue;
      if (index > ps.log.get_latest_index() || !(ps.log.get_entry_ref(index) == committed.entry)) {
        on_violation_("member " + std::to_string(leader) + " leads term " + std::to_string(term) +
                      " without the committed entry " + std::to_string(index));
        return;
      }
    }
  }

  std::function<void(const std::string &)> on_violation_;
  std::vector<raft_member_id_t> ids_;
  std::vector<std::unique_ptr<storage_t>> storages_;
  std::vector<std::optional<uint64_t>> heartbeats_;
  std::vector<std::unique_ptr<incarnation_t>> incarnations_;
  // How often each member was started.
  std::vector<uint64_t> incarnation_numbers_;
  std::vector<std::vector<link_t>> links_;
  std::vector<message_t> in_flight_;
  std::map<uint64_t, call_t *> calls_;
  std::map<uint64_t, int> announced_leaders_;
  uint64_t next_call_id_ = 1;
  uint64_t next_generation_ = 1;
  uint64_t heartbeat_sequence_ = 0;
};

inline bool endpoint_t::send_rpc(const raft_member_id_t &dest, const request_t &request, const signal_t *interruptor,
                                 raft_rpc_reply_t *reply_out) {
  return cluster_->send_rpc(slot_, dest, request, interruptor, reply_out);
}

inline void endpoint_t::set_virtual_heartbeat(std::optional<uint64_t> term) {
  cluster_->set_virtual_heartbeat(slot_, term);
}

}  // namespace raft_model
