// Tests of the table manager over real mailboxes in one process: a lone voter takes up the leader role, advertises
// it in its card and answers configuration changes, from the table metadata client and sent directly.
#include "table_manager/table_manager.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/archive/stl_types.hpp"
#include "base/archive/test_streams.hpp"
#include "contract/contract_calc_values.hpp"
#include "core/concurrency/watchable_map_var.hpp"
#include "raft/memory_raft_storage.hpp"
#include "raft/minidir_read_manager.hpp"
#include "raft/minidir_write_manager.hpp"
#include "replication/standard_backfill_throttler.hpp"
#include "rpc/mailbox/raw_body.hpp"
#include "rpc/test_cluster.hpp"
#include "runtime/thread_pool.hpp"
#include "store/store_test_fixture.hpp"
#include "support/captured_log.hpp"
#include "table_manager/table_meta_client.hpp"
#include "table_manager/table_meta_client_exc.hpp"
#include "table_manager/test_multistore.hpp"

namespace {
namespace table_manager_test_cases {

using contract_calc_test::A;
using rpc_test::test_node_t;
typedef table_config_and_shards_change_t change_t;
typedef std::pair<std::optional<multi_table_manager_timestamp_t>, bool> reply_t;
typedef std::pair<peer_id_t, uuid_u> directory_key_t;

const sindex_definition_t first_def = shard_store_test::constant_index(ql::datum_t(1.0));
const sindex_definition_t second_def = shard_store_test::constant_index(ql::datum_t(2.0), true);

// One server hosting one table as the only voter of its group, its table manager's card copied into the
// directory under (its peer, the table) as the manager of all tables would publish it.
class lone_server_t {
 public:
  explicit lone_server_t(serializer_test::disk_env_t *disk)
      : mailboxes(&node.cluster, 'M'),
        multistore(disk, ""),
        table_id(generate_uuid()),
        epoch(multi_table_manager_timestamp_t::epoch_t::make(multi_table_manager_timestamp_t::epoch_t::min())) {
    table_config_and_shards_t config = contract_test::one_server_config(A);
    config.config.sindexes["a"] = first_def;
    config.config.sindexes["b"] = second_def;
    const table_raft_state_t initial = make_initial_table_raft_state(config);
    member_id = initial.member_ids.at(A);
    raft_config_t voters;
    voters.voting_members.insert(member_id);
    storage = std::make_unique<raft_test::memory_raft_storage_t<table_raft_state_t>>(
        make_initial_raft_persistent_state(initial, voters));
    node.start();
  }
  ~lone_server_t() {
    stop_manager();
    client.reset();
    node.run.reset();
  }

  void start_manager() {
    manager = std::make_unique<table_manager_t>(A, &mailboxes, &server_configs, &directory, &throttler, &connections,
                                                table_id, epoch, member_id, storage.get(),
                                                raft_start_election_immediately_t::YES, &multistore, &perfmons);
    card = manager->get_table_manager_bcard();
    copier = std::make_unique<watchable_subscription_t>([this]() { publish(); });
    copier->reset(card->get_publisher());
    publish();
  }
  void stop_manager() {
    copier.reset();
    card.reset();
    manager.reset();
    directory.delete_key(key());
  }

  directory_key_t key() { return std::make_pair(node.cluster.get_me(), table_id); }
  void publish() { directory.set_key(key(), card->get()); }

  // The leader card once the directory shows one.
  table_manager_bcard_t::leader_bcard_t wait_for_leader() {
    rpc_test::wait_for_key(
        &directory, key(), [](const table_manager_bcard_t *c) { return c != nullptr && c->leader.has_value(); },
        "a leader card");
    return *directory.get_key(key())->leader;
  }

  // False when the manager's own card did not come to satisfy the predicate in time.
  [[nodiscard]] bool wait_for_own_card(const std::function<bool(const table_manager_bcard_t &)> &pred) {
    signal_timer_t limit(rpc_test::wait_limit_ms);
    try {
      card->run_until_satisfied(pred, &limit);
      return true;
    } catch (const interrupted_exc_t &) {
      return false;
    }
  }

  reply_t send_change(const change_t &change) {
    const table_manager_bcard_t::leader_bcard_t leader = wait_for_leader();
    std::optional<reply_t> reply;
    cond_t got;
    mailbox_t<void(std::optional<multi_table_manager_timestamp_t>, bool)> reply_box(
        &mailboxes, [&](const signal_t *, const std::optional<multi_table_manager_timestamp_t> &ts, bool ok) {
          reply = std::make_pair(ts, ok);
          got.pulse_if_not_already_pulsed();
        });
    send_mailbox(&mailboxes, leader.set_config_mailbox, change, reply_box.get_address());
    rpc_test::wait_for(&got, "the reply to a configuration change");
    return *reply;
  }

  table_raft_state_t committed() { return manager->get_raft()->get_committed_state()->get().state; }
  uint64_t committed_index() { return manager->get_raft()->get_committed_state()->get().log_index; }

  test_node_t node;
  mailbox_manager_t mailboxes;
  table_manager_test::test_multistore_t multistore;
  standard_backfill_throttler_t throttler;
  perfmon_collection_t perfmons;
  uuid_u table_id;
  multi_table_manager_timestamp_t::epoch_t epoch;
  raft_member_id_t member_id;
  std::unique_ptr<raft_test::memory_raft_storage_t<table_raft_state_t>> storage;
  watchable_map_var_t<server_id_t, server_config_versioned_t> server_configs;
  watchable_map_var_t<directory_key_t, table_manager_bcard_t> directory;
  watchable_map_var_t<std::pair<server_id_t, server_id_t>, empty_value_t> connections;
  watchable_map_var_t<uuid_u, table_meta_client_t::table_basic_entry_t> basic_configs;
  watchable_map_var_t<peer_id_t, multi_table_manager_bcard_t> manager_directory;
  std::unique_ptr<table_meta_client_t> client;
  std::unique_ptr<table_manager_t> manager;
  std::unique_ptr<watchable_t<table_manager_bcard_t>> card;
  std::unique_ptr<watchable_subscription_t> copier;
};

// Runs `check` once for each case, each time on a fresh lone server whose manager runs, in a pool of its own.
template <class case_t, size_t n, class check_t>
void for_each_case(const case_t (&cases)[n], const check_t &check) {
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.what);
    serializer_test::run_with_disk(
        [&](serializer_test::disk_env_t *disk) {
          lone_server_t s(disk);
          s.start_manager();
          check(s, c);
        },
        1);
  }
}

TEST(TableManagerTest, TheCardNamesTheMemberAndEpochAndGainsALeaderCardWithLeadership) {
  serializer_test::run_with_disk(
      [](serializer_test::disk_env_t *disk) {
        lone_server_t s(disk);
        s.start_manager();
        const table_manager_bcard_t first = s.card->get();
        EXPECT_EQ(s.epoch, first.timestamp.epoch);
        EXPECT_EQ(s.member_id, first.raft_member_id);
        EXPECT_EQ(A, first.server_id);
        EXPECT_FALSE(first.raft_business_card.rpc.is_nil());
        const table_manager_bcard_t::leader_bcard_t leader = s.wait_for_leader();
        EXPECT_FALSE(leader.uuid.is_nil());
        EXPECT_FALSE(leader.set_config_mailbox.is_nil());
        EXPECT_FALSE(leader.contract_ack_minidir_bcard.update_mailbox.is_nil());
        // The heartbeat the member announces once it leads reaches the table card.
        EXPECT_TRUE(s.card->get().raft_business_card.virtual_heartbeat.has_value());
      },
      1);
}

TEST(TableManagerTest, EachLeadershipAdvertisesItsOwnUuidAndMailboxes) {
  serializer_test::run_with_disk(
      [](serializer_test::disk_env_t *disk) {
        lone_server_t s(disk);
        s.start_manager();
        const table_manager_bcard_t::leader_bcard_t first = s.wait_for_leader();
        s.stop_manager();
        s.start_manager();
        const table_manager_bcard_t::leader_bcard_t second = s.wait_for_leader();
        EXPECT_NE(first.uuid, second.uuid);
        EXPECT_NE(first.set_config_mailbox, second.set_config_mailbox);
        EXPECT_NE(first.contract_ack_minidir_bcard, second.contract_ack_minidir_bcard);
      },
      1);
}

// The member counts as reachable only the members whose cards the directory shows under this table with this
// epoch; a lone voter whose own card leaves the directory, or shows up only under another table or another epoch,
// loses its quorum and with it the leader role and the leader card; its card's return brings a new leadership.
TEST(TableManagerTest, TheLeaderCardGoesWithLeadershipAndEachReturnIsANewLeadership) {
  struct case_t {
    const char *what;
    // What the directory shows in place of the manager's own card.
    std::function<void(lone_server_t *, const table_manager_bcard_t &)> show;
  };
  const case_t cases[] = {
      {"card gone", [](lone_server_t *s, const table_manager_bcard_t &) { s->directory.delete_key(s->key()); }},
      {"under another table",
       [](lone_server_t *s, const table_manager_bcard_t &card) {
         s->directory.delete_key(s->key());
         s->directory.set_key(std::make_pair(s->node.cluster.get_me(), generate_uuid()), card);
       }},
      {"of another epoch",
       [](lone_server_t *s, const table_manager_bcard_t &card) {
         table_manager_bcard_t other = card;
         other.timestamp.epoch = multi_table_manager_timestamp_t::epoch_t::make(s->epoch);
         s->directory.set_key(s->key(), other);
       }},
  };
  for_each_case(cases, [](lone_server_t &s, const case_t &c) {
    const uuid_u first = s.wait_for_leader().uuid;
    s.copier.reset();
    c.show(&s, s.card->get());
    ASSERT_TRUE(s.wait_for_own_card([](const table_manager_bcard_t &card) { return !card.leader.has_value(); }))
        << "the leader card stayed";
    s.copier = std::make_unique<watchable_subscription_t>([&s]() { s.publish(); });
    s.copier->reset(s.card->get_publisher());
    s.publish();
    const uuid_u second = s.wait_for_leader().uuid;
    EXPECT_NE(first, second);
  });
}

TEST(TableManagerTest, AChangeFromTheMetadataClientReachesTheLeaderAndCommits) {
  serializer_test::run_with_disk(
      [](serializer_test::disk_env_t *disk) {
        lone_server_t s(disk);
        s.start_manager();
        // No server configurations: the client never repairs the table.
        s.client = std::make_unique<table_meta_client_t>(&s.mailboxes, &s.basic_configs, &s.manager_directory,
                                                         &s.directory, nullptr);
        s.wait_for_leader();
        cond_t no_interruptor;
        change_t change;
        change.change = change_t::sindex_create_t{"c", second_def};
        {
          test_support::captured_log_t log;
          s.client->set_config(s.table_id, change, &no_interruptor);
          const std::pair<log_level_t, std::string> expected(
              log_level_info, "Table " + uuid_to_str(s.table_id) + ": Configuration is changing.");
          EXPECT_NE(log.lines.end(), std::find(log.lines.begin(), log.lines.end(), expected));
        }
        EXPECT_EQ(second_def, s.committed().config.config.sindexes.at("c"));
        // A change the leader refuses comes back as a refusal.
        change.change = change_t::sindex_drop_t{"absent"};
        EXPECT_THROW(s.client->set_config(s.table_id, change, &no_interruptor), config_change_exc_t);
      },
      1);
}

// Each change against the configuration that holds indexes "a" (first_def) and "b" (second_def): the answer and the
// indexes the committed configuration holds afterwards.
TEST(TableManagerTest, ChangesAreAnsweredByWhetherTheyFitAndCommitWhenTheyDo) {
  struct case_t {
    const char *what;
    std::variant<change_t::sindex_create_t, change_t::sindex_drop_t, change_t::sindex_rename_t> change;
    bool valid;
    // Whether the answer carries a timestamp.
    bool committed;
    std::map<std::string, sindex_definition_t> after;
  };
  const std::map<std::string, sindex_definition_t> untouched = {{"a", first_def}, {"b", second_def}};
  const case_t cases[] = {
      {"create new", change_t::sindex_create_t{"c", first_def}, true, true,
       {{"a", first_def}, {"b", second_def}, {"c", first_def}}},
      {"create existing", change_t::sindex_create_t{"a", second_def}, false, false, untouched},
      {"drop", change_t::sindex_drop_t{"a"}, true, true, {{"b", second_def}}},
      {"drop absent", change_t::sindex_drop_t{"z"}, false, false, untouched},
      {"rename", change_t::sindex_rename_t{"a", "c", false}, true, true, {{"b", second_def}, {"c", first_def}}},
      {"rename absent", change_t::sindex_rename_t{"z", "c", true}, false, false, untouched},
      {"rename to itself", change_t::sindex_rename_t{"a", "a", false}, true, true, untouched},
      {"rename onto existing", change_t::sindex_rename_t{"a", "b", false}, false, false, untouched},
      {"rename overwriting", change_t::sindex_rename_t{"a", "b", true}, true, true, {{"b", first_def}}},
  };
  for_each_case(cases, [](lone_server_t &s, const case_t &c) {
    s.wait_for_leader();
    change_t change;
    std::visit([&](const auto &alt) { change.change = alt; }, c.change);
    const reply_t reply = s.send_change(change);
    EXPECT_EQ(c.valid, reply.second);
    ASSERT_EQ(c.committed, reply.first.has_value());
    if (reply.first.has_value()) {
      EXPECT_EQ(s.epoch, reply.first->epoch);
      EXPECT_LE(reply.first->log_index, s.committed_index());
    }
    EXPECT_EQ(c.after, s.committed().config.config.sindexes);
  });
}

// A whole configuration replaces the old one; one equal to the current configuration is accepted with a
// timestamp and leaves it as it was.
TEST(TableManagerTest, AWholeConfigurationReplacesTheOldOne) {
  serializer_test::run_with_disk(
      [](serializer_test::disk_env_t *disk) {
        lone_server_t s(disk);
        s.start_manager();
        s.wait_for_leader();
        table_config_and_shards_t config = s.committed().config;
        change_t change;
        change.change = change_t::set_table_config_and_shards_t{config};
        const reply_t same = s.send_change(change);
        EXPECT_TRUE(same.second);
        ASSERT_TRUE(same.first.has_value());
        EXPECT_EQ(config, s.committed().config);

        config.config.sindexes.erase("a");
        config.config.basic.name = name_string_t::guarantee_valid("renamed");
        change.change = change_t::set_table_config_and_shards_t{config};
        const reply_t other = s.send_change(change);
        EXPECT_TRUE(other.second);
        ASSERT_TRUE(other.first.has_value());
        EXPECT_GT(other.first->log_index, same.first->log_index);
        EXPECT_EQ(config.config, s.committed().config.config);
      },
      1);
}

// Messages no correct peer sends (a tag outside 1 to 4, a whole configuration the leader could not turn into
// contracts, a body that ends early) are dropped: the leader neither answers nor applies them, and the next correct
// change is answered as usual.
TEST(TableManagerTest, AMalformedChangeFromAPeerIsDroppedAndTheLeaderGoesOn) {
  serializer_test::run_with_disk(
      [](serializer_test::disk_env_t *disk) {
        lone_server_t s(disk);
        s.start_manager();
        const table_manager_bcard_t::leader_bcard_t leader = s.wait_for_leader();
        size_t replies = 0;
        cond_t got;
        mailbox_t<void(std::optional<multi_table_manager_timestamp_t>, bool)> reply_box(
            &s.mailboxes, [&](const signal_t *, const std::optional<multi_table_manager_timestamp_t> &, bool) {
              ++replies;
              got.pulse_if_not_already_pulsed();
            });
        auto bytes = [&](auto write) {
          write_message_t wm;
          write(&wm);
          return archive_test::message_bytes(wm);
        };
        const std::string address = bytes([&](write_message_t *wm) {
          serialize<cluster_version_t::CLUSTER>(wm, reply_box.get_address());
        });
        table_config_and_shards_t unshardable = s.committed().config;
        unshardable.config.shards.push_back(unshardable.config.shards.front());
        table_config_and_shards_t unnamed = s.committed().config;
        unnamed.server_names.names.clear();
        const std::string drop_a = bytes([](write_message_t *wm) {
          serialize<cluster_version_t::CLUSTER>(wm, change_t::sindex_drop_t{"a"}.name);
        });
        const std::string bad[] = {
            std::string(1, '\0') + drop_a + address,
            std::string(1, '\5') + drop_a + address,
            std::string(1, '\1') +
                bytes([&](write_message_t *wm) { serialize<cluster_version_t::CLUSTER>(wm, unshardable); }) + address,
            std::string(1, '\1') +
                bytes([&](write_message_t *wm) { serialize<cluster_version_t::CLUSTER>(wm, unnamed); }) + address,
            std::string(1, '\3') + drop_a + address.substr(0, 10),
        };
        for (const std::string &body : bad) {
          rpc_test::raw_body_t writer(body);
          send_mailbox_message(&s.mailboxes, leader.set_config_mailbox.addr, &writer);
        }
        change_t drop_b;
        drop_b.change = change_t::sindex_drop_t{"b"};
        send_mailbox(&s.mailboxes, leader.set_config_mailbox, drop_b, reply_box.get_address());
        rpc_test::wait_for(&got, "the answer to the correct change");
        EXPECT_EQ(1u, replies);
        EXPECT_EQ((std::map<std::string, sindex_definition_t>{{"a", first_def}}), s.committed().config.config.sindexes);
        EXPECT_EQ(1u, s.committed().config.config.shards.size());
      },
      1);
}

table_status_request_t ready_request(table_status_request_t::all_replicas_ready_mode_t mode) {
  table_status_request_t request;
  request.want_all_replicas_ready = true;
  request.all_replicas_ready_mode = mode;
  return request;
}

// False when the map did not come to satisfy the predicate in time.
template <class key_t, class value_t, class predicate_t>
[[nodiscard]] bool wait_for_map(watchable_map_t<key_t, value_t> *map, const predicate_t &predicate) {
  cond_t satisfied;
  auto check = [&]() {
    if (!satisfied.is_pulsed() && predicate(map->get_all()))
      satisfied.pulse();
  };
  typename watchable_map_t<key_t, value_t>::all_keys_subscription_t subscription(
      map, [&](const key_t &, const value_t *) { check(); }, initial_call_t::NO);
  check();
  signal_timer_t limit(rpc_test::wait_limit_ms);
  try {
    wait_interruptible(&satisfied, &limit);
    return true;
  } catch (const interrupted_exc_t &) {
    return false;
  }
}

// The cards of another server of the table reach the manager's minidir writers whatever that server's epoch: its
// execution-card reader gets the cards of this server's primaries, and its leader card's ack reader this server's
// acknowledgements until the card loses its leader; a card under another table id is not written to. A card that
// goes takes its readers' entries with it.
TEST(TableManagerTest, CardsOfTheTableInAnyEpochGetTheExecutionCardsAndTheirLeadersTheAcknowledgements) {
  typedef std::pair<server_id_t, branch_id_t> execution_card_key_t;
  typedef std::pair<server_id_t, contract_id_t> ack_key_t;
  serializer_test::run_with_disk(
      [](serializer_test::disk_env_t *disk) {
        lone_server_t s(disk);
        s.start_manager();
        s.wait_for_leader();
        const size_t contracts = s.committed().contracts.size();
        ASSERT_GT(contracts, 0u);

        struct readers_t {
          explicit readers_t(mailbox_manager_t *mailboxes) : executions(mailboxes), acks(mailboxes) {}
          minidir_read_manager_t<execution_card_key_t, contract_execution_bcard_t> executions;
          minidir_read_manager_t<ack_key_t, contract_ack_t> acks;
        };
        readers_t of_table(&s.mailboxes), of_other_table(&s.mailboxes);
        auto card_of = [&](readers_t *readers) {
          table_manager_bcard_t card;
          card.timestamp.epoch = multi_table_manager_timestamp_t::epoch_t::make(s.epoch);
          card.raft_member_id = raft_member_id_t(generate_uuid());
          card.execution_bcard_minidir_bcard = readers->executions.get_bcard();
          card.server_id = contract_calc_test::B;
          table_manager_bcard_t::leader_bcard_t leader;
          leader.uuid = generate_uuid();
          leader.contract_ack_minidir_bcard = readers->acks.get_bcard();
          card.leader = leader;
          return card;
        };
        const directory_key_t key(peer_id_t(generate_uuid()), s.table_id);
        const table_manager_bcard_t card = card_of(&of_table);
        s.directory.set_key(std::make_pair(peer_id_t(generate_uuid()), generate_uuid()), card_of(&of_other_table));
        s.directory.set_key(key, card);

        ASSERT_TRUE(wait_for_map(
            of_table.executions.get_values(),
            [&](const std::map<execution_card_key_t, contract_execution_bcard_t> &cards) {
              return cards.size() == contracts;
            }))
            << "the primaries' cards did not arrive";
        for (const auto &[card_key, execution_card] : of_table.executions.get_values()->get_all())
          EXPECT_EQ(A, card_key.first);
        ASSERT_TRUE(wait_for_map(
            of_table.acks.get_values(), [&](const std::map<ack_key_t, contract_ack_t> &acks) {
              if (acks.size() != contracts)
                return false;
              for (const auto &[ack_key, ack] : acks)
                if (ack_key.first != A || ack.state != contract_ack_t::state_t::primary_ready)
                  return false;
              return true;
            }))
            << "the acknowledgements did not arrive";
        EXPECT_EQ(0u, of_other_table.executions.get_values()->get_all().size());
        EXPECT_EQ(0u, of_other_table.acks.get_values()->get_all().size());

        table_manager_bcard_t follower = card;
        follower.leader.reset();
        s.directory.set_key(key, follower);
        EXPECT_TRUE(wait_for_map(
            of_table.acks.get_values(), [](const std::map<ack_key_t, contract_ack_t> &acks) { return acks.empty(); }))
            << "the acknowledgements stayed with a card that lost its leader";
        EXPECT_EQ(contracts, of_table.executions.get_values()->get_all().size());

        s.directory.delete_key(key);
        EXPECT_TRUE(wait_for_map(
            of_table.executions.get_values(),
            [](const std::map<execution_card_key_t, contract_execution_bcard_t> &cards) { return cards.empty(); }))
            << "the execution cards stayed after the card went";
      },
      1);
}

// The status holds the committed configuration and state at the manager's epoch. Whether every replica is ready
// only a leader answers, from the acknowledgements its reader received: a follower (its own card never in the
// directory, so never leading) answers false in both modes. Once the card is back, the manager's own executor runs
// a primary for each contract and acknowledges it through the ack minidir to its leader, which then answers true;
// the status shows those acknowledgements, this server as primary over the whole key space, and both configured
// indexes built on every store.
TEST(TableManagerTest, TheStatusAnswersFromTheCommittedStateTheExecutorAndTheStores) {
  typedef table_status_request_t::all_replicas_ready_mode_t mode_t;
  serializer_test::run_with_disk(
      [](serializer_test::disk_env_t *disk) {
        cond_t no_interruptor;
        lone_server_t s(disk);
        s.start_manager();
        s.copier.reset();
        s.directory.delete_key(s.key());
        ASSERT_TRUE(s.wait_for_own_card([](const table_manager_bcard_t &card) { return !card.leader.has_value(); }));
        for (mode_t mode : {mode_t::INCLUDE_RAFT_TEST, mode_t::FAST}) {
          table_status_response_t follower;
          s.manager->get_status(ready_request(mode), &no_interruptor, &follower);
          EXPECT_FALSE(follower.all_replicas_ready);
        }
        s.copier = std::make_unique<watchable_subscription_t>([&s]() { s.publish(); });
        s.copier->reset(s.card->get_publisher());
        s.publish();
        s.wait_for_leader();

        table_status_request_t request;
        request.want_config = true;
        request.want_raft_state = true;
        table_status_response_t response;
        s.manager->get_status(request, &no_interruptor, &response);
        ASSERT_TRUE(response.config.has_value());
        ASSERT_TRUE(response.raft_state.has_value());
        ASSERT_TRUE(response.raft_state_timestamp.has_value());
        EXPECT_EQ(response.raft_state->config, *response.config);
        EXPECT_EQ(s.epoch, response.raft_state_timestamp->epoch);
        EXPECT_LE(response.raft_state_timestamp->log_index, s.committed_index());
        EXPECT_FALSE(response.all_replicas_ready);
        EXPECT_TRUE(response.sindexes.empty());
        EXPECT_TRUE(response.contract_acks.empty());

        bool fast_ready = false;
        signal_timer_t limit(rpc_test::wait_limit_ms);
        while (!fast_ready && !limit.is_pulsed()) {
          table_status_response_t fast;
          s.manager->get_status(ready_request(mode_t::FAST), &no_interruptor, &fast);
          fast_ready = fast.all_replicas_ready;
          if (!fast_ready)
            coro_t::yield();
        }
        ASSERT_TRUE(fast_ready) << "the executor's acknowledgements did not reach the leader";
        table_status_response_t confirmed;
        s.manager->get_status(ready_request(mode_t::INCLUDE_RAFT_TEST), &no_interruptor, &confirmed);
        EXPECT_TRUE(confirmed.all_replicas_ready);

        table_status_request_t details;
        details.want_contract_acks = true;
        details.want_shard_status = true;
        table_status_response_t acked;
        s.manager->get_status(details, &no_interruptor, &acked);
        const table_raft_state_t committed = s.committed();
        ASSERT_EQ(committed.contracts.size(), acked.contract_acks.size());
        for (const auto &[cid, contract] : committed.contracts) {
          ASSERT_EQ(1u, acked.contract_acks.count(cid));
          EXPECT_EQ(contract_ack_t::state_t::primary_ready, acked.contract_acks.at(cid).state);
        }
        shard_replica_status_t primary;
        primary.is_primary = true;
        size_t zones = 0;
        acked.shard_status.visit(key_range_t::right_bound_t(store_key_t()), key_range_t::right_bound_t(),
                                 [&](const key_range_t::right_bound_t &, const key_range_t::right_bound_t &,
                                     const shard_replica_status_t &status) {
                                   EXPECT_EQ(primary, status);
                                   ++zones;
                                 });
        EXPECT_GE(zones, 1u);

        // The syncer builds both configured indexes on every store.
        table_status_request_t indexes;
        indexes.want_sindexes = true;
        bool built = false;
        signal_timer_t index_limit(rpc_test::wait_limit_ms);
        table_status_response_t listed;
        while (!built && !index_limit.is_pulsed()) {
          listed = table_status_response_t();
          s.manager->get_status(indexes, &no_interruptor, &listed);
          built = listed.sindexes.size() == 2 && listed.sindexes.at("a").second.ready &&
                  listed.sindexes.at("b").second.ready;
          if (!built)
            coro_t::yield();
        }
        ASSERT_TRUE(built) << "the configured indexes were not built";
        EXPECT_EQ(first_def, listed.sindexes.at("a").first);
        EXPECT_EQ(second_def, listed.sindexes.at("b").first);
      },
      1);
}

}  // namespace table_manager_test_cases
}  // namespace
