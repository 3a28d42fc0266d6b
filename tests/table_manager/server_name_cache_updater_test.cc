// The server-name cache updater over a table's Raft member that leads alone: which renames it proposes for each of
// the two name caches, one change for all the servers that are pending, a further pass for the renames that arrive
// while one waits, and a pass that waits for a member that never leads, ended by the updater's destruction.

#include "table_manager/server_name_cache_updater.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "contract/contract_test_values.hpp"
#include "contract/lone_raft_network.hpp"
#include "core/concurrency/watchable_map_var.hpp"
#include "core/timing.hpp"
#include "raft/memory_raft_storage.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"
#include "support/captured_log.hpp"

namespace {
namespace server_name_cache_updater_test {

using contract_test::name;
using contract_test::server;
using change_t = table_raft_state_t::change_t;
using member_t = raft_member_t<table_raft_state_t>;
using names_t = std::map<server_id_t, std::pair<uint64_t, name_string_t>>;
using configs_t = watchable_map_var_t<server_id_t, server_config_versioned_t>;

server_config_versioned_t config_of(uint64_t version, const char *server_name) {
  server_config_versioned_t c;
  c.config.name = name_string_t::guarantee_valid(server_name);
  c.version = version;
  return c;
}

// A table whose one replica is server 0xa0, the Raft member that votes alone; the caches as given.
class table_t {
 public:
  table_t(const names_t &config_names, const names_t &state_names, bool leads = true)
      : storage_(initial_state(config_names, state_names, leads)) {
    network_.peers.set_key(self(), std::nullopt);
    member_ = std::make_unique<member_t>(
        self(), &storage_, &network_, "",
        leads ? raft_start_election_immediately_t::YES : raft_start_election_immediately_t::NO);
    if (leads) {
      signal_timer_t limit(20000);
      member_->get_readiness_for_change()->run_until_satisfied([](bool r) { return r; }, &limit);
    }
  }

  member_t *member() { return member_.get(); }

  // Waits until the latest state's caches hold these names.
  void wait_for(const names_t &config_names, const names_t &state_names) {
    signal_timer_t limit(20000);
    member_->get_latest_state()->run_until_satisfied(
        [&](const member_t::state_and_config_t &s) {
          return s.state.config.server_names.names == config_names && s.state.server_names.names == state_names;
        },
        &limit);
  }

  // The name changes in the log, in order.
  std::vector<change_t::new_server_names_t> name_changes() const {
    std::vector<change_t::new_server_names_t> out;
    for (const auto &entry : storage_.state.log.entries) {
      if (entry.change.has_value() && std::holds_alternative<change_t::new_server_names_t>(entry.change->change))
        out.push_back(std::get<change_t::new_server_names_t>(entry.change->change));
    }
    return out;
  }

 private:
  static raft_member_id_t self_id() {
    static const raft_member_id_t id = [] {
      raft_member_id_t m;
      m.uuid = generate_uuid();
      return m;
    }();
    return id;
  }
  raft_member_id_t self() const { return self_id(); }

  static raft_persistent_state_t<table_raft_state_t> initial_state(const names_t &config_names,
                                                                   const names_t &state_names, bool leads) {
    table_raft_state_t state = make_initial_table_raft_state(contract_test::one_server_config(server(0xa0)));
    state.member_ids[server(0xa0)] = self_id();
    state.config.server_names.names = config_names;
    state.server_names.names = state_names;
    raft_config_t voters;
    voters.voting_members = {self_id()};
    if (!leads) {
      // A second voter that never answers: no majority, so the member never leads.
      raft_member_id_t silent;
      silent.uuid = generate_uuid();
      voters.voting_members.insert(silent);
    }
    return make_initial_raft_persistent_state(state, voters);
  }

  raft_test::memory_raft_storage_t<table_raft_state_t> storage_;
  contract_test::lone_raft_network_t network_;
  std::unique_ptr<member_t> member_;
};

TEST(ServerNameCacheUpdaterTest, RenamesItProposes) {
  run_in_thread_pool(
      [] {
        test_support::captured_log_t log;
        const server_id_t a = server(0xa0), b = server(0xb0), c = server(0xc0), d = server(0xd0);
        struct case_t {
          const char *what;
          names_t config_cache, state_cache;
          std::map<server_id_t, server_config_versioned_t> configs;
          names_t config_out, state_out;
        };
        // Every case renames d in both caches, so that each pass proposes a change to look at.
        const case_t cases[] = {
            {"a server the table does not name",
             {{a, name(1, "a")}, {d, name(1, "d")}},
             {{a, name(1, "a")}, {d, name(1, "d")}},
             {{a, config_of(1, "a")}, {c, config_of(5, "c2")}, {d, config_of(2, "d2")}},
             {{d, name(2, "d2")}},
             {{d, name(2, "d2")}}},
            {"a newer version with the same name, and a new name at the cached version",
             {{a, name(1, "a")}, {b, name(3, "b")}, {d, name(1, "d")}},
             {{a, name(1, "a")}, {b, name(3, "b")}, {d, name(1, "d")}},
             {{a, config_of(4, "a")}, {b, config_of(3, "b2")}, {d, config_of(2, "d2")}},
             {{d, name(2, "d2")}},
             {{d, name(2, "d2")}}},
            {"an older configuration than the cache's",
             {{a, name(6, "a")}, {d, name(1, "d")}},
             {{a, name(6, "a")}, {d, name(1, "d")}},
             {{a, config_of(5, "old")}, {d, config_of(2, "d2")}},
             {{d, name(2, "d2")}},
             {{d, name(2, "d2")}}},
            {"current in one cache, stale in the other",
             {{a, name(2, "x")}, {d, name(1, "d")}},
             {{a, name(1, "a")}, {d, name(1, "d")}},
             {{a, config_of(2, "x")}, {d, config_of(2, "d2")}},
             {{d, name(2, "d2")}},
             {{a, name(2, "x")}, {d, name(2, "d2")}}},
            {"in one cache only",
             {{d, name(1, "d")}},
             {{b, name(1, "b")}, {d, name(1, "d")}},
             {{b, config_of(7, "b7")}, {d, config_of(2, "d2")}},
             {{d, name(2, "d2")}},
             {{b, name(7, "b7")}, {d, name(2, "d2")}}},
        };
        for (const case_t &cs : cases) {
          SCOPED_TRACE(cs.what);
          table_t table(cs.config_cache, cs.state_cache);
          auto initial_configs = cs.configs;
          configs_t configs(std::move(initial_configs));
          server_name_cache_updater_t updater(table.member(), &configs);
          names_t config_after = cs.config_cache, state_after = cs.state_cache;
          for (const auto &[s, n] : cs.config_out) config_after[s] = n;
          for (const auto &[s, n] : cs.state_out) state_after[s] = n;
          table.wait_for(config_after, state_after);
          const auto changes = table.name_changes();
          ASSERT_EQ(1u, changes.size());
          EXPECT_EQ(cs.config_out, changes[0].config_names.names);
          EXPECT_EQ(cs.state_out, changes[0].state_names.names);
        }
      },
      1);
}

TEST(ServerNameCacheUpdaterTest, RenamesDuringAPassMakeOneMorePass) {
  run_in_thread_pool(
      [] {
        test_support::captured_log_t log;
        names_t cache;
        std::map<server_id_t, server_config_versioned_t> initial;
        // The ten have no configuration entry yet: the first pass takes only d.
        for (uint8_t i = 1; i <= 10; ++i) cache[server(i)] = name(1, "s");
        cache[server(0xd0)] = name(1, "d");
        initial[server(0xd0)] = config_of(2, "d2");
        table_t table(cache, cache);
        configs_t configs(std::move(initial));
        std::optional<member_t::proposal_lock_t> held;
        const cond_t never;
        held.emplace(table.member(), &never);
        // The first pass waits for the lock while the ten get their entries.
        server_name_cache_updater_t updater(table.member(), &configs);
        // Let the pass start, take d and wait in line for the lock.
        for (int i = 0; i < 100; ++i) coro_t::yield();
        for (uint8_t i = 1; i <= 10; ++i) configs.set_key(server(i), config_of(2, "t"));
        held.reset();

        names_t after = cache;
        after[server(0xd0)] = name(2, "d2");
        for (uint8_t i = 1; i <= 10; ++i) after[server(i)] = name(2, "t");
        table.wait_for(after, after);
        const auto changes = table.name_changes();
        ASSERT_EQ(2u, changes.size());
        EXPECT_EQ((names_t{{server(0xd0), name(2, "d2")}}), changes[0].state_names.names);
        EXPECT_EQ(10u, changes[1].config_names.names.size());
        EXPECT_EQ(10u, changes[1].state_names.names.size());
      },
      1);
}

TEST(ServerNameCacheUpdaterTest, APassWaitingForAMemberThatNeverLeadsEndsWithTheUpdater) {
  run_in_thread_pool(
      [] {
        test_support::captured_log_t log;
        const names_t cache{{server(0xa0), name(1, "a")}};
        table_t table(cache, cache, false);
        configs_t configs(std::map<server_id_t, server_config_versioned_t>{{server(0xa0), config_of(2, "b")}});
        {
          server_name_cache_updater_t updater(table.member(), &configs);
          // Let the pass start and wait.
          for (int i = 0; i < 100; ++i) coro_t::yield();
        }
        EXPECT_TRUE(table.name_changes().empty());
      },
      1);
}

}  // namespace server_name_cache_updater_test
}  // namespace
