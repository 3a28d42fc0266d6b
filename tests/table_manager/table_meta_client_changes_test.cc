// The table metadata client's changes: the actions that create a table's Raft group on its replica servers (member
// ids, the Raft configuration, the first voter's election flag) and that drop it on every server; the failures when
// nobody could be reached or nobody acknowledged; configuration changes through the Raft leader, refused, retried
// when the leader goes away or is replaced, or given up after every attempt; the wait until this server's map shows
// a change; and every wait on a peer that accepts a message and never answers, which ends on its disconnection or
// the caller's interruptor.

#include "table_manager/table_meta_client.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/archive/test_streams.hpp"
#include "contract/contract_test_values.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/pmap.hpp"
#include "query/func_term.hpp"
#include "query/minidriver.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"
#include "table_manager/meta_client_cluster.hpp"

namespace {
namespace table_meta_client_changes_test {

using meta_client_test::action_status_t;
using meta_client_test::action_t;
using meta_client_test::answer_t;
using meta_client_test::cluster_t;
using meta_client_test::entry_t;
using meta_client_test::wait_for_count;
typedef table_config_and_shards_change_t change_t;

uuid_u table(uint8_t n) { return contract_test::id(n); }

table_basic_config_t basic(const char *name) {
  table_basic_config_t config;
  config.name = name_string_t::guarantee_valid(name);
  config.database = table(0xd1);
  config.primary_key = "id";
  return config;
}

table_config_t::shard_t shard(std::set<server_id_t> replicas, std::set<server_id_t> nonvoting = {}) {
  table_config_t::shard_t s;
  s.all_replicas = std::move(replicas);
  s.nonvoting_replicas = std::move(nonvoting);
  return s;
}

table_config_and_shards_t config_of(const char *name, std::vector<table_config_t::shard_t> shards) {
  table_config_and_shards_t config;
  config.config.basic = basic(name);
  config.config.shards = std::move(shards);
  for (const table_config_t::shard_t &s : config.config.shards) {
    for (const server_id_t &replica : s.all_replicas)
      config.server_names.names[replica] = contract_test::name(1, "s");
  }
  config.shard_scheme.split_points.resize(config.config.shards.size() - 1);
  for (size_t i = 0; i + 1 < config.config.shards.size(); ++i)
    config.shard_scheme.split_points[i] = store_key_t(std::string(1, static_cast<char>('m' + i)));
  return config;
}

multi_table_manager_timestamp_t stamp(microtime_t epoch_time, uint64_t log_index) {
  multi_table_manager_timestamp_t t;
  t.epoch.timestamp = epoch_time;
  t.epoch.id = table(0xe1);
  t.log_index = log_index;
  return t;
}

sindex_definition_t an_index() {
  ql::term_builder_t r(ql::backtrace_id_t::empty());
  sindex_definition_t d;
  d.func = ql::wire_func_t(ql::compile_builtin_func(r.fun(1, r.var(1)).root_term()));
  return d;
}

void run(const std::function<void()> &body) { run_in_thread_pool(body, 2); }

// What fn threw, by kind ("" for nothing).
std::string outcome(const std::function<void()> &fn) {
  try {
    fn();
  } catch (const interrupted_exc_t &) {
    return "interrupted";
  } catch (const no_such_table_exc_t &) {
    return "no such table";
  } catch (const failed_table_op_exc_t &) {
    return "failed";
  } catch (const maybe_failed_table_op_exc_t &) {
    return "maybe failed";
  } catch (const config_change_exc_t &) {
    return "refused";
  }
  return "";
}

// Runs fn in a coroutine on thread 0 (not the client's); done is pulsed on the calling thread when it has ended.
void spawn_on_other_thread(const std::function<void()> &fn, cond_t *done) {
  threadnum_t home = get_thread_id();
  coro_t::spawn_now_dangerously([fn, done, home] {
    {
      on_thread_t thread_switcher(0);
      fn();
    }
    on_thread_t back(home);
    done->pulse();
  });
}

bool visible_on_every_thread(table_meta_client_t *client, const uuid_u &id) {
  bool everywhere = true;
  pmap(get_thread_count(), [&](int64_t i) {
    on_thread_t thread_switcher(static_cast<threadnum_t>(i));
    everywhere = everywhere && client->exists(id);
  });
  return everywhere;
}

// The replica servers get an action that makes each a member of the new group: one epoch made now, log index 0,
// each server's member id, a first state of term 0 with the voters and non-voters of all shards, and the election
// flag for the first voter alone, which, when it is not connected, no one gets. Servers that hold no replica get
// nothing; the new table can be found on every thread when create returns.
TEST(TableMetaClientChangesTest, CreateStartsTheGroupOnTheReplicaServers) {
  run([] {
    cluster_t c(4);
    signal_timer_t limit(rpc_test::wait_limit_ms);
    const server_id_t a = c[0].id(), b = c[1].id(), cc = c[2].id();
    // Ordered before the connected voters: the first voter, never connected.
    server_id_t absent = server_id_t::generate_server_id();
    while (!(absent < a) || !(absent < cc))
      absent = server_id_t::generate_server_id();
    struct case_t {
      const char *what;
      table_config_and_shards_t config;
      std::set<server_id_t> voters, nonvoters;
      std::optional<server_id_t> electing;
    };
    std::set<server_id_t> connected_voters = {a, cc};
    const std::vector<case_t> cases = {
        {"the first voter is not connected",
         config_of("one", {shard({a, b}, {b}), shard({a, cc, absent})}), {a, cc, absent}, {b}, std::nullopt},
        {"every replica is connected", config_of("two", {shard({a, b}, {b}), shard({cc})}), {a, cc}, {b},
         *connected_voters.begin()},
    };
    uint8_t n = 0x50;
    for (const case_t &k : cases) {
      SCOPED_TRACE(k.what);
      const uuid_u id = table(++n);
      std::vector<size_t> before;
      for (auto &s : c.servers)
        before.push_back(s->actions.size());
      c.client->create(id, k.config, &limit);
      EXPECT_TRUE(visible_on_every_thread(c.client.get(), id));
      uuid_u found;
      c.client->find(table(0xd1), k.config.config.basic.name, &found);
      EXPECT_EQ(id, found);
      EXPECT_EQ(before[3], c[3].actions.size());

      std::optional<multi_table_manager_timestamp_t> timestamp;
      std::optional<table_raft_state_t> state;
      for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(before[i] + 1, c[i].actions.size());
        const action_t &action = c[i].actions.back();
        EXPECT_EQ(id, action.table_id);
        EXPECT_EQ(action_status_t::ACTIVE, action.status);
        EXPECT_FALSE(action.basic_config.has_value());
        EXPECT_EQ(0u, action.timestamp.log_index);
        EXPECT_LT(0, action.timestamp.epoch.timestamp);
        EXPECT_FALSE(action.timestamp.epoch.id.is_nil());
        if (timestamp.has_value()) {
          EXPECT_EQ(*timestamp, action.timestamp);
        }
        timestamp = action.timestamp;
        ASSERT_TRUE(action.initial_state.has_value());
        const raft_persistent_state_t<table_raft_state_t> &ps = *action.initial_state;
        if (state.has_value()) {
          EXPECT_EQ(*state, ps.snapshot_state);
        }
        state = ps.snapshot_state;
        EXPECT_EQ(0u, ps.current_term);
        EXPECT_TRUE(ps.voted_for.is_nil());
        EXPECT_EQ(0u, ps.commit_index);
        EXPECT_EQ(0u, ps.log.prev_index);
        EXPECT_FALSE(ps.snapshot_config.new_config.has_value());
        EXPECT_EQ(k.config, ps.snapshot_state.config);
        std::set<raft_member_id_t> voters, nonvoters;
        for (const server_id_t &s : k.voters)
          voters.insert(ps.snapshot_state.member_ids.at(s));
        for (const server_id_t &s : k.nonvoters)
          nonvoters.insert(ps.snapshot_state.member_ids.at(s));
        EXPECT_EQ(voters, ps.snapshot_config.config.voting_members);
        EXPECT_EQ(nonvoters, ps.snapshot_config.config.non_voting_members);
        ASSERT_TRUE(action.member_id.has_value());
        EXPECT_EQ(ps.snapshot_state.member_ids.at(c[i].id()), *action.member_id);
        ASSERT_TRUE(action.election.has_value());
        EXPECT_EQ(k.electing == c[i].id() ? raft_start_election_immediately_t::YES
                                          : raft_start_election_immediately_t::NO,
                  *action.election);
      }
    }
  });
}

// Create when no replica server is connected sends nothing; when the only replica takes the action and never
// acknowledges, it ends on that server's disconnection (perhaps done) or on the caller's interruptor.
TEST(TableMetaClientChangesTest, CreateThatNobodyTakesOrAcknowledges) {
  run([] {
    cluster_t c(3);
    signal_timer_t limit(rpc_test::wait_limit_ms);
    EXPECT_EQ("failed", outcome([&] {
                c.client->create(table(1), config_of("t", {shard({contract_test::server(0x01)})}), &limit);
              }));
    for (auto &s : c.servers)
      EXPECT_TRUE(s->actions.empty());

    c[1].action_answer = answer_t::SILENT;
    c[2].action_answer = answer_t::SILENT;
    struct case_t {
      size_t server;
      const char *end;
      const char *expected;
    };
    for (const case_t &k : {case_t{1, "interrupt", "interrupted"}, case_t{1, "disconnect", "maybe failed"},
                            case_t{2, "disconnect", "maybe failed"}}) {
      SCOPED_TRACE(std::string(k.end) + " " + std::to_string(k.server));
      size_t asked = c[k.server].actions.size();
      cond_t interruptor, done;
      std::string result = "unfinished";
      spawn_on_other_thread(
          [&] {
            result = outcome([&] {
              c.client->create(table(0x10 + k.server), config_of("t", {shard({c[k.server].id()})}), &interruptor);
            });
          },
          &done);
      wait_for_count(&c[k.server].action_count, asked + 1, "the action");
      EXPECT_EQ("unfinished", result);
      if (std::string(k.end) == "interrupt") {
        interruptor.pulse();
      } else {
        c.disconnect(k.server);
      }
      rpc_test::wait_for(&done, "the end of create");
      EXPECT_EQ(k.expected, result);
    }
  });
}

// Drop of an unknown table sends nothing; otherwise every connected server gets the deletion, hosting the table or
// not, a server that went away does not hold it up, and the table is gone on every thread when drop returns. A
// server that takes the deletion and never acknowledges holds drop until the caller's interruptor fires.
TEST(TableMetaClientChangesTest, DropDeletesOnEveryServer) {
  run([] {
    cluster_t c(4, {{table(1), entry_t(basic("t"), stamp(5, 0))}, {table(2), entry_t(basic("u"), stamp(5, 0))}});
    signal_timer_t limit(rpc_test::wait_limit_ms);
    EXPECT_EQ("no such table", outcome([&] { c.client->drop(table(9), &limit); }));
    for (auto &s : c.servers)
      EXPECT_TRUE(s->actions.empty());

    c.host(1, table(1), stamp(5, 0));
    c.disconnect(3);
    c.client->drop(table(1), &limit);
    EXPECT_FALSE(c.client->exists(table(1)));
    pmap(get_thread_count(), [&](int64_t i) {
      on_thread_t thread_switcher(static_cast<threadnum_t>(i));
      EXPECT_FALSE(c.client->exists(table(1)));
      EXPECT_TRUE(c.client->exists(table(2)));
    });
    for (size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(1u, c[i].actions.size());
      const action_t &action = c[i].actions[0];
      EXPECT_EQ(table(1), action.table_id);
      EXPECT_EQ(multi_table_manager_timestamp_t::deletion(), action.timestamp);
      EXPECT_EQ(action_status_t::DELETED, action.status);
      EXPECT_FALSE(action.basic_config.has_value() || action.member_id.has_value() ||
                   action.initial_state.has_value() || action.election.has_value());
    }

    c[2].action_answer = answer_t::SILENT;
    cond_t interruptor, done;
    std::string result = "unfinished";
    spawn_on_other_thread([&] { result = outcome([&] { c.client->drop(table(2), &interruptor); }); }, &done);
    wait_for_count(&c[2].action_count, 2, "the deletion");
    EXPECT_EQ("unfinished", result);
    interruptor.pulse();
    rpc_test::wait_for(&done, "the end of drop");
    EXPECT_EQ("interrupted", result);
  });
}

// A change goes to the leader whose card is newest and returns once this server's map shows it; a refusal ends at
// once; a leader that disconnects, or whose card names another leadership, before it replies is given up and the
// change tried again with the leader of that moment; an unknown table ends at once.
TEST(TableMetaClientChangesTest, ConfigChangeThroughTheLeader) {
  run([] {
    const uuid_u t = table(1);
    cluster_t c(4, {{t, entry_t(basic("t"), stamp(5, 2))}});
    signal_timer_t limit(rpc_test::wait_limit_ms);
    change_t rename;
    rename.change = change_t::set_table_config_and_shards_t{config_of("renamed", {shard({c[1].id()})})};
    change_t create_index;
    create_index.change = change_t::sindex_create_t{"i", an_index()};

    // The newest leading card is c[1]'s; it applies the rename at log index 3, which this server learns later.
    c.host(1, t, stamp(5, 1), table(0xa1));
    c.host(2, t, stamp(5, 0), table(0xa2));
    c.host(3, t, stamp(5, 9));
    c[1].change_timestamp = stamp(5, 3);
    c[2].change_timestamp = stamp(5, 4);
    c[1].on_change = [&](const change_t &) {
      coro_t::spawn_later_ordered([&] { c.configs.set_key(t, entry_t(basic("renamed"), stamp(5, 3))); });
    };
    c.client->set_config(t, rename, &limit);
    ASSERT_EQ(1u, c[1].changes.size());
    EXPECT_EQ(rename, c[1].changes[0]);
    EXPECT_TRUE(c[2].changes.empty());
    pmap(get_thread_count(), [&](int64_t i) {
      on_thread_t thread_switcher(static_cast<threadnum_t>(i));
      uuid_u found;
      c.client->find(table(0xd1), name_string_t::guarantee_valid("renamed"), &found);
      EXPECT_EQ(t, found);
    });
    c[1].on_change = nullptr;

    c[1].change_accepted = false;
    EXPECT_EQ("refused", outcome([&] { c.client->set_config(t, create_index, &limit); }));
    EXPECT_EQ(2u, c[1].changes.size());
    c[1].change_accepted = true;

    EXPECT_EQ("no such table", outcome([&] { c.client->set_config(table(9), create_index, &limit); }));

    // Replaced: the card of the same server names a new leadership while the change waits.
    c[1].change_answer = answer_t::SILENT;
    cond_t done;
    std::string result = "unfinished";
    spawn_on_other_thread([&] { result = outcome([&] { c.client->set_config(t, create_index, &limit); }); }, &done);
    wait_for_count(&c[1].change_count, 3, "the change");
    c[1].change_answer = answer_t::REPLY;
    c.host(1, t, stamp(5, 1), table(0xa3));
    rpc_test::wait_for(&done, "the end of the change");
    EXPECT_EQ("", result);
    EXPECT_EQ(4u, c[1].changes.size());

    // Disconnected: the next try goes to the other leader.
    c[1].change_answer = answer_t::SILENT;
    cond_t done_again;
    result = "unfinished";
    spawn_on_other_thread([&] { result = outcome([&] { c.client->set_config(t, create_index, &limit); }); },
                          &done_again);
    wait_for_count(&c[1].change_count, 5, "the change");
    c.table_directory.delete_key(std::make_pair(c[1].peer(), t));
    c.disconnect(1);
    rpc_test::wait_for(&done_again, "the end of the change");
    EXPECT_EQ("", result);
    EXPECT_EQ(1u, c[2].changes.size());
  });
}

// With no leader a change is tried 8 times, with pauses between, and then fails; replies that do not tell when the
// change took effect make it maybe failed; the interruptor ends the pauses.
TEST(TableMetaClientChangesTest, ConfigChangeGivesUpAfterEveryAttempt) {
  run([] {
    const uuid_u t = table(1);
    cluster_t c(2, {{t, entry_t(basic("t"), stamp(5, 2))}});
    signal_timer_t limit(rpc_test::wait_limit_ms);
    change_t create_index;
    create_index.change = change_t::sindex_create_t{"i", an_index()};

    cond_t interruptor, done;
    std::string result = "unfinished";
    spawn_on_other_thread([&] { result = outcome([&] { c.client->set_config(t, create_index, &interruptor); }); },
                          &done);
    interruptor.pulse();
    rpc_test::wait_for(&done, "the end of the change");
    EXPECT_EQ("interrupted", result);

    EXPECT_EQ("failed", outcome([&] { c.client->set_config(t, create_index, &limit); }));

    c.host(1, t, stamp(5, 2), table(0xa1));
    c[1].change_timestamp = std::nullopt;
    EXPECT_EQ("maybe failed", outcome([&] { c.client->set_config(t, create_index, &limit); }));
    EXPECT_EQ(8u, c[1].changes.size());
  });
}

// A change that this server's map never shows is maybe failed once the wait for it gives up.
TEST(TableMetaClientChangesTest, ChangeThatNeverShowsHereIsMaybeFailed) {
  run([] {
    cluster_t c(2);
    signal_timer_t limit(rpc_test::wait_limit_ms);
    EXPECT_EQ("maybe failed", outcome([&] {
                c.client->create(table(1), config_of("t", {shard({c[1].id()})}), &limit);
              }));
    EXPECT_EQ(1u, c[1].actions.size());
    EXPECT_FALSE(c.client->exists(table(1)));
  });
}

// The election flag of an action is one byte, 0 or 1.
TEST(TableMetaClientChangesTest, ElectionFlagBytes) {
  EXPECT_EQ(std::string(1, '\x01'), archive_test::serialized(raft_start_election_immediately_t::YES));
  EXPECT_EQ(std::string(1, '\x00'), archive_test::serialized(raft_start_election_immediately_t::NO));
  raft_start_election_immediately_t flag;
  EXPECT_EQ(archive_result_t::RANGE_ERROR,
            archive_test::read_as<cluster_version_t::CLUSTER>(std::string(1, '\x02'), &flag));
}

}  // namespace table_meta_client_changes_test
}  // namespace
