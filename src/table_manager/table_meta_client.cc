// The table metadata client: its per-thread copies of the map of known tables, the lookups on them, and the reads
// that ask the hosting servers for a table's status.

#include "table_manager/table_meta_client.hpp"

#include <functional>

#include "base/archive/stl_types.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/cross_thread_signal.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/pmap.hpp"
#include "core/concurrency/wait_any.hpp"
#include "rpc/mailbox/typed.hpp"
#include "runtime/thread_pool.hpp"

table_meta_client_t::table_meta_client_t(mailbox_manager_t *mailbox_manager, table_basic_configs_t *table_basic_configs,
                                         multi_table_manager_directory_t *multi_table_manager_directory,
                                         table_manager_directory_t *table_manager_directory,
                                         server_config_client_t *server_config_client)
    : mailbox_manager_(mailbox_manager),
      table_basic_configs_(table_basic_configs),
      multi_table_manager_directory_(multi_table_manager_directory),
      table_manager_directory_(table_manager_directory),
      server_config_client_(server_config_client) {
  // Threads are visited in ascending order, so a copy's position in the vector is its thread
  // number; this_thread_map() indexes by that number and depends on it.
  for (threadnum_t thread = 0; thread < get_thread_count(); ++thread) {
    per_thread_configs_.push_back(
        std::make_unique<cross_thread_watchable_map_var_t<uuid_u, table_basic_entry_t>>(table_basic_configs, thread));
  }
}

// The pointer belongs to the calling thread: after a switch to another thread it must be fetched
// again, since each thread has its own copy.
watchable_map_t<uuid_u, table_meta_client_t::table_basic_entry_t> *table_meta_client_t::this_thread_map() {
  return per_thread_configs_[get_thread_id()]->get_watchable();
}

// The walk does not stop at a match, because a second one must be noticed. The outputs are written
// at every match, so when ambiguous_table_exc_t is thrown they already hold the last match
// visited, and when no_such_table_exc_t is thrown they are untouched.
void table_meta_client_t::find(const uuid_u &database, const name_string_t &name, uuid_u *table_id_out,
                               std::string *primary_key_out) {
  size_t count = 0;
  auto visit = [&](const uuid_u &id, const table_basic_entry_t *entry) {
    if (entry->first.database == database && entry->first.name == name) {
      ++count;
      *table_id_out = id;
      if (primary_key_out != nullptr)
        *primary_key_out = entry->first.primary_key;
    }
  };
  // Every query finds its table here: the walk's function refers to the visitor instead of holding a copy, which
  // would be allocated for its captures.
  this_thread_map()->read_all(std::ref(visit));
  if (count == 0)
    throw no_such_table_exc_t();
  if (count >= 2)
    throw ambiguous_table_exc_t();
}

bool table_meta_client_t::exists(const uuid_u &table_id) {
  bool found = false;
  this_thread_map()->read_key(table_id, [&](const table_basic_entry_t *entry) { found = entry != nullptr; });
  return found;
}

// A name shared by several tables counts as existing: with two matches this answers true while
// find() throws ambiguous_table_exc_t.
bool table_meta_client_t::exists(const uuid_u &database, const name_string_t &name) {
  bool found = false;
  this_thread_map()->read_all([&](const uuid_u &, const table_basic_entry_t *entry) {
    found = found || (entry->first.database == database && entry->first.name == name);
  });
  return found;
}

void table_meta_client_t::get_basic_config(const uuid_u &table_id, table_basic_config_t *config_out) {
  this_thread_map()->read_key(table_id, [&](const table_basic_entry_t *entry) {
    if (entry == nullptr)
      throw no_such_table_exc_t();
    *config_out = entry->first;
  });
}

void table_meta_client_t::list_names(std::map<uuid_u, table_basic_config_t> *names_out) {
  this_thread_map()->read_all(
      [&](const uuid_u &id, const table_basic_entry_t *entry) { (*names_out)[id] = entry->first; });
}

namespace {

// The better of two cards of one table for a read that asks one server: a superseding epoch, then a leader, then
// a greater log index.
bool better_card(const table_manager_bcard_t &card, bool best_has_leader,
                 const multi_table_manager_timestamp_t &best_timestamp) {
  // Log indexes are compared only within one epoch: a card of a superseding epoch wins with index
  // 1 over index 900.
  if (card.timestamp.epoch.supersedes(best_timestamp.epoch))
    return true;
  if (card.timestamp.epoch != best_timestamp.epoch)
    return false;
  bool has_leader = card.leader.has_value();
  // A leader wins before log indexes are looked at: in one epoch a leader at index 5 beats a
  // follower at index 9. This matters for all_replicas_ready, which a follower answers with false.
  if (has_leader != best_has_leader)
    return has_leader;
  return card.timestamp.log_index > best_timestamp.log_index;
}

}  // namespace

// Groups the tables by peer, so that a peer gets one request per pass for all its tables, and
// strikes a table from tables_left at its first answer. What is left at the end was answered by
// nobody. A peer that fails does not throw; it only leaves its tables in the set.
void table_meta_client_t::get_status_from_servers(const std::optional<std::set<uuid_u>> &tables,
                                                  const table_status_request_t &request, server_selector_t selector,
                                                  const signal_t *interruptor, const status_callback_t &callback,
                                                  std::set<uuid_u> *unanswered_out) {
  guarantee(get_thread_id() == home_thread());
  std::set<uuid_u> tables_left;
  if (tables.has_value()) {
    tables_left = *tables;
  } else {
    // The manager's own map, on its thread: a copy may not have the newest tables yet.
    table_basic_configs_->read_all([&](const uuid_u &id, const table_basic_entry_t *) { tables_left.insert(id); });
  }
  // Asking one server per table gets a second try, with the targets worked out anew from the
  // directory for the tables still left. If P answers for A while Q disconnects before answering
  // for B, the second pass asks only about B, at whichever peer then has the best card.
  int passes = selector == server_selector_t::BEST_SERVER_ONLY ? 2 : 1;
  for (int pass = 0; pass < passes && !tables_left.empty(); ++pass) {
    std::map<peer_id_t, std::set<uuid_u>> targets;
    if (selector == server_selector_t::EVERY_SERVER) {
      table_manager_directory_->read_all(
          [&](const std::pair<peer_id_t, uuid_u> &key, const table_manager_bcard_t *) {
            if (tables_left.count(key.second) != 0)
              targets[key.first].insert(key.second);
          });
    } else if (selector == server_selector_t::BEST_SERVER_ONLY) {
      struct best_t {
        peer_id_t peer;
        bool has_leader = false;
        multi_table_manager_timestamp_t timestamp = multi_table_manager_timestamp_t::min();
      };
      // A slot starts with no leader and the minimum timestamp; a table whose cards never beat
      // that keeps the default peer, and the nil test below leaves it out of this pass.
      std::map<uuid_u, best_t> best;
      table_manager_directory_->read_all(
          [&](const std::pair<peer_id_t, uuid_u> &key, const table_manager_bcard_t *card) {
            if (tables_left.count(key.second) == 0)
              return;
            best_t &slot = best[key.second];
            if (better_card(*card, slot.has_leader, slot.timestamp)) {
              slot.peer = key.first;
              slot.has_leader = card->leader.has_value();
              slot.timestamp = card->timestamp;
            }
          });
      for (const auto &entry : best) {
        if (!entry.second.peer.is_nil())
          targets[entry.second.peer].insert(entry.first);
      }
    }
    std::vector<std::pair<peer_id_t, std::set<uuid_u>>> target_list(targets.begin(), targets.end());
    // The targets hold their own table sets, so erasing from tables_left while replies arrive does
    // not change what another peer is asked.
    pmap(target_list.size(), [&](int64_t i) {
      get_status_from_peer(target_list[i].first, target_list[i].second, request, interruptor, callback,
                           &tables_left);
    });
    // get_status_from_peer returns quietly on an interruption, so it is turned into an exception
    // here, once pmap is done and no call still uses these locals.
    if (interruptor->is_pulsed())
      throw interrupted_exc_t();
  }
  unanswered_out->insert(tables_left.begin(), tables_left.end());
}

// Reports only through the callback and tables_left. A missing directory entry, a disconnection,
// an interruption and a reply that lacks a table all look the same to the caller: the table stays
// in the set unless another peer answers for it.
void table_meta_client_t::get_status_from_peer(const peer_id_t &peer, const std::set<uuid_u> &tables,
                                               const table_status_request_t &request, const signal_t *interruptor,
                                               const status_callback_t &callback, std::set<uuid_u> *tables_left) {
  std::optional<multi_table_manager_bcard_t> bcard = multi_table_manager_directory_->get_key(peer);
  if (!bcard.has_value())
    return;
  disconnect_watcher_t disconnected(mailbox_manager_, bcard->get_status_mailbox.get_peer());
  cond_t got_reply;
  mailbox_t<void(std::map<uuid_u, table_status_response_t>)> reply_mailbox(
      mailbox_manager_, [&](const signal_t *, const std::map<uuid_u, table_status_response_t> &responses) {
        // Only the first reply counts; a later one must not run the callback again for the same
        // server.
        if (got_reply.is_pulsed())
          return;
        for (const auto &response : responses) {
          // A peer may answer for tables it was not asked about; those are not ours to report.
          if (tables.count(response.first) == 0)
            continue;
          callback(bcard->server_id, response.first, response.second);
          tables_left->erase(response.first);
        }
        // Pulsed after the loop, so that the wait below takes the reply as received only when
        // every table in it has been dealt with.
        got_reply.pulse();
      });
  send_mailbox(mailbox_manager_, bcard->get_status_mailbox, tables, request, reply_mailbox.get_address());
  wait_any_t done(&got_reply, &disconnected, interruptor);
  done.wait_lazily_ordered();
}

void table_meta_client_t::throw_failure(const uuid_u &table_id) {
  if (table_basic_configs_->get_key(table_id).has_value())
    throw failed_table_op_exc_t();
  throw no_such_table_exc_t();
}

// One answer is enough: with EVERY_SERVER, two servers of three may stay silent and the call still
// succeeds, with the callback run once. Only silence from all of them throws.
void table_meta_client_t::get_table_status(const uuid_u &table_id, const table_status_request_t &request,
                                           server_selector_t selector, const signal_t *interruptor,
                                           const status_callback_t &callback) {
  std::set<uuid_u> unanswered;
  get_status_from_servers(std::set<uuid_u>{table_id}, request, selector, interruptor, callback, &unanswered);
  if (!unanswered.empty())
    throw_failure(table_id);
}

namespace {

// A response that lacks what was asked for breaks the status service's promise.
const table_config_and_shards_t &required_config(const table_status_response_t &response) {
  guarantee(response.config.has_value(), "A status response lacks the configuration it was asked for.");
  return *response.config;
}

}  // namespace

void table_meta_client_t::get_config(const uuid_u &table_id, const signal_t *interruptor_on_caller,
                                     table_config_and_shards_t *config_out) {
  // Built on the caller's thread, before the switch, because the caller's interruptor belongs
  // there; the waits on the home thread then use this signal. The other reads below keep the same
  // order.
  cross_thread_signal_t interruptor(interruptor_on_caller, home_thread());
  on_thread_t thread_switcher(home_thread());
  table_status_request_t request;
  request.want_config = true;
  get_table_status(table_id, request, server_selector_t::BEST_SERVER_ONLY, &interruptor,
                   [&](const server_id_t &, const uuid_u &, const table_status_response_t &response) {
                     *config_out = required_config(response);
                   });
}

void table_meta_client_t::list_configs(const signal_t *interruptor_on_caller,
                                       std::map<uuid_u, table_config_and_shards_t> *configs_out,
                                       std::map<uuid_u, table_basic_config_t> *disconnected_configs_out) {
  cross_thread_signal_t interruptor(interruptor_on_caller, home_thread());
  on_thread_t thread_switcher(home_thread());
  configs_out->clear();
  table_status_request_t request;
  request.want_config = true;
  std::set<uuid_u> unanswered;
  get_status_from_servers(
      std::nullopt, request, server_selector_t::BEST_SERVER_ONLY, &interruptor,
      [&](const server_id_t &, const uuid_u &table_id, const table_status_response_t &response) {
        configs_out->emplace(table_id, required_config(response));
      },
      &unanswered);
  for (const uuid_u &table_id : unanswered) {
    // Looked up only now, after the wait, during which the table may have been dropped; such a
    // table appears in neither map.
    std::optional<table_basic_entry_t> entry = table_basic_configs_->get_key(table_id);
    if (entry.has_value())
      disconnected_configs_out->emplace(table_id, entry->first);
  }
}

void table_meta_client_t::get_status(const uuid_u &table_id, table_status_request_t::all_replicas_ready_mode_t mode,
                                     const signal_t *interruptor_on_caller,
                                     std::map<server_id_t, table_status_response_t> *statuses_out) {
  cross_thread_signal_t interruptor(interruptor_on_caller, home_thread());
  on_thread_t thread_switcher(home_thread());
  table_status_request_t request;
  request.want_config = true;
  request.want_sindexes = true;
  request.want_raft_state = true;
  request.want_contract_acks = true;
  request.want_shard_status = true;
  request.want_all_replicas_ready = true;
  request.all_replicas_ready_mode = mode;
  get_table_status(table_id, request, server_selector_t::EVERY_SERVER, &interruptor,
                   [&](const server_id_t &server, const uuid_u &, const table_status_response_t &response) {
                     statuses_out->emplace(server, response);
                   });
}

void table_meta_client_t::get_raft_leader(const uuid_u &table_id, const signal_t *interruptor_on_caller,
                                          std::optional<server_id_t> *leader_out) {
  cross_thread_signal_t interruptor(interruptor_on_caller, home_thread());
  on_thread_t thread_switcher(home_thread());
  // Answered from the directory cards alone, without a message to any server; an unknown table
  // leaves leader_out as it was instead of throwing.
  table_manager_directory_->read_all([&](const std::pair<peer_id_t, uuid_u> &key, const table_manager_bcard_t *card) {
    if (key.second == table_id && card->leader.has_value())
      *leader_out = card->server_id;
  });
}

void table_meta_client_t::get_shard_status(
    const uuid_u &table_id, table_status_request_t::all_replicas_ready_mode_t mode,
    const signal_t *interruptor_on_caller,
    std::map<server_id_t, range_map_t<key_range_t::right_bound_t, shard_replica_status_t>> *shard_statuses_out,
    bool *all_replicas_ready_out) {
  cross_thread_signal_t interruptor(interruptor_on_caller, home_thread());
  on_thread_t thread_switcher(home_thread());
  *all_replicas_ready_out = false;
  table_status_request_t request;
  request.want_shard_status = shard_statuses_out != nullptr;
  request.want_all_replicas_ready = true;
  request.all_replicas_ready_mode = mode;
  // Shard statuses are kept per server, so every host must be asked for them; the readiness bool
  // alone needs just a leader, which the choice of the best server prefers within an epoch.
  get_table_status(
      table_id, request,
      shard_statuses_out != nullptr ? server_selector_t::EVERY_SERVER : server_selector_t::BEST_SERVER_ONLY,
      &interruptor, [&](const server_id_t &server, const uuid_u &, const table_status_response_t &response) {
        // The bool is or-ed because a follower answers false: a leader's true among two followers'
        // false gives true in any order of replies.
        if (shard_statuses_out != nullptr)
          shard_statuses_out->emplace(server, response.shard_status);
        *all_replicas_ready_out = *all_replicas_ready_out || response.all_replicas_ready;
      });
}

void table_meta_client_t::get_sindex_status(
    const uuid_u &table_id, const signal_t *interruptor_on_caller,
    std::map<std::string, std::pair<sindex_definition_t, sindex_status_t>> *indexes_out) {
  indexes_out->clear();
  table_config_and_shards_t config;
  // Called before the switch below, as get_config does its own switching from the caller's thread.
  // It also fixes the set of indexes: the merge loops over these, so an index found only in a
  // server's response is ignored.
  get_config(table_id, interruptor_on_caller, &config);
  for (const auto &index : config.config.sindexes) {
    sindex_status_t status;
    status.progress_numerator = 0.0;
    status.progress_denominator = 0.0;
    // Starts true and is afterwards only and-ed or set to false, so one server that is not ready
    // decides the result whatever the order of replies.
    status.ready = true;
    // Means that no start time is known. Cast to uint64_t in the merge, -1 becomes the largest
    // value, so the earliest real time wins: replies of -1, 500 and 300 give 300, and -1 remains
    // if no server has a time.
    status.start_time = -1;
    status.outdated =
        index.second.func_version != quql_version_t::LATEST && !index.second.func.is_simple_selector();
    indexes_out->emplace(index.first, std::make_pair(index.second, status));
  }
  cross_thread_signal_t interruptor(interruptor_on_caller, home_thread());
  on_thread_t thread_switcher(home_thread());
  table_status_request_t request;
  request.want_sindexes = true;
  get_table_status(table_id, request, server_selector_t::EVERY_SERVER, &interruptor,
                   [&](const server_id_t &, const uuid_u &, const table_status_response_t &response) {
                     for (auto &entry : *indexes_out) {
                       auto it = response.sindexes.find(entry.first);
                       if (it == response.sindexes.end() || !(it->second.first == entry.second.first)) {
                         entry.second.second.ready = false;
                         continue;
                       }
                       sindex_status_t &merged = entry.second.second;
                       const sindex_status_t &theirs = it->second.second;
                       // Numerators and denominators are summed apart, which weights each server
                       // by its share of the work: 30 of 100 and 10 of 300 give 40 of 400, a
                       // tenth, and not the mean of the two fractions.
                       merged.progress_numerator += theirs.progress_numerator;
                       merged.progress_denominator += theirs.progress_denominator;
                       merged.ready = merged.ready && theirs.ready;
                       if (static_cast<uint64_t>(theirs.start_time) < static_cast<uint64_t>(merged.start_time))
                         merged.start_time = theirs.start_time;
                     }
                   });
}
