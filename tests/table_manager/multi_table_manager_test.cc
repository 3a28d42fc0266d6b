// The manager of all tables: actions applied only when their timestamp supersedes what it holds, so that any order
// converges on the newest state; actions that break the rules of their arguments dropped without a stop; a dropped
// table that stays dropped and is told to peers that come late; status requests; hosting a table (its Raft member
// elects itself), each action on a hosted table, a table whose stores do not open; visits of a table's stores and
// table manager under its entry's lock; a restart from the stored records; and a table hosted on two servers, whose
// second replica is backfilled and then follows the writes.

#include "table_manager/multi_table_manager.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/archive/stl_types.hpp"
#include "contract/contract_test_values.hpp"
#include "contract/cpu_sharding.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/watchable_variable.hpp"
#include "replication/standard_backfill_throttler.hpp"
#include "routing/primary_query_client.hpp"
#include "rpc/mailbox/mailbox_manager.hpp"
#include "rpc/test_cluster.hpp"
#include "runtime/thread_pool.hpp"
#include "store/store_exec_test_util.hpp"
#include "support/captured_log.hpp"
#include "support/little_endian.hpp"
#include "table_manager/hosting_action.hpp"
#include "table_manager/memory_table_persistence.hpp"
#include "table_manager/meta_client_cluster.hpp"

namespace {
namespace multi_table_manager_test {

typedef multi_table_manager_bcard_t::status_t status_t;
typedef multi_table_manager_timestamp_t stamp_t;
typedef multi_table_manager_t::basic_config_entry_t entry_t;

uuid_u table(uint8_t n) { return contract_test::id(n); }

table_basic_config_t basic(const char *name) {
  table_basic_config_t config;
  config.name = name_string_t::guarantee_valid(name);
  config.database = contract_test::id(0xdb);
  config.primary_key = "id";
  return config;
}

stamp_t stamp(microtime_t epoch_time, uint8_t epoch_id, uint64_t log_index) {
  stamp_t t;
  t.epoch.timestamp = epoch_time;
  t.epoch.id = contract_test::id(epoch_id);
  t.log_index = log_index;
  return t;
}

// One action as a sender puts it.
struct action_t {
  stamp_t timestamp;
  status_t status;
  std::optional<table_basic_config_t> basic_config;
  std::optional<raft_member_id_t> member_id;
  std::optional<raft_persistent_state_t<table_raft_state_t>> initial_state;
  std::optional<raft_start_election_immediately_t> election;
};

action_t inactive(const stamp_t &t, const char *name, status_t status = status_t::INACTIVE) {
  return {t, status, basic(name), std::nullopt, std::nullopt, std::nullopt};
}
action_t deleted() {
  return {stamp_t::deletion(), status_t::DELETED, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}
action_t active(const stamp_t &t) {
  return {t,
          status_t::ACTIVE,
          std::nullopt,
          raft_member_id_t(contract_test::id(0x77)),
          raft_persistent_state_t<table_raft_state_t>(),
          raft_start_election_immediately_t::NO};
}

// The disk of the running test, where the hosted tables' stores go.
serializer_test::disk_env_t *test_disk = nullptr;

// One server: its node, mailboxes and stored records, and its manager of all tables while it runs. All servers of
// a test see the same directories.
class server_t {
 public:
  explicit server_t(bool proxy = false) : proxy_(proxy), mailboxes(&node.cluster, 'M'), persistence(test_disk) {
    node.start();
  }
  ~server_t() {
    stop();
    node.run.reset();
  }

  void start(watchable_map_var_t<peer_id_t, multi_table_manager_bcard_t> *managers,
             watchable_map_var_t<std::pair<peer_id_t, uuid_u>, table_manager_bcard_t> *tables) {
    if (proxy_) {
      manager = std::make_unique<multi_table_manager_t>(&mailboxes, managers, tables);
    } else {
      manager = std::make_unique<multi_table_manager_t>(
          node.server_id, &mailboxes, &server_configs, &connections, &throttler, managers, tables, &persistence,
          [this](const uuid_u &) {
            return multi_table_manager_t::hosted_table_perfmons_t{&perfmons, &perfmons};
          });
      // The hosted tables' cards go into the directory under this server, as the server publishes them.
      published_ = std::make_unique<watchable_map_t<uuid_u, table_manager_bcard_t>::all_keys_subscription_t>(
          manager->get_table_manager_bcards(),
          [this, tables](const uuid_u &table_id, const table_manager_bcard_t *card) {
            if (card != nullptr) {
              tables->set_key(std::make_pair(peer(), table_id), *card);
            } else {
              tables->delete_key(std::make_pair(peer(), table_id));
            }
          },
          initial_call_t::YES);
    }
  }

  void stop() {
    published_.reset();
    manager.reset();
  }

  peer_id_t peer() { return node.cluster.get_me(); }

  std::optional<entry_t> entry(const uuid_u &table_id) { return manager->get_table_basic_configs()->get_key(table_id); }

  bool proxy_;
  rpc_test::test_node_t node;
  mailbox_manager_t mailboxes;
  memory_table_persistence_t persistence;
  watchable_map_var_t<server_id_t, server_config_versioned_t> server_configs;
  watchable_map_var_t<std::pair<server_id_t, server_id_t>, empty_value_t> connections;
  standard_backfill_throttler_t throttler;
  perfmon_collection_t perfmons;
  std::unique_ptr<multi_table_manager_t> manager;

 private:
  std::unique_ptr<watchable_map_t<uuid_u, table_manager_bcard_t>::all_keys_subscription_t> published_;
};

// Sends the action to the server's manager and counts its acknowledgements.
class sender_t {
 public:
  explicit sender_t(server_t *server)
      : server_(server), ack_mailbox_(&server->mailboxes, [this](const signal_t *) { acks.set_value(++ack_count); }) {}

  void send(const uuid_u &table_id, const action_t &a) {
    send_mailbox(&server_->mailboxes, server_->manager->get_multi_table_manager_bcard().action_mailbox, table_id,
                 a.timestamp, a.status, a.basic_config, a.member_id, a.initial_state, a.election,
                 ack_mailbox_.get_address());
  }
  // Sends it and waits for its acknowledgement.
  void apply(const uuid_u &table_id, const action_t &a) {
    size_t before = ack_count;
    send(table_id, a);
    wait_acks(before + 1);
  }
  void wait_acks(size_t n) {
    signal_timer_t limit(rpc_test::wait_limit_ms);
    try {
      acks.get_watchable()->run_until_satisfied([n](size_t c) { return c >= n; }, &limit);
    } catch (const interrupted_exc_t &) {
      ADD_FAILURE() << "no acknowledgement";
      throw;
    }
  }

  size_t ack_count = 0;
  watchable_variable_t<size_t> acks{0};
  mailbox_addr_t<void()> ack_address() const { return ack_mailbox_.get_address(); }

 private:
  server_t *server_;
  mailbox_t<void()> ack_mailbox_;
};

// A server whose manager runs alone, with the directories it reads and a sender of actions to it.
struct lone_server_t {
  explicit lone_server_t(bool proxy = false) : server(proxy) { server.start(&managers, &tables); }
  watchable_map_var_t<peer_id_t, multi_table_manager_bcard_t> managers;
  watchable_map_var_t<std::pair<peer_id_t, uuid_u>, table_manager_bcard_t> tables;
  server_t server;
  sender_t sender{&server};
};

void run(const std::function<void()> &body) {
  serializer_test::run_with_disk(
      [&](serializer_test::disk_env_t *disk) {
        test_disk = disk;
        body();
        test_disk = nullptr;
      },
      2);
}

// Applies the actions in every order to a fresh manager; each is acknowledged, stale or not, and the table ends in
// the state of the newest.
void expect_every_order_converges(const std::vector<action_t> &actions, const std::optional<action_t> &newest) {
  std::vector<size_t> order(actions.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  do {
    SCOPED_TRACE(testing::PrintToString(order));
    lone_server_t lone;
    server_t &server = lone.server;
    sender_t &sender = lone.sender;
    for (size_t i : order) sender.apply(table(1), actions[i]);
    if (newest.has_value()) {
      ASSERT_TRUE(server.entry(table(1)).has_value());
      EXPECT_EQ(entry_t(*newest->basic_config, newest->timestamp), *server.entry(table(1)));
      ASSERT_EQ(1u, server.persistence.inactive.count(table(1)));
      EXPECT_EQ(*newest->basic_config, server.persistence.inactive[table(1)].basic_config);
      EXPECT_EQ(newest->timestamp, server.persistence.inactive[table(1)].timestamp);
    } else {
      EXPECT_FALSE(server.entry(table(1)).has_value());
      EXPECT_TRUE(server.persistence.inactive.empty());
    }
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST(MultiTableManager, ActionsInAnyOrderConvergeOnTheNewest) {
  run([] {
    // Same epoch with a greater log index; then a later epoch; an equal timestamp is stale.
    action_t first = inactive(stamp(100, 0xe1, 3), "first", status_t::MAYBE_ACTIVE);
    action_t same_epoch_later = inactive(stamp(100, 0xe1, 7), "second");
    action_t same_time_greater_id = inactive(stamp(100, 0xe2, 0), "third", status_t::MAYBE_ACTIVE);
    action_t later_epoch = inactive(stamp(200, 0x01, 0), "fourth");
    action_t equal_stamp = inactive(stamp(200, 0x01, 0), "impostor");
    expect_every_order_converges({first, same_epoch_later, same_time_greater_id, later_epoch}, later_epoch);
    // Of two equal timestamps the first one applied stays.
    {
      lone_server_t lone;
      server_t &server = lone.server;
      sender_t &sender = lone.sender;
      sender.apply(table(1), later_epoch);
      sender.apply(table(1), equal_stamp);
      EXPECT_EQ(entry_t(basic("fourth"), later_epoch.timestamp), *server.entry(table(1)));
    }
    // A drop wins over everything, in every order.
    expect_every_order_converges({first, later_epoch, deleted(), same_time_greater_id}, std::nullopt);
  });
}

TEST(MultiTableManager, StaleActiveActionWarnsOnlyOfAnotherEpoch) {
  run([] {
    lone_server_t lone;
    server_t &server = lone.server;
    sender_t &sender = lone.sender;
    sender.apply(table(1), inactive(stamp(500, 0xe5, 9), "known"));
    const struct {
      stamp_t timestamp;
      bool warns;
    } cases[] = {{stamp(400, 0xe4, 20), true}, {stamp(500, 0xe5, 9), false}, {stamp(500, 0xe5, 2), false}};
    for (const auto &c : cases) {
      test_support::captured_log_t log;
      sender.apply(table(1), active(c.timestamp));
      size_t warnings = std::count_if(log.lines.begin(), log.lines.end(), [](const auto &line) {
        return line.first == log_level_warn && line.second.find("(known): Not adding a replica") != std::string::npos;
      });
      EXPECT_EQ(c.warns ? 1u : 0u, warnings) << c.timestamp.epoch.timestamp << "/" << c.timestamp.log_index;
      EXPECT_EQ(entry_t(basic("known"), stamp(500, 0xe5, 9)), *server.entry(table(1)));
    }
  });
}

TEST(MultiTableManager, ActionsBreakingTheirRulesAreDroppedAndLogged) {
  run([] {
    const stamp_t held = stamp(100, 0xe1, 1);
    stamp_t undeleting = stamp(0, 0xe9, 0);
    undeleting.epoch.timestamp = std::numeric_limits<microtime_t>::max();
    stamp_t unset = stamp(300, 0x01, 0);
    unset.epoch.id = uuid_u();
    action_t no_flag = active(stamp(300, 0xe3, 0));
    no_flag.election.reset();
    action_t config_with_member = inactive(stamp(300, 0xe3, 0), "x");
    config_with_member.member_id = raft_member_id_t(contract_test::id(0x55));
    action_t config_missing = inactive(stamp(300, 0xe3, 0), "x");
    config_missing.basic_config.reset();
    action_t active_with_config = active(stamp(300, 0xe3, 0));
    active_with_config.basic_config = basic("x");
    action_t deleted_late = deleted();
    deleted_late.timestamp = stamp(300, 0xe3, 0);
    const struct {
      const char *what;
      bool proxy;
      bool dropped_first;
      action_t action;
    } cases[] = {
        {"no configuration", false, false, config_missing},
        {"configuration with member id", false, false, config_with_member},
        {"ACTIVE with configuration", false, false, active_with_config},
        {"ACTIVE without election flag", false, false, no_flag},
        {"ACTIVE with unset epoch", false, false, active(unset)},
        {"ACTIVE with the largest epoch time", false, false, active(undeleting)},
        {"deletion without deletion timestamp", false, false, deleted_late},
        {"deletion timestamp, not deletion", false, false, inactive(stamp_t::deletion(), "x")},
        {"undeleting", false, true, inactive(undeleting, "back")},
        {"ACTIVE to a proxy", true, false, active(stamp(300, 0xe3, 0))},
    };
    for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      lone_server_t lone(c.proxy);
      server_t &server = lone.server;
      sender_t &sender = lone.sender;
      sender.apply(table(1), c.dropped_first ? deleted() : inactive(held, "held"));
      test_support::captured_log_t log;
      // Handled in the order sent; the refusal comes before any wait, so the second acknowledgement is the next's.
      sender.send(table(1), c.action);
      sender.apply(table(2), inactive(held, "next"));
      EXPECT_EQ(2u, sender.ack_count);
      bool logged = std::any_of(log.lines.begin(), log.lines.end(), [](const auto &line) {
        return line.second.find("Dropped an action for table") != std::string::npos;
      });
      EXPECT_TRUE(logged);
      if (c.dropped_first) {
        EXPECT_FALSE(server.entry(table(1)).has_value());
      } else {
        EXPECT_EQ(entry_t(basic("held"), held), *server.entry(table(1)));
      }
    }
  });
}

// An action's body as a peer writes it, fed to the server over its connection to itself: the fields in their order,
// and a presence byte above 1 or a status byte above 3 makes the body unreadable, so that no handler runs.
TEST(MultiTableManager, ActionBodyBytes) {
  run([] {
    lone_server_t lone;
    server_t &server = lone.server;
    raw_mailbox_t::address_t action = server.manager->get_multi_table_manager_bcard().action_mailbox.addr;
    raw_mailbox_t::address_t ack = lone.sender.ack_address().addr;
    auto body = [&](uint64_t log_index, const char *status, const char *config_presence, const char *member_presence,
                    const char *election_presence) {
      std::string bytes =
          archive_test::uuid_bytes(table(1)) + test_support::le64(100) +
          archive_test::uuid_bytes(contract_test::id(0xe1)) + test_support::le64(log_index) + std::string(status, 1) +
          std::string(config_presence, 1) + archive_test::serialized(basic("fed")) + std::string(member_presence, 1) +
          std::string("\x00", 1) + std::string(election_presence, 1) + archive_test::uuid_bytes(ack.peer.get_uuid()) +
          test_support::le32(static_cast<uint32_t>(ack.thread)) + test_support::le64(ack.mailbox_id);
      return test_support::le64(bytes.size()) + test_support::le32(static_cast<uint32_t>(action.thread)) +
             test_support::le64(action.mailbox_id) + bytes;
    };
    rpc_test::loopback_feeder_t feeder(&server.mailboxes);
    const char *const unreadable[][4] = {
        {"\x04", "\x01", "\x00", "\x00"}, {"\xff", "\x01", "\x00", "\x00"}, {"\x03", "\x02", "\x00", "\x00"},
        {"\x03", "\x01", "\x02", "\x00"}, {"\x03", "\x01", "\x00", "\x02"},
    };
    {
      test_support::captured_log_t log;
      for (const auto &c : unreadable) feeder.feed(body(9, c[0], c[1], c[2], c[3]));
      EXPECT_EQ(std::size(unreadable),
                static_cast<size_t>(std::count_if(log.lines.begin(), log.lines.end(), [](const auto &line) {
                  return line.second.find("Received an invalid cluster message") != std::string::npos;
                })));
    }
    feeder.feed(body(4, "\x03", "\x01", "\x00", "\x00"));
    lone.sender.wait_acks(1);
    EXPECT_EQ(entry_t(basic("fed"), stamp(100, 0xe1, 4)), *server.entry(table(1)));
    // INACTIVE, status byte 1.
    feeder.feed(body(5, "\x01", "\x01", "\x00", "\x00"));
    lone.sender.wait_acks(2);
    EXPECT_EQ(entry_t(basic("fed"), stamp(100, 0xe1, 5)), *server.entry(table(1)));
  });
}

// Waits until the server's map of known tables holds the key as the predicate wants.
template <class predicate_t>
void wait_entry(server_t *server, const uuid_u &table_id, const predicate_t &predicate, const char *what) {
  rpc_test::wait_for_key(
      server->manager->get_table_basic_configs(), table_id, [&](const entry_t *entry) { return predicate(entry); },
      what);
}

TEST(MultiTableManager, PeersThatComeLateLearnOfDropsAndOfTables) {
  run([] {
    for (bool late_is_proxy : {false, true}) {
      SCOPED_TRACE(late_is_proxy ? "proxy" : "full server");
      watchable_map_var_t<peer_id_t, multi_table_manager_bcard_t> managers;
      watchable_map_var_t<std::pair<peer_id_t, uuid_u>, table_manager_bcard_t> tables;
      server_t early;
      server_t late(late_is_proxy);
      late.node.join(early.node);
      rpc_test::wait_for_peer(&early.node.cluster, late.peer());
      rpc_test::wait_for_peer(&late.node.cluster, early.peer());
      early.start(&managers, &tables);
      managers.set_key(early.peer(), early.manager->get_multi_table_manager_bcard());
      sender_t sender(&early);
      sender.apply(table(1), inactive(stamp(100, 0xe1, 0), "dropped"));
      sender.apply(table(1), deleted());
      sender.apply(table(2), inactive(stamp(100, 0xe1, 4), "spread"));

      // The late server still holds the dropped table, and tells the early one of it at once: stale there.
      late.persistence.inactive[table(1)] = {basic("dropped"), stamp(100, 0xe1, 0)};
      late.start(&managers, &tables);
      if (!late_is_proxy) {
        ASSERT_TRUE(late.entry(table(1)).has_value());
      }
      managers.set_key(late.peer(), late.manager->get_multi_table_manager_bcard());

      wait_entry(
          &late, table(1), [](const entry_t *e) { return e == nullptr; }, "the drop reaching the late server");
      wait_entry(
          &late, table(2), [](const entry_t *e) { return e != nullptr; }, "the table reaching the late server");
      EXPECT_EQ(entry_t(basic("spread"), stamp(100, 0xe1, 4)), *late.entry(table(2)));
      if (!late_is_proxy) {
        EXPECT_EQ(0u, late.persistence.inactive.count(table(1)));
        EXPECT_EQ(1u, late.persistence.inactive.count(table(2)));
      }
      // Whatever came back from the late server, the early one keeps the table dropped, also after a newer action.
      sender.apply(table(1), inactive(stamp(900, 0xe9, 0), "revived"));
      EXPECT_FALSE(early.entry(table(1)).has_value());
      EXPECT_EQ(0u, early.persistence.inactive.count(table(1)));
      managers.delete_key(late.peer());
      late.stop();
    }
  });
}

// What a peer that appears is told of each table: a known table as MAYBE_ACTIVE with its configuration and
// timestamp, a dropped one as DELETED with the deletion timestamp, neither asking for an acknowledgement; a drop is
// told again when the peer publishes a card of its own for the table.
TEST(MultiTableManager, SyncMessages) {
  run([] {
    lone_server_t lone;
    meta_client_test::server_t peer;
    // The manager's syncs ask for no acknowledgement.
    peer.action_answer = meta_client_test::answer_t::SILENT;
    peer.node.start();
    peer.node.join(lone.server.node);
    rpc_test::wait_for_peer(&lone.server.node.cluster, peer.peer());
    lone.sender.apply(table(1), inactive(stamp(100, 0xe1, 4), "known"));
    lone.sender.apply(table(2), deleted());
    lone.managers.set_key(peer.peer(), peer.bcard());
    meta_client_test::wait_for_count(&peer.action_count, 2, "the peer's sync");
    std::map<uuid_u, meta_client_test::action_t> told;
    for (const auto &a : peer.actions) told.emplace(a.table_id, a);
    ASSERT_EQ(2u, told.size());
    const meta_client_test::action_t &known = told.at(table(1));
    EXPECT_EQ(status_t::MAYBE_ACTIVE, known.status);
    EXPECT_EQ(stamp(100, 0xe1, 4), known.timestamp);
    EXPECT_EQ(basic("known"), known.basic_config);
    EXPECT_FALSE(known.member_id.has_value() || known.initial_state.has_value() || known.election.has_value());
    const meta_client_test::action_t &dropped = told.at(table(2));
    EXPECT_EQ(status_t::DELETED, dropped.status);
    EXPECT_EQ(stamp_t::deletion(), dropped.timestamp);
    EXPECT_FALSE(dropped.basic_config.has_value() || dropped.member_id.has_value() ||
                 dropped.initial_state.has_value() || dropped.election.has_value());

    lone.tables.set_key(std::make_pair(peer.peer(), table(2)), peer.table_bcard(stamp(50, 0xe0, 0)));
    meta_client_test::wait_for_count(&peer.action_count, 3, "the drop told again");
    EXPECT_EQ(table(2), peer.actions.back().table_id);
    EXPECT_EQ(status_t::DELETED, peer.actions.back().status);
    lone.managers.delete_key(peer.peer());
    lone.server.stop();
    peer.node.run.reset();
  });
}

// The server's answer to a status request for the configurations of the tables.
std::map<uuid_u, table_status_response_t> configs_of(server_t *server, const std::set<uuid_u> &table_ids) {
  std::map<uuid_u, table_status_response_t> answer;
  cond_t answered;
  mailbox_t<void(std::map<uuid_u, table_status_response_t>)> reply(
      &server->mailboxes, [&](const signal_t *, const std::map<uuid_u, table_status_response_t> &a) {
        answer = a;
        answered.pulse();
      });
  table_status_request_t request;
  request.want_config = true;
  send_mailbox(&server->mailboxes, server->manager->get_multi_table_manager_bcard().get_status_mailbox, table_ids,
               request, reply.get_address());
  rpc_test::wait_for(&answered, "the status reply");
  return answer;
}

TEST(MultiTableManager, StatusRequestsAreAnsweredForHostedTablesOnly) {
  run([] {
    for (bool proxy : {false, true}) {
      SCOPED_TRACE(proxy ? "proxy" : "full server");
      lone_server_t lone(proxy);
      server_t &server = lone.server;
      sender_t &sender = lone.sender;
      sender.apply(table(1), inactive(stamp(100, 0xe1, 0), "known"));
      sender.apply(table(2), deleted());
      EXPECT_TRUE(configs_of(&server, {table(1), table(2), table(3)}).empty());
    }
  });
}

// The action that makes the server the one replica of a table: its member id from the initial Raft state, in which
// it is the only voting member.
action_t hosting(const stamp_t &t, const server_id_t &s, const char *name) {
  const auto replica = table_manager_test::lone_replica_state(s, basic(name));
  return {t, status_t::ACTIVE, std::nullopt, replica.first, replica.second, raft_start_election_immediately_t::YES};
}

// Waits until the hosted table's card shows a leader: its Raft member has elected itself and leads.
void wait_for_leader(server_t *server, const uuid_u &table_id) {
  rpc_test::wait_for_key(
      server->manager->get_table_manager_bcards(), table_id,
      [](const table_manager_bcard_t *card) { return card != nullptr && card->leader.has_value(); }, "a leader");
}

// A hosted table: stores made, its Raft member elected, its card published, its configuration known by name, its
// status answered; after a restart it is hosted again from the stored records, as the not-hosted table is known.
TEST(MultiTableManager, HostsATableAndRestartsFromTheStoredRecords) {
  run([] {
    lone_server_t lone;
    server_t &server = lone.server;
    sender_t &sender = lone.sender;
    sender.apply(table(1), inactive(stamp(100, 0xe1, 6), "kept"));
    sender.apply(table(2), inactive(stamp(100, 0xe1, 6), "dropped"));
    sender.apply(table(2), deleted());
    const action_t host = hosting(stamp(200, 0xe2, 0), server.node.server_id, "hosted");
    {
      test_support::captured_log_t log;
      sender.apply(table(3), host);
      EXPECT_TRUE(std::any_of(log.lines.begin(), log.lines.end(), [](const auto &line) {
        return line.second == "Table " + uuid_to_str(table(3)) + ": Added replica on this server.";
      }));
    }
    EXPECT_EQ(1u, server.persistence.open_stores.count(table(3)));
    EXPECT_EQ(host.member_id, server.persistence.active.at(table(3)).raft_member_id);
    wait_for_leader(&server, table(3));
    EXPECT_EQ(basic("hosted"), server.entry(table(3))->first);

    const std::map<uuid_u, table_status_response_t> answer = configs_of(&server, {table(1), table(3)});
    ASSERT_EQ(1u, answer.size());
    ASSERT_TRUE(answer.at(table(3)).config.has_value());
    EXPECT_EQ(basic("hosted"), answer.at(table(3)).config->config.basic);

    server.stop();
    EXPECT_TRUE(server.persistence.open_stores.empty());
    EXPECT_EQ(0, server.persistence.drops);
    server.start(&lone.managers, &lone.tables);
    EXPECT_EQ(1u, server.persistence.open_stores.count(table(3)));
    EXPECT_EQ(entry_t(basic("kept"), stamp(100, 0xe1, 6)), *server.entry(table(1)));
    EXPECT_FALSE(server.entry(table(2)).has_value());
    // Not told to start an election, the lone member still elects itself once its time-out passes.
    wait_for_leader(&server, table(3));
    EXPECT_EQ(basic("hosted"), server.entry(table(3))->first);
    // The restored timestamp still decides.
    sender.apply(table(1), inactive(stamp(100, 0xe1, 5), "older"));
    EXPECT_EQ(entry_t(basic("kept"), stamp(100, 0xe1, 6)), *server.entry(table(1)));
    sender.apply(table(1), inactive(stamp(100, 0xe1, 7), "newer"));
    EXPECT_EQ(entry_t(basic("newer"), stamp(100, 0xe1, 7)), *server.entry(table(1)));
  });
}

// What each action does to a hosted table: the same epoch and member change nothing, another one replaces the
// table manager on the same stores, MAYBE_ACTIVE leaves it hosted, INACTIVE and DELETED end the hosting and remove
// the stores.
TEST(MultiTableManager, ActionsOnAHostedTable) {
  run([] {
    struct case_t {
      const char *what;
      std::function<action_t(const server_id_t &)> action;
      bool hosted_after;
      int drops;
      const char *logged;
    };
    const std::vector<case_t> cases = {
        {"same epoch and member", [](const server_id_t &s) { return hosting(stamp(200, 0xe2, 9), s, "t"); }, true, 0,
         nullptr},
        {"another epoch", [](const server_id_t &s) { return hosting(stamp(300, 0xe3, 0), s, "t"); }, true, 0,
         "Reset replica on this server."},
        {"MAYBE_ACTIVE", [](const server_id_t &) { return inactive(stamp(300, 0xe3, 5), "t", status_t::MAYBE_ACTIVE); },
         true, 0, nullptr},
        {"INACTIVE", [](const server_id_t &) { return inactive(stamp(300, 0xe3, 5), "gone"); }, false, 1,
         "Removed replica on this server."},
        {"DELETED", [](const server_id_t &) { return deleted(); }, false, 1, "Deleted the table."},
    };
    for (const case_t &c : cases) {
      SCOPED_TRACE(c.what);
      lone_server_t lone;
      server_t &server = lone.server;
      const action_t first = hosting(stamp(200, 0xe2, 0), server.node.server_id, "t");
      lone.sender.apply(table(1), first);
      wait_for_leader(&server, table(1));
      action_t next = c.action(server.node.server_id);
      // The same epoch with the first member id.
      if (std::string(c.what) == "same epoch and member")
        next.member_id = first.member_id;
      test_support::captured_log_t log;
      lone.sender.apply(table(1), next);
      EXPECT_EQ(c.hosted_after, server.persistence.open_stores.count(table(1)) == 1);
      EXPECT_EQ(c.hosted_after, server.manager->get_table_manager_bcards()->get_key(table(1)).has_value());
      EXPECT_EQ(c.drops, server.persistence.drops);
      EXPECT_EQ(c.hosted_after, server.persistence.active.count(table(1)) == 1);
      if (c.logged != nullptr) {
        EXPECT_TRUE(std::any_of(log.lines.begin(), log.lines.end(), [&](const auto &line) {
          return line.second == "Table " + uuid_to_str(table(1)) + ": " + c.logged;
        }));
      }
    }
  });
}

// A table whose data file does not open is not hosted: the action is left unacknowledged and the table's records
// say what they said before.
TEST(MultiTableManager, ATableWhoseStoresDoNotOpenIsNotHosted) {
  run([] {
    lone_server_t lone;
    server_t &server = lone.server;
    lone.sender.apply(table(1), inactive(stamp(100, 0xe1, 6), "known"));
    server.persistence.unopenable.insert(table(1));
    lone.sender.send(table(1), hosting(stamp(200, 0xe2, 0), server.node.server_id, "t"));
    lone.sender.apply(table(2), inactive(stamp(100, 0xe1, 6), "next"));
    EXPECT_EQ(2u, lone.sender.ack_count);
    EXPECT_TRUE(server.persistence.open_stores.empty());
    EXPECT_FALSE(server.manager->get_table_manager_bcards()->get_key(table(1)).has_value());
    EXPECT_EQ(0u, server.persistence.active.count(table(1)));
    EXPECT_EQ(1u, server.persistence.inactive.count(table(1)));
    EXPECT_EQ(entry_t(basic("known"), stamp(100, 0xe1, 6)), *server.entry(table(1)));
  });
}

// What a visit of the table gave its visitor, and whether it was called at all.
struct visited_t {
  bool called = false;
  multistore_ptr_t *multistore = nullptr;
  table_manager_t *table_manager = nullptr;
};

visited_t visit(server_t *server, const uuid_u &table_id, access_t access, const signal_t *interruptor) {
  visited_t seen;
  server->manager->visit_table(table_id, interruptor, access, [&](multistore_ptr_t *m, table_manager_t *t) {
    seen.called = true;
    seen.multistore = m;
    seen.table_manager = t;
  });
  return seen;
}

// A visit gets the stores and the table manager of a table hosted here, in either access; a table unknown, known
// but not hosted, or dropped gets neither, on a full server as on a proxy.
TEST(MultiTableManager, AVisitGetsTheStoresAndTableManagerOfAHostedTableOnly) {
  run([] {
    for (bool proxy : {false, true}) {
      SCOPED_TRACE(proxy ? "proxy" : "full server");
      lone_server_t lone(proxy);
      server_t &server = lone.server;
      std::optional<action_t> host;
      if (!proxy) {
        host = hosting(stamp(200, 0xe2, 0), server.node.server_id, "hosted");
        lone.sender.apply(table(1), *host);
      }
      lone.sender.apply(table(2), inactive(stamp(100, 0xe1, 6), "known"));
      lone.sender.apply(table(3), inactive(stamp(100, 0xe1, 6), "dropped"));
      lone.sender.apply(table(3), deleted());
      const struct {
        const char *what;
        uuid_u table_id;
      } cases[] = {
          {"hosted, on a full server", table(1)}, {"known", table(2)}, {"dropped", table(3)}, {"unknown", table(4)}};
      for (const auto &c : cases) {
        for (access_t access : {access_t::read, access_t::write}) {
          SCOPED_TRACE(std::string(c.what) + (access == access_t::read ? ", read" : ", write"));
          cond_t never;
          const visited_t seen = visit(&server, c.table_id, access, &never);
          EXPECT_TRUE(seen.called);
          if (host.has_value() && c.table_id == table(1)) {
            EXPECT_EQ(static_cast<multistore_ptr_t *>(server.persistence.open_stores.at(table(1))), seen.multistore);
            ASSERT_NE(nullptr, seen.table_manager);
            EXPECT_EQ(*host->member_id, seen.table_manager->get_table_manager_bcard()->get().raft_member_id);
          } else {
            EXPECT_EQ(nullptr, seen.multistore);
            EXPECT_EQ(nullptr, seen.table_manager);
          }
        }
      }
    }
  });
}

// A visit holds the table's entry in its access until its visitor returns: while a write visit runs, a read visit
// waits for it, and one interrupted while it waits ends with the interruption and is never called.
TEST(MultiTableManager, AVisitHoldsTheTablesEntryUntilItsVisitorReturns) {
  run([] {
    lone_server_t lone;
    server_t &server = lone.server;
    lone.sender.apply(table(1), hosting(stamp(200, 0xe2, 0), server.node.server_id, "hosted"));

    cond_t never, writing, release_writer, writer_done;
    coro_t::spawn_sometime([&]() {
      server.manager->visit_table(table(1), &never, access_t::write, [&](multistore_ptr_t *, table_manager_t *) {
        writing.pulse();
        release_writer.wait_lazily_unordered();
      });
      writer_done.pulse();
    });
    rpc_test::wait_for(&writing, "the write visit");

    cond_t interruptor, interrupted_done;
    bool interrupted_called = false, interrupted_threw = false;
    coro_t::spawn_sometime([&]() {
      try {
        visit(&server, table(1), access_t::read, &interruptor);
        interrupted_called = true;
      } catch (const interrupted_exc_t &) {
        interrupted_threw = true;
      }
      interrupted_done.pulse();
    });
    cond_t reader_done;
    visited_t reader;
    coro_t::spawn_sometime([&]() {
      reader = visit(&server, table(1), access_t::read, &never);
      reader_done.pulse();
    });
    for (int i = 0; i < 100; ++i) coro_t::yield();
    EXPECT_FALSE(interrupted_done.is_pulsed());
    EXPECT_FALSE(reader_done.is_pulsed());

    interruptor.pulse();
    rpc_test::wait_for(&interrupted_done, "the interrupted visit");
    EXPECT_TRUE(interrupted_threw);
    EXPECT_FALSE(interrupted_called);
    EXPECT_FALSE(reader_done.is_pulsed());

    release_writer.pulse();
    rpc_test::wait_for(&writer_done, "the write visit's end");
    rpc_test::wait_for(&reader_done, "the read visit");
    EXPECT_TRUE(reader.called);
    EXPECT_NE(nullptr, reader.multistore);
  });
}

// The table's primaries on the server, one client each, found from the query cards its manager publishes.
class primary_writer_t {
 public:
  primary_writer_t(server_t *server, const uuid_u &table_id) : server_(server) {
    cond_t all_there;
    auto check = [&]() {
      size_t primaries = 0;
      for (const auto &[key, card] : server->manager->get_table_query_bcards()->get_all())
        primaries += key.first == table_id && card.primary.has_value() ? 1 : 0;
      if (primaries == static_cast<size_t>(CPU_SHARD_COUNT) && !all_there.is_pulsed())
        all_there.pulse();
    };
    watchable_map_t<std::pair<uuid_u, uuid_u>, table_query_bcard_t>::all_keys_subscription_t subscription(
        server->manager->get_table_query_bcards(),
        [&](const std::pair<uuid_u, uuid_u> &, const table_query_bcard_t *) { check(); }, initial_call_t::NO);
    check();
    rpc_test::wait_for(&all_there, "a primary for every CPU shard");
    cond_t never;
    for (const auto &[key, card] : server->manager->get_table_query_bcards()->get_all())
      if (key.first == table_id && card.primary.has_value())
        clients_.push_back(std::make_unique<primary_query_client_t>(&server->mailboxes, *card.primary, &never));
  }

  void write(const std::string &id, double value) {
    for (auto &client : clients_) {
      if (!region_contains_key(client->get_region(), shard_store_test::row_key(id)))
        continue;
      cond_t never;
      fifo_enforcer_sink_t::exit_write_t exiter;
      client->new_write_token(&exiter);
      write_response_t response;
      client->write(shard_store_test::point_write(id, value), &response, order_token_t(), &exiter, &never);
      EXPECT_EQ(point_write_outcome_t::NEW_ROW, std::get<point_write_response_t>(response.response).result) << id;
      return;
    }
    ADD_FAILURE() << "no primary holds " << id;
  }

 private:
  server_t *server_;
  std::vector<std::unique_ptr<primary_query_client_t>> clients_;
};

// Whether the server's own store of the table holds the row.
bool holds(server_t *server, const uuid_u &table_id, const std::string &id, double value) {
  read_response_t response;
  server->persistence.open_stores.at(table_id)->stores()->store_of(id)->read(shard_store_test::point_read(id),
                                                                             &response);
  return std::get<point_read_response_t>(response.response).data == shard_store_test::row(id, value);
}

// Waits until the server's store holds every row (10 s at most).
[[nodiscard]] bool wait_for_rows(server_t *server, const uuid_u &table_id, const std::vector<std::string> &ids,
                                 double first_value) {
  signal_timer_t limit(rpc_test::wait_limit_ms);
  while (!limit.is_pulsed()) {
    bool all = true;
    for (size_t i = 0; i < ids.size() && all; ++i)
      all = holds(server, table_id, ids[i], first_value + static_cast<double>(i));
    if (all)
      return true;
    coro_t::yield();
  }
  return false;
}

// Two full servers and one table, the first its primary and only voter, the second a non-voting replica. The
// second server is told to host the table by the first one's manager once it appears; its secondaries are
// backfilled with the rows written before it came, and then take the rows the primaries write after.
TEST(MultiTableManager, ASecondReplicaIsBackfilledAndThenFollowsThePrimariesWrites) {
  run([] {
    watchable_map_var_t<peer_id_t, multi_table_manager_bcard_t> managers;
    watchable_map_var_t<std::pair<peer_id_t, uuid_u>, table_manager_bcard_t> tables;
    server_t first, second;
    second.node.join(first.node);
    rpc_test::wait_for_peer(&first.node.cluster, second.peer());
    rpc_test::wait_for_peer(&second.node.cluster, first.peer());
    for (server_t *s : {&first, &second})
      for (server_t *t : {&first, &second})
        s->connections.set_key(std::make_pair(s->node.server_id, t->node.server_id), empty_value_t());

    table_config_and_shards_t config = contract_test::one_server_config(first.node.server_id);
    config.config.basic = basic("replicated");
    config.config.shards[0].all_replicas.insert(second.node.server_id);
    config.config.shards[0].nonvoting_replicas.insert(second.node.server_id);
    config.server_names.names[second.node.server_id] = contract_test::name(1, "b");
    const table_raft_state_t state = make_initial_table_raft_state(config);
    raft_config_t raft_config;
    raft_config.voting_members.insert(state.member_ids.at(first.node.server_id));
    raft_config.non_voting_members.insert(state.member_ids.at(second.node.server_id));
    action_t hosting;
    hosting.timestamp = stamp(100, 0xe1, 0);
    hosting.status = status_t::ACTIVE;
    hosting.member_id = state.member_ids.at(first.node.server_id);
    hosting.initial_state = make_initial_raft_persistent_state(state, raft_config);
    hosting.election = raft_start_election_immediately_t::YES;

    first.start(&managers, &tables);
    managers.set_key(first.peer(), first.manager->get_multi_table_manager_bcard());
    sender_t(&first).apply(table(1), hosting);
    std::vector<std::string> before, after;
    for (int i = 0; i < 10; ++i) {
      before.push_back("before" + std::to_string(i));
      after.push_back("after" + std::to_string(i));
    }
    {
      primary_writer_t writer(&first, table(1));
      for (size_t i = 0; i < before.size(); ++i) writer.write(before[i], static_cast<double>(i));
    }

    second.start(&managers, &tables);
    managers.set_key(second.peer(), second.manager->get_multi_table_manager_bcard());
    wait_entry(
        &second, table(1), [](const entry_t *e) { return e != nullptr; }, "the table reaching the second server");
    EXPECT_TRUE(wait_for_rows(&second, table(1), before, 0.0)) << "the second replica was not backfilled";

    primary_writer_t writer(&first, table(1));
    for (size_t i = 0; i < after.size(); ++i) writer.write(after[i], 100.0 + static_cast<double>(i));
    EXPECT_TRUE(wait_for_rows(&second, table(1), after, 100.0)) << "the second replica did not follow the writes";
    for (size_t i = 0; i < after.size(); ++i) EXPECT_TRUE(holds(&first, table(1), after[i], 100.0 + i));

    managers.delete_key(second.peer());
    managers.delete_key(first.peer());
    second.stop();
    first.stop();
  });
}

}  // namespace multi_table_manager_test
}  // namespace
