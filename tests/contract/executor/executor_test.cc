// Tests of the contract executor: the executions it makes, updates and destroys as the contracts change (roles,
// regions split across executions, branches, names), the acks it publishes under (this server, contract id) with
// the shard status made of them, and the erase of the regions this server does not replicate.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "contract/contract_test_values.hpp"
#include "contract/cpu_sharding.hpp"
#include "contract/executor/executor.hpp"
#include "contract/executor/executor_test_util.hpp"
#include "core/concurrency/wait_any.hpp"
#include "store/store_exec_test_util.hpp"
#include "store/store_test_fixture.hpp"

namespace {
namespace executor_test_cases {

using executor_test::contract_of;
using executor_test::row_exists;

using contract_test::id;
using contract_test::server;
using executor_test::recorded_executions_t;
using shard_store_test::store_env_t;

const server_id_t me = server(1);
const server_id_t other = server(2);

// CPU shard n's hash range over keys [from, to); an empty `to` is unbounded.
region_t shard_keys(int n, const std::string &from, const std::string &to) {
  region_t r = get_cpu_shard_region(n);
  r.inner.left = store_key_t(from);
  r.inner.right = to.empty() ? key_range_t::right_bound_t() : key_range_t::right_bound_t(store_key_t(to));
  return r;
}

// The stores of a table on a server, with an executor over them.
class executor_env_t : public executor_test::cpu_shard_stores_t {
 public:
  explicit executor_env_t(serializer_test::disk_env_t *env) : cpu_shard_stores_t(env) {}
  // Destroyed before the stores.
  ~executor_env_t() { executor.reset(); }

  void set_contracts(const std::map<contract_id_t, std::pair<region_t, contract_t>> &contracts,
                     const branch_id_t &branch = nil_uuid(), const branch_history_t &branch_history = {}) {
    table_raft_state_t state;
    state.branch_history = branch_history;
    state.contracts = contracts;
    state.current_branches = region_map_t<branch_id_t>(region_t::universe(), branch);
    raft_state.set_value(state);
  }

  contract_executor_t *make_executor(const std::vector<store_view_t *> &with_views) {
    executor = std::make_unique<contract_executor_t>(me, nullptr, raft_state.get_watchable().get(),
                                                     &all_execution_bcards, with_views, &history, nullptr, nullptr,
                                                     stores[0]->stats(), recorded.kinds());
    return executor.get();
  }
  contract_executor_t *make_executor() { return make_executor(views); }

  watchable_variable_t<table_raft_state_t> raft_state;
  watchable_map_var_t<std::pair<server_id_t, branch_id_t>, contract_execution_bcard_t> all_execution_bcards;
  recorded_executions_t recorded;
  executor_test::recording_history_t history;
  std::unique_ptr<contract_executor_t> executor;
};

// Each step's state and the lines its passes record, in order (a step whose key changes takes two passes: the old
// execution goes in the first, the new one comes in the second under a fresh name).
TEST(ContractExecutorTest, ExecutionsFollowTheContractsThatNameThisServer) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    executor_env_t e(env);
    const region_t shard0 = get_cpu_shard_region(0), shard1 = get_cpu_shard_region(1);
    const contract_t primary_here = contract_of({me, other}, me);
    const contract_t secondary_here = contract_of({me, other}, other);
    struct step_t {
      const char *what;
      std::map<contract_id_t, std::pair<region_t, contract_t>> contracts;
      branch_id_t branch;
      std::vector<std::string> lines;
    };
    const std::vector<step_t> steps = {
        {"first state",
         {{id(10), {shard0, primary_here}}, {id(11), {shard1, secondary_here}}},
         nil_uuid(),
         {"make primary-1 10", "make secondary-2 11 primary 2 branch 0"}},
        {"a new contract id with the same key updates the execution",
         {{id(12), {shard0, primary_here}}, {id(11), {shard1, secondary_here}}},
         nil_uuid(),
         {"update secondary-2 11", "update primary-1 12"}},
        {"a secondary made primary is replaced in two passes",
         {{id(12), {shard0, primary_here}}, {id(13), {shard1, primary_here}}},
         nil_uuid(),
         {"update primary-1 12", "destroy secondary-2", "update primary-1 12", "make primary-3 13"}},
        {"a split region waits for the execution over the whole",
         {{id(14), {shard_keys(0, "", "m"), secondary_here}},
          {id(15), {shard_keys(0, "m", ""), secondary_here}},
          {id(13), {shard1, primary_here}}},
         nil_uuid(),
         {"update primary-3 13", "destroy primary-1", "update primary-3 13", "make secondary-4 14 primary 2 branch 0",
          "make secondary-5 15 primary 2 branch 0"}},
        {"a new current branch makes new secondaries; the primary's key stays",
         {{id(14), {shard_keys(0, "", "m"), secondary_here}},
          {id(15), {shard_keys(0, "m", ""), secondary_here}},
          {id(13), {shard1, primary_here}}},
         id(0x40),
         {"update primary-3 13", "destroy secondary-4", "destroy secondary-5", "update primary-3 13",
          "make secondary-6 14 primary 2 branch 64", "make secondary-7 15 primary 2 branch 64"}},
    };
    e.set_contracts(steps[0].contracts, steps[0].branch);
    e.make_executor();
    size_t seen = 0;
    for (const step_t &step : steps) {
      e.set_contracts(step.contracts, step.branch);
      EXPECT_EQ(step.lines, e.recorded.wait_for(seen, step.lines.size())) << step.what;
      seen += step.lines.size();
    }
    e.executor.reset();
    std::vector<std::string> last = e.recorded.wait_for(seen, 3);
    EXPECT_EQ((std::set<std::string>{"destroy primary-3", "destroy secondary-6", "destroy secondary-7"}),
              std::set<std::string>(last.begin(), last.end()));
    EXPECT_TRUE(e.recorded.live.empty());
  });
}

std::string status_text(const shard_replica_status_t &s) {
  std::string out;
  for (auto [flag, name] : {std::pair{s.is_primary, "primary"}, {s.is_secondary, "secondary"},
                            {s.waiting_for_primary, "waiting_for_primary"}, {s.waiting_for_quorum, "waiting_for_quorum"},
                            {s.backfilling, "backfilling"}, {s.transitioning, "transitioning"}})
    if (flag)
      out += std::string(out.empty() ? "" : ",") + name;
  return out;
}

// "left..right:flags;" per zone, an unbounded right as "max".
std::string shard_status_text(contract_executor_t *executor) {
  std::string out;
  const auto status = executor->get_shard_status();
  status.visit(status.left_edge(), status.right_edge(),
               [&](const key_range_t::right_bound_t &l, const key_range_t::right_bound_t &r,
                   const shard_replica_status_t &s) {
                 out += l.key().as_string() + ".." + (r.unbounded ? "max" : r.key().as_string()) + ":" +
                        status_text(s) + ";";
               });
  return out;
}

TEST(ContractExecutorTest, AcksArePublishedUnderThisServerAndTheCurrentContract) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    executor_env_t e(env);
    // A replica over keys below "m" and one above, on CPU shard 0; shard 1 is not replicated here.
    const contract_t secondary_here = contract_of({me, other}, other);
    std::map<contract_id_t, std::pair<region_t, contract_t>> contracts = {
        {id(10), {shard_keys(0, "", "m"), secondary_here}},
        {id(11), {shard_keys(0, "m", ""), contract_of({me}, me)}},
        {id(12), {get_cpu_shard_region(1), contract_of({other}, other)}}};
    e.set_contracts(contracts);
    contract_executor_t *executor = e.make_executor();
    e.recorded.wait_for(0, 2);
    execution_t::params_t *secondary = e.recorded.live.at("secondary-1");

    int notifications = 0;
    watchable_map_t<std::pair<server_id_t, contract_id_t>, contract_ack_t>::all_keys_subscription_t subscription(
        executor->get_acks(), [&](const std::pair<server_id_t, contract_id_t> &, const contract_ack_t *) {
          ++notifications;
        },
        initial_call_t::NO);

    // Equal neighbours merge.
    EXPECT_EQ("..max:transitioning;", shard_status_text(executor));
    typedef contract_ack_t::state_t st;
    struct case_t {
      st state;
      const char *status;
    };
    for (const case_t &c : {case_t{st::primary_need_branch, "primary,waiting_for_quorum"},
                            case_t{st::primary_in_progress, "primary"}, case_t{st::primary_ready, "primary"},
                            case_t{st::secondary_need_primary, "secondary,waiting_for_primary"},
                            case_t{st::secondary_backfilling, "secondary,backfilling"},
                            case_t{st::secondary_streaming, "secondary"}}) {
      secondary->send_ack(id(10), contract_ack_t(c.state));
      EXPECT_EQ(std::string("..m:") + c.status + ";m..max:transitioning;", shard_status_text(executor))
          << contract_ack_state_name(c.state);
    }
    EXPECT_EQ(6, notifications);
    // An equal ack is told again; an ack of another contract is dropped.
    secondary->send_ack(id(10), contract_ack_t(st::secondary_streaming));
    secondary->send_ack(id(11), contract_ack_t(st::primary_ready));
    EXPECT_EQ(7, notifications);
    EXPECT_EQ((std::map<std::pair<server_id_t, contract_id_t>, contract_ack_t>{
                  {{me, id(10)}, contract_ack_t(st::secondary_streaming)}}),
              executor->get_acks()->get_all());

    // The contract gets a new id: the old ack goes, an ack of the old id is dropped, one of the new id lands.
    contracts.erase(id(10));
    contracts[id(20)] = {shard_keys(0, "", "m"), secondary_here};
    e.set_contracts(contracts);
    e.recorded.wait_for(2, 2);
    EXPECT_EQ(0u, executor->get_acks()->get_all().size());
    secondary->send_ack(id(10), contract_ack_t(st::secondary_streaming));
    EXPECT_EQ(0u, executor->get_acks()->get_all().size());
    secondary->send_ack(id(20), contract_ack_t(st::secondary_backfilling));
    EXPECT_EQ(1u, executor->get_acks()->get_all().count({me, id(20)}));

    // The contract goes: its execution and its ack go with it.
    contracts.erase(id(20));
    e.set_contracts(contracts);
    EXPECT_EQ("destroy secondary-1", e.recorded.wait_for(5, 1).at(0));
    EXPECT_EQ(0u, executor->get_acks()->get_all().size());
    EXPECT_EQ("..m:;m..max:transitioning;", shard_status_text(executor));
  });
}

// Rows of every CPU shard; the contracts of shards 0 to 3 name this server, those of 4 to 7 do not: the latter are
// wiped, with hard durability and the zero version, and only their rows go.
TEST(ContractExecutorTest, RegionsNotReplicatedHereAreErased) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    executor_env_t e(env);
    std::vector<std::string> keys;
    for (int i = 0; i < 64; ++i) {
      keys.push_back(strprintf("row%02d", i));
      write_response_t response;
      e.store_of(keys.back())->write(shard_store_test::point_write(keys.back(), i), &response);
    }
    std::map<contract_id_t, std::pair<region_t, contract_t>> contracts;
    for (int n = 0; n < CPU_SHARD_COUNT; ++n)
      contracts[id(10 + n)] = {get_cpu_shard_region(n), n < 4 ? contract_of({me}, me) : contract_of({other}, other)};
    e.set_contracts(contracts);
    std::vector<std::unique_ptr<executor_test::wipe_recorder_t>> recorders;
    std::vector<store_view_t *> views;
    for (store_view_t *view : e.views) {
      recorders.push_back(std::make_unique<executor_test::wipe_recorder_t>(view));
      views.push_back(recorders.back().get());
    }
    contract_executor_t *executor = e.make_executor(views);
    for (int n = 0; n < CPU_SHARD_COUNT; ++n) {
      const std::vector<std::string> expected = {executor_test::region_text(get_cpu_shard_region(n)) +
                                                 " durability 2 " + std::string(48, '0')};
      EXPECT_EQ(n < 4 ? std::vector<std::string>() : expected, recorders[n]->wait_for(n < 4 ? 0 : 1)) << n;
    }
    int kept = 0;
    for (const std::string &key : keys) {
      const int shard = cpu_shard_of_hash(hash_store_key(shard_store_test::row_key(key)));
      EXPECT_EQ(shard < 4, row_exists(e.store_of(key), key)) << key;
      kept += shard < 4;
    }
    EXPECT_LT(0, kept);
    EXPECT_GT(64, kept);
    EXPECT_EQ(0u, executor->get_acks()->get_all().size());
    e.executor.reset();
    for (int n = 0; n < 4; ++n) EXPECT_EQ(0u, recorders[n]->wipes.get_watchable()->get().size()) << n;
  });
}

// The executor's destruction interrupts the erase in progress and returns once it has stopped.
TEST(ContractExecutorTest, DestructionInterruptsTheExecutionsAndWaitsForThem) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    executor_env_t e(env);
    std::vector<std::unique_ptr<executor_test::endless_wipe_t>> wipes;
    std::vector<store_view_t *> views;
    for (store_view_t *view : e.views) {
      wipes.push_back(std::make_unique<executor_test::endless_wipe_t>(view, get_thread_id()));
      views.push_back(wipes.back().get());
    }
    e.set_contracts({{id(10), {get_cpu_shard_region(4), contract_of({other}, other)}},
                     {id(11), {get_cpu_shard_region(5), contract_of({me}, me)}}});
    e.make_executor(views);
    e.recorded.wait_for(0, 1);
    signal_timer_t timeout(10000);
    wait_any_t begun_or_timeout(&wipes[4]->begun, &timeout);
    begun_or_timeout.wait_lazily_unordered();
    ASSERT_TRUE(wipes[4]->begun.is_pulsed());
    e.executor.reset();
    EXPECT_TRUE(wipes[4]->interrupted);
    EXPECT_EQ("destroy primary-2", e.recorded.wait_for(1, 1).at(0));
    EXPECT_TRUE(e.recorded.live.empty());
  });
}

// Branches A <- B (B born from A over every key) and an unrelated C in the local history, A and B in the table's.
// Nothing is collected until every execution has enabled collection; then only what they keep stays.
TEST(ContractExecutorTest, BranchesAreCollectedOnceEveryExecutionAllowsIt) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    executor_env_t e(env);
    const branch_id_t a = id(0x41), b = id(0x42), c = id(0x43);
    branch_history_t table_history;
    table_history.branches[a] = contract_test::zero_born(1);
    branch_birth_certificate_t b_born;
    b_born.initial_timestamp = state_timestamp_t{5};
    b_born.origin = region_map_t<version_t>(region_t::universe(), version_t(a, state_timestamp_t{5}));
    table_history.branches[b] = b_born;
    e.history.history = table_history;
    e.history.history.branches[c] = contract_test::zero_born(2);

    const contract_t secondary_here = contract_of({me, other}, other);
    e.set_contracts({{id(10), {get_cpu_shard_region(0), secondary_here}},
                     {id(11), {get_cpu_shard_region(1), secondary_here}}},
                    nil_uuid(), table_history);
    e.make_executor();
    e.recorded.wait_for(0, 2);
    // The first asks to keep nothing: the second has not said yet, so nothing goes. The second keeps B and A.
    e.recorded.live.at("secondary-1")->enable_gc(nil_uuid());
    e.recorded.live.at("secondary-2")->enable_gc(b);
    EXPECT_EQ((std::vector<std::set<branch_id_t>>{{c}}), e.history.wait_for(1));
    EXPECT_EQ((std::set<branch_id_t>{a, b}), [&] {
      std::set<branch_id_t> left;
      for (const auto &entry : e.history.history.branches) left.insert(entry.first);
      return left;
    }());

    // A contract with no execution yet (held back by the one it overlaps) stops collection: the state change runs a
    // pass, and a later enable_gc of the new execution runs the one that collects.
    e.set_contracts({{id(10), {get_cpu_shard_region(0), secondary_here}},
                     {id(12), {get_cpu_shard_region(1), contract_of({me, other}, me)}}},
                    nil_uuid(), table_history);
    e.recorded.wait_for(2, 4);
    e.recorded.live.at("primary-3")->enable_gc(nil_uuid());
    EXPECT_EQ((std::vector<std::set<branch_id_t>>{{c}, {a, b}}), e.history.wait_for(2));
  });
}

}  // namespace executor_test_cases
}  // namespace
