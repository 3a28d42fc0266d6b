// The secondary execution, made by the contract executor of one server from a table Raft state that names another
// server, with a real executor of its own, primary of one CPU shard's region, on real stores and mailboxes between
// the two servers' nodes: the acks from needing a primary through backfilling to streaming, the outdated-read card
// published, withdrawn during the backfill and published again, every write of the primary reaching the
// secondary's store, a new pass when the primary's card goes and comes back, and a contract without a primary,
// which only reports and serves outdated reads.

#include "contract/executor/secondary_execution.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contract/contract_test_values.hpp"
#include "contract/cpu_sharding.hpp"
#include "contract/executor/executor.hpp"
#include "contract/executor/executor_test_util.hpp"
#include "replication/backfill_progress_tracker.hpp"
#include "replication/replication_fixture.hpp"
#include "replication/standard_backfill_throttler.hpp"
#include "replication/version_blob.hpp"
#include "routing/query_server_support.hpp"

namespace {
namespace secondary_execution_test {

using query_server_test::raw_client_t;
using shard_store_test::point_read;
using shard_store_test::point_write;
using shard_store_test::row;
typedef contract_ack_t::state_t state_t;
typedef std::pair<server_id_t, branch_id_t> card_key_t;

const contract_id_t first_id = contract_test::id(0xb1);
const region_t served = get_cpu_shard_region(0);

// Row ids whose keys fall into the served region.
std::vector<std::string> ids_in_served_region(size_t n) {
  std::vector<std::string> out;
  for (int i = 0; out.size() < n; ++i) {
    const std::string id = "row" + std::to_string(i);
    if (cpu_shard_of_hash(hash_store_key(shard_store_test::row_key(id))) == 0)
      out.push_back(id);
  }
  return out;
}

// One server of the table: its node, the stores of the table's CPU shards at the zero version, its branch history,
// throttler and progress records, the Raft state it sees, the primaries' cards it sees, and its executor.
class server_env_t : public executor_test::cpu_shard_stores_t {
 public:
  server_env_t(serializer_test::disk_env_t *env, const std::string &prefix)
      : cpu_shard_stores_t(env, prefix), manager(&node.cluster, 'M'), running(&node) {
    for (auto &store : stores) store->write_metainfo(version_metainfo(store->store()->get_region(), version_t::zero()));
  }
  ~server_env_t() { executor.reset(); }

  server_id_t me() const { return node.server_id; }
  void start() {
    executor =
        std::make_unique<contract_executor_t>(me(), &manager, raft_state.get_watchable().get(), &all_execution_bcards,
                                              views, &history, &throttler, &progress, &perfmons, execution_kinds_t());
  }
  contract_ack_t wait_for_ack(const contract_id_t &id, state_t state) {
    rpc_test::wait_for_key(
        executor->get_acks(), std::make_pair(me(), id),
        [&](const contract_ack_t *ack) { return ack != nullptr && ack->state == state; }, "the ack");
    return *executor->get_acks()->get_key(std::make_pair(me(), id));
  }
  // Until the number of outdated-read cards of the served region is n.
  void wait_for_direct_cards(size_t n) {
    rpc_test::wait_for_key(
        &count_of_direct_cards, 0, [n](const size_t *count) { return count != nullptr && *count == n; },
        "the outdated-read cards");
  }
  void count_direct_cards() {
    size_t n = 0;
    for (const auto &entry : executor->get_local_query_bcards()->get_all())
      n += entry.second.direct && !entry.second.primary && entry.second.region == served ? 1 : 0;
    count_of_direct_cards.set_key(0, n);
  }

  rpc_test::test_node_t node;
  mailbox_manager_t manager;

 private:
  rpc_test::running_t running;

 public:
  watchable_variable_t<table_raft_state_t> raft_state;
  watchable_map_var_t<card_key_t, contract_execution_bcard_t> all_execution_bcards;
  replication_test::memory_branch_history_manager_t history;
  standard_backfill_throttler_t throttler;
  backfill_progress_tracker_t progress;
  perfmon_collection_t perfmons;
  watchable_map_var_t<int, size_t> count_of_direct_cards;
  std::unique_ptr<contract_executor_t> executor;
};

// Every state change of one ack, in order; made after the executor and gone before it.
class ack_history_t {
 public:
  ack_history_t(server_env_t *s, const contract_id_t &id)
      : subscription_(
            s->executor->get_acks(), std::make_pair(s->me(), id),
            [this](const contract_ack_t *ack) {
              if (ack != nullptr && (states.empty() || states.back() != ack->state))
                states.push_back(ack->state);
            },
            initial_call_t::YES) {}
  std::vector<state_t> states;

 private:
  watchable_map_t<std::pair<server_id_t, contract_id_t>, contract_ack_t>::key_subscription_t subscription_;
};

// The primary's server carries its primaries' cards to the secondary's, as the table managers do.
class card_carrier_t {
 public:
  card_carrier_t(server_env_t *from, server_env_t *to)
      : subscription_(
            from->executor->get_local_execution_bcards(),
            [to](const card_key_t &key, const contract_execution_bcard_t *card) {
              if (card != nullptr)
                to->all_execution_bcards.set_key_no_equals(key, *card);
              else
                to->all_execution_bcards.delete_key(key);
            },
            initial_call_t::YES) {}

 private:
  watchable_map_t<card_key_t, contract_execution_bcard_t>::all_keys_subscription_t subscription_;
};

// The two servers, joined, each with the table's Raft state of one contract over the served region: replicas and
// voters both, the first primary.
struct two_servers_t {
  explicit two_servers_t(serializer_test::disk_env_t *disk) : primary(disk, "p_"), secondary(disk, "s_") {
    secondary.node.join(primary.node);
    rpc_test::wait_for_peer(&secondary.node.cluster, primary.node.cluster.get_me());
    rpc_test::wait_for_peer(&primary.node.cluster, secondary.node.cluster.get_me());
  }
  contract_t contract() const {
    contract_t c;
    c.replicas = {primary.me(), secondary.me()};
    c.voters = c.replicas;
    c.primary = contract_t::primary_t{primary.me(), std::nullopt};
    return c;
  }
  // The state with the contract, and the primary's branch registered over the region once it asked for it.
  void set_state(const std::optional<contract_ack_t> &registered) {
    table_raft_state_t state;
    state.contracts[first_id] = std::make_pair(served, contract());
    if (registered) {
      state.current_branches.update(served, *registered->branch);
      state.branch_history = registered->branch_history;
    }
    primary.raft_state.set_value(state);
    secondary.raft_state.set_value(state);
  }

  server_env_t primary, secondary;
};

// The primary's query card, once it serves.
primary_query_bcard_t primary_query_card(server_env_t *primary) {
  std::optional<primary_query_bcard_t> card;
  for (const auto &entry : primary->executor->get_local_query_bcards()->get_all())
    if (entry.second.primary)
      card = entry.second.primary;
  EXPECT_TRUE(card.has_value());
  return card.value_or(primary_query_bcard_t());
}

TEST(SecondaryExecutionTest, ASecondaryBackfillsFromItsPrimaryThenStreamsEveryWriteAndServesOutdatedReads) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *disk) {
    two_servers_t s(disk);
    const std::vector<std::string> ids = ids_in_served_region(40);
    // Rows the secondary must get through the backfill.
    for (size_t i = 0; i < ids.size() / 2; ++i) {
      write_response_t written;
      s.primary.store_of(ids[i])->write(point_write(ids[i], i), &written);
    }
    s.set_state(std::nullopt);
    s.primary.start();
    card_carrier_t carrier(&s.primary, &s.secondary);
    const contract_ack_t need = s.primary.wait_for_ack(first_id, state_t::primary_need_branch);
    s.secondary.start();
    ack_history_t acks(&s.secondary, first_id);
    watchable_map_t<uuid_u, table_query_bcard_t>::all_keys_subscription_t cards(
        s.secondary.executor->get_local_query_bcards(),
        [&](const uuid_u &, const table_query_bcard_t *) { s.secondary.count_direct_cards(); }, initial_call_t::YES);

    // Before the branch is registered the secondary follows no primary: it reports its version and serves.
    const contract_ack_t waiting = s.secondary.wait_for_ack(first_id, state_t::secondary_need_primary);
    EXPECT_EQ(region_map_t<version_t>(served, version_t::zero()), *waiting.version);
    s.secondary.wait_for_direct_cards(1);

    s.set_state(need);
    s.secondary.wait_for_ack(first_id, state_t::secondary_streaming);
    s.primary.wait_for_ack(first_id, state_t::primary_ready);
    s.secondary.wait_for_direct_cards(1);

    // Writes through the primary, which waits for both voters' acknowledgements.
    raw_client_t client(&s.secondary.manager, primary_query_card(&s.primary));
    client.register_and_wait();
    uint64_t token = 0;
    for (size_t i = ids.size() / 4; i < ids.size(); ++i) {
      primary_write_reply_t written = client.send_write(point_write(ids[i], 100 + i), token + 1, 0)->get();
      ++token;
      ASSERT_EQ(0u, written.index()) << std::get<1>(written).what();
    }
    for (const std::string &id : ids) {
      read_response_t on_primary, on_secondary;
      s.primary.store_of(id)->read(point_read(id), &on_primary);
      s.secondary.store_of(id)->read(point_read(id), &on_secondary);
      EXPECT_EQ(std::get<point_read_response_t>(on_primary.response).data,
                std::get<point_read_response_t>(on_secondary.response).data)
          << id;
    }
    EXPECT_EQ(s.primary.store_of(ids[0])->read_metainfo(served), s.secondary.store_of(ids[0])->read_metainfo(served));
    // The first pass followed no primary, the second backfilled and streams.
    EXPECT_EQ((std::vector<state_t>{state_t::secondary_need_primary, state_t::secondary_backfilling,
                                    state_t::secondary_streaming}),
              std::vector<state_t>(acks.states.begin(), acks.states.end()));
  });
}

// The primary's card withdrawn while the secondary streams ends the pass: it reports its version again, without
// outdated reads withdrawn, and backfills anew once the card is back. A card that only changes restarts nothing.
TEST(SecondaryExecutionTest, APassEndsWhenThePrimarysCardGoesAndTheNextOneBackfillsWhenItComesBack) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *disk) {
    two_servers_t s(disk);
    s.set_state(std::nullopt);
    s.primary.start();
    const contract_ack_t need = s.primary.wait_for_ack(first_id, state_t::primary_need_branch);
    s.set_state(need);
    s.secondary.start();
    ack_history_t acks(&s.secondary, first_id);
    const card_key_t key(s.primary.me(), *need.branch);
    rpc_test::wait_for_key(
        s.primary.executor->get_local_execution_bcards(), key,
        [](const contract_execution_bcard_t *card) { return card != nullptr; }, "the primary's card");
    const contract_execution_bcard_t card = *s.primary.executor->get_local_execution_bcards()->get_key(key);
    s.secondary.all_execution_bcards.set_key(key, card);
    s.secondary.wait_for_ack(first_id, state_t::secondary_streaming);
    s.primary.wait_for_ack(first_id, state_t::primary_ready);

    // One write, so that the version the secondary reports next is the primary's branch past its start.
    raw_client_t client(&s.secondary.manager, primary_query_card(&s.primary));
    client.register_and_wait();
    const std::string id = ids_in_served_region(1)[0];
    primary_write_reply_t written = client.send_write(point_write(id, 1), 1, 0)->get();
    ASSERT_EQ(0u, written.index()) << std::get<1>(written).what();

    // A changed card under the same key: still streaming, the next write is acknowledged by both.
    contract_execution_bcard_t changed = card;
    changed.peer = peer_id_t(generate_uuid());
    s.secondary.all_execution_bcards.set_key(key, changed);
    primary_write_reply_t again = client.send_write(point_write(id, 2), 2, 0)->get();
    ASSERT_EQ(0u, again.index()) << std::get<1>(again).what();
    EXPECT_EQ(3u, acks.states.size());

    s.secondary.all_execution_bcards.delete_key(key);
    const contract_ack_t reported = s.secondary.wait_for_ack(first_id, state_t::secondary_need_primary);
    ASSERT_TRUE(reported.version.has_value());
    EXPECT_EQ(region_map_t<version_t>(served, version_t(*need.branch, state_timestamp_t{3})), *reported.version)
        << "the primary's branch after its contract sync and the two writes";
    EXPECT_EQ(1u, reported.branch_history.branches.count(*need.branch));

    s.secondary.all_execution_bcards.set_key(key, card);
    s.secondary.wait_for_ack(first_id, state_t::secondary_streaming);
    EXPECT_EQ((std::vector<state_t>{state_t::secondary_need_primary, state_t::secondary_backfilling,
                                    state_t::secondary_streaming, state_t::secondary_need_primary,
                                    state_t::secondary_backfilling, state_t::secondary_streaming}),
              acks.states);
    primary_write_reply_t third = client.send_write(point_write(id, 3), 3, 0)->get();
    ASSERT_EQ(0u, third.index()) << std::get<1>(third).what();
    read_response_t stored;
    s.secondary.store_of(id)->read(point_read(id), &stored);
    EXPECT_EQ(row(id, 3), std::get<point_read_response_t>(stored.response).data);
  });
}

// A contract without a primary: the secondary reports its version once and serves outdated reads for good.
TEST(SecondaryExecutionTest, WithoutAPrimaryASecondaryOnlyReportsItsVersionAndServesOutdatedReads) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *disk) {
    server_env_t secondary(disk, "s_");
    const std::string id = ids_in_served_region(1)[0];
    write_response_t written;
    secondary.store_of(id)->write(point_write(id, 5), &written);
    table_raft_state_t state;
    contract_t c;
    c.replicas = {secondary.me(), contract_test::server(0x33)};
    c.voters = c.replicas;
    state.contracts[first_id] = std::make_pair(served, c);
    secondary.raft_state.set_value(state);
    secondary.start();
    ack_history_t acks(&secondary, first_id);
    const contract_ack_t ack = secondary.wait_for_ack(first_id, state_t::secondary_need_primary);
    EXPECT_EQ(region_map_t<version_t>(served, version_t::zero()), *ack.version);

    watchable_map_t<uuid_u, table_query_bcard_t>::all_keys_subscription_t cards(
        secondary.executor->get_local_query_bcards(),
        [&](const uuid_u &, const table_query_bcard_t *) { secondary.count_direct_cards(); }, initial_call_t::YES);
    secondary.wait_for_direct_cards(1);
    std::optional<direct_query_bcard_t> direct;
    for (const auto &entry : secondary.executor->get_local_query_bcards()->get_all())
      if (entry.second.region == served && entry.second.direct && !entry.second.primary)
        direct = entry.second.direct;
    ASSERT_TRUE(direct.has_value());
    promise_t<read_response_t> reply;
    mailbox_t<void(read_response_t)> box(&secondary.manager, [&](const signal_t *, const read_response_t &r) {
      if (!reply.is_pulsed())
        reply.pulse(r);
    });
    read_t outdated = point_read(id);
    outdated.read_mode = read_mode_t::OUTDATED;
    send_mailbox(&secondary.manager, direct->read_mailbox, outdated, box.get_address());
    rpc_test::wait_for(reply.get_ready_signal(), "the outdated read");
    EXPECT_EQ(row(id, 5), std::get<point_read_response_t>(reply.assert_get_value().response).data);
    EXPECT_EQ(std::vector<state_t>{state_t::secondary_need_primary}, acks.states);
  });
}

}  // namespace secondary_execution_test
}  // namespace
