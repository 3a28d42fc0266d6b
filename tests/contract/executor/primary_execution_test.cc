// The primary execution, made by the contract executor from a table Raft state that names this server primary of
// one CPU shard's region, on real stores and mailboxes with a client on another node: the acks from the new branch
// to ready, the query cards it publishes and withdraws, reads and writes served through its primary query server
// and outdated reads through its direct query server, and the refusals of a primary without a quorum or in a
// hand-over.

#include "contract/executor/primary_execution.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contract/contract_test_values.hpp"
#include "contract/executor/table_executor.hpp"
#include "routing/query_server_support.hpp"

namespace {
namespace primary_execution_test {

using query_server_test::raw_client_t;
using shard_store_test::point_read;
using shard_store_test::point_write;
using shard_store_test::row;

const contract_id_t first_id = contract_test::id(0xa1);
const contract_id_t second_id = contract_test::id(0xa2);
const server_id_t other = contract_test::server(0x22);
const region_t served = get_cpu_shard_region(0);

// A row id whose key falls into the served region.
std::string id_in_served_region() {
  for (int i = 0;; ++i) {
    const std::string id = "row" + std::to_string(i);
    if (cpu_shard_of_hash(hash_store_key(shard_store_test::row_key(id))) == 0)
      return id;
  }
}

bool has_primary(const table_query_bcard_t &card) { return static_cast<bool>(card.primary); }
bool has_direct(const table_query_bcard_t &card) { return static_cast<bool>(card.direct); }

// A state with one contract, over the served region.
void set_served(executor_test::table_executor_t *table, const contract_id_t &id, const contract_t &contract,
                std::optional<contract_ack_t> registered = std::nullopt) {
  table->set_state({{id, served, contract, registered}});
}

// The table's executor on this node's stores, and a client node joined to this one.
class primary_env_t {
 public:
  explicit primary_env_t(serializer_test::disk_env_t *env)
      : manager(&node.cluster, 'M'), running(&node), table(env, &manager, node.server_id) {
    client.node.join(node);
    rpc_test::wait_for_peer(&client.node.cluster, node.cluster.get_me());
    rpc_test::wait_for_peer(&node.cluster, client.me());
  }

  rpc_test::test_node_t node;
  mailbox_manager_t manager;

 private:
  rpc_test::running_t running;

 public:
  executor_test::table_executor_t table;
  query_server_test::mailbox_node_t client;
};

read_t read_in_mode(const std::string &id, read_mode_t mode) {
  read_t read = point_read(id);
  read.read_mode = mode;
  return read;
}

// The acks the executor publishes, in the order they come; made after the executor and gone before it.
class ack_log_t {
 public:
  explicit ack_log_t(contract_executor_t *executor)
      : subscription_(
            executor->get_acks(),
            [this](const std::pair<server_id_t, contract_id_t> &key, const contract_ack_t *ack) {
              if (ack != nullptr)
                states.emplace_back(key.second, ack->state);
            },
            initial_call_t::YES) {}

  std::vector<contract_ack_t::state_t> of(const contract_id_t &id) const {
    std::vector<contract_ack_t::state_t> out;
    for (const auto &entry : states)
      if (entry.first == id)
        out.push_back(entry.second);
    return out;
  }

  std::vector<std::pair<contract_id_t, contract_ack_t::state_t>> states;

 private:
  watchable_map_t<std::pair<server_id_t, contract_id_t>, contract_ack_t>::all_keys_subscription_t subscription_;
};

TEST(PrimaryExecutionTest, APrimaryStartsItsBranchServesReadsAndWritesAndAcksEachContract) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *disk) {
    primary_env_t e(disk);
    set_served(&e.table, first_id, e.table.contract({e.table.me()}));
    e.table.start();
    ack_log_t log(e.table.executor.get());

    // The new branch, born from the store's zero version over the region, waits for its registration; meanwhile
    // only the direct query card is out.
    const contract_ack_t need = e.table.wait_for_ack(first_id, contract_ack_t::state_t::primary_need_branch);
    ASSERT_TRUE(need.branch.has_value());
    EXPECT_FALSE(need.version.has_value());
    ASSERT_EQ(1u, need.branch_history.branches.count(*need.branch));
    EXPECT_EQ(region_map_t<version_t>(served, version_t::zero()),
              need.branch_history.branches.at(*need.branch).origin);
    e.table.wait_for_cards(
        [](const std::map<uuid_u, table_query_bcard_t> &cards) {
          return cards.size() == 1 && has_direct(cards.begin()->second) && !has_primary(cards.begin()->second) &&
                 cards.begin()->second.region == served;
        },
        "the direct query card alone");

    // Registered, it serves and syncs the contract.
    set_served(&e.table, first_id, e.table.contract({e.table.me()}), need);
    e.table.wait_for_ack(first_id, contract_ack_t::state_t::primary_ready);
    EXPECT_EQ((std::vector<contract_ack_t::state_t>{contract_ack_t::state_t::primary_need_branch,
                                                    contract_ack_t::state_t::primary_in_progress,
                                                    contract_ack_t::state_t::primary_ready}),
              log.of(first_id));
    const table_query_bcard_t card = e.table.primary_cards(1).front();
    EXPECT_EQ(served, card.region);
    EXPECT_FALSE(has_direct(card));
    EXPECT_EQ(2u, e.table.executor->get_local_query_bcards()->get_all().size());
    // Secondaries find the primary under (this server, its branch): its remote replicator server on the branch
    // and region, its replica on the branch, and this node's peer.
    const std::optional<contract_execution_bcard_t> execution_card =
        e.table.executor->get_local_execution_bcards()->get_key(std::make_pair(e.table.me(), *need.branch));
    ASSERT_TRUE(execution_card.has_value());
    EXPECT_EQ(*need.branch, execution_card->remote_replicator_server.branch);
    EXPECT_EQ(served, execution_card->remote_replicator_server.region);
    EXPECT_EQ(*need.branch, execution_card->replica.branch_id);
    EXPECT_EQ(e.node.cluster.get_me(), execution_card->peer);
    EXPECT_EQ(1u, e.table.executor->get_local_execution_bcards()->get_all().size());

    // Writes and reads from the other node.
    const std::string id = id_in_served_region();
    raw_client_t client(&e.client.mailbox, *card.primary);
    client.register_and_wait();
    primary_write_reply_t written = client.send_write(point_write(id, 7), 1, 0)->get();
    ASSERT_EQ(0u, written.index()) << std::get<1>(written).what();
    for (read_mode_t mode : {read_mode_t::SINGLE, read_mode_t::MAJORITY}) {
      SCOPED_TRACE(static_cast<int>(mode));
      primary_read_reply_t read = client.send_read(read_in_mode(id, mode), 1)->get();
      ASSERT_EQ(0u, read.index()) << std::get<1>(read).what();
      EXPECT_EQ(row(id, 7), std::get<point_read_response_t>(std::get<0>(read).response).data);
    }
    read_response_t stored;
    e.table.store_of(id)->read(point_read(id), &stored);
    EXPECT_EQ(row(id, 7), std::get<point_read_response_t>(stored.response).data);

    // A new contract id with the same contents is synced and acked anew; the old id's ack goes.
    set_served(&e.table, second_id, e.table.contract({e.table.me()}), need);
    e.table.wait_for_ack(second_id, contract_ack_t::state_t::primary_ready);
    EXPECT_EQ((std::vector<contract_ack_t::state_t>{contract_ack_t::state_t::primary_in_progress,
                                                    contract_ack_t::state_t::primary_ready}),
              log.of(second_id));
    EXPECT_FALSE(e.table.executor->get_acks()->get_key(std::make_pair(e.table.me(), first_id)).has_value());
    primary_write_reply_t again = client.send_write(point_write(id, 8), 2, 2)->get();
    ASSERT_EQ(0u, again.index()) << std::get<1>(again).what();

    // A state in which another server is primary ends the execution, and its cards go.
    contract_t elsewhere;
    elsewhere.replicas = {other};
    elsewhere.voters = {other};
    elsewhere.primary = contract_t::primary_t{other, std::nullopt};
    set_served(&e.table, second_id, elsewhere);
    e.table.wait_for_cards([](const std::map<uuid_u, table_query_bcard_t> &cards) { return cards.empty(); },
                     "the cards going");
    EXPECT_TRUE(e.table.executor->get_local_execution_bcards()->get_all().empty());
  });
}

TEST(PrimaryExecutionTest, OutdatedReadsGoToTheDirectQueryServerFromTheStart) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *disk) {
    primary_env_t e(disk);
    const std::string id = id_in_served_region();
    write_response_t written;
    e.table.store_of(id)->write(point_write(id, 3), &written);
    set_served(&e.table, first_id, e.table.contract({e.table.me()}));
    e.table.start();
    e.table.wait_for_ack(first_id, contract_ack_t::state_t::primary_need_branch);
    std::optional<direct_query_bcard_t> direct;
    e.table.wait_for_cards(
        [&](const std::map<uuid_u, table_query_bcard_t> &cards) {
          for (const auto &entry : cards)
            if (has_direct(entry.second))
              direct = entry.second.direct;
          return direct.has_value();
        },
        "the direct query card");
    promise_t<read_response_t> reply;
    mailbox_t<void(read_response_t)> box(&e.client.mailbox, [&](const signal_t *, const read_response_t &r) {
      if (!reply.is_pulsed())
        reply.pulse(r);
    });
    send_mailbox(&e.client.mailbox, direct->read_mailbox, read_in_mode(id, read_mode_t::OUTDATED), box.get_address());
    rpc_test::wait_for(reply.get_ready_signal(), "the outdated read");
    EXPECT_EQ(row(id, 3), std::get<point_read_response_t>(reply.assert_get_value().response).data);
  });
}

TEST(PrimaryExecutionTest, BeforeItsBranchIsRegisteredAPrimaryAsksAgainUnderEachNewContractAndLeavesNothingBehind) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *disk) {
    primary_env_t e(disk);
    set_served(&e.table, first_id, e.table.contract({e.table.me()}));
    e.table.start();
    const contract_ack_t first = e.table.wait_for_ack(first_id, contract_ack_t::state_t::primary_need_branch);
    set_served(&e.table, second_id, e.table.contract({e.table.me()}));
    const contract_ack_t second = e.table.wait_for_ack(second_id, contract_ack_t::state_t::primary_need_branch);
    EXPECT_EQ(first, second);
    contract_t elsewhere;
    elsewhere.replicas = {other};
    elsewhere.voters = {other};
    set_served(&e.table, second_id, elsewhere);
    // Its ack goes once the execution is gone, and nothing of it is left.
    rpc_test::wait_for_key(
        e.table.executor->get_acks(), std::make_pair(e.table.me(), second_id), [](const contract_ack_t *ack) { return !ack; },
        "the ack going");
    EXPECT_TRUE(e.table.executor->get_local_query_bcards()->get_all().empty());
    EXPECT_TRUE(e.table.executor->get_local_execution_bcards()->get_all().empty());
  });
}

// A primary that ends just as its branch is registered, while it moves to its store's thread to serve and back,
// ends cleanly: a few event-loop turns between the registration and the end, round after round, land the end in
// each step of the start of serving.
TEST(PrimaryExecutionTest, APrimaryEndedAsItBeginsToServeEndsCleanly) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *disk) {
    primary_env_t e(disk);
    contract_t elsewhere;
    elsewhere.replicas = {other};
    elsewhere.voters = {other};
    e.table.start();
    for (int round = 0; round < 24; ++round) {
      SCOPED_TRACE(round);
      const contract_id_t id = contract_test::id(static_cast<uint8_t>(0xb0 + round));
      set_served(&e.table, id, e.table.contract({e.table.me()}));
      const contract_ack_t need = e.table.wait_for_ack(id, contract_ack_t::state_t::primary_need_branch);
      set_served(&e.table, id, e.table.contract({e.table.me()}), need);
      for (int turn = 0; turn < round % 12; ++turn) coro_t::yield();
      set_served(&e.table, id, elsewhere);
      rpc_test::wait_for_key(
          e.table.executor->get_acks(), std::make_pair(e.table.me(), id),
          [](const contract_ack_t *ack) { return !ack; }, "the ack going");
      e.table.wait_for_cards([](const std::map<uuid_u, table_query_bcard_t> &cards) { return cards.empty(); },
                             "the cards going");
    }
  });
}

// Each contract with what a write, a single read and a majority read get from a primary that serves under it; an
// empty text is success.
TEST(PrimaryExecutionTest, APrimaryRefusesWhatItsContractDoesNotAllow) {
  const std::string no_quorum_write =
      "The primary replica isn't connected to a quorum of replicas. The write was not performed.";
  const std::string no_quorum_read =
      "The primary replica isn't connected to a quorum of replicas. The read was not performed, you can do an "
      "outdated read using `read_mode=\"outdated\"`.";
  struct case_t {
    const char *name;
    std::function<contract_t(const executor_test::table_executor_t &)> contract;
    std::string write_error;
    std::string single_error;
    std::string majority_error;
  };
  const std::vector<case_t> cases = {
      {"a voter of two not ready", [](const auto &t) { return t.contract({t.me(), other}); },
       no_quorum_write, no_quorum_read, no_quorum_read},
      {"temporary voters without a majority",
       [](const auto &t) { return t.contract({t.me()}, std::nullopt, std::set<server_id_t>{other}); },
       no_quorum_write, no_quorum_read, no_quorum_read},
      {"a hand-over under way", [](const auto &t) { return t.contract({t.me()}, other); },
       "The primary replica is currently changing from one replica to another. The write was not performed. This "
       "error should go away in a couple of seconds.",
       "",
       "The primary replica is currently changing from one replica to another. The read could not be guaranteed as "
       "committed. This error should go away in a couple of seconds."},
      {"a quorum of one", [](const auto &t) { return t.contract({t.me()}); }, "", "", ""},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    serializer_test::run_with_disk([&](serializer_test::disk_env_t *disk) {
      primary_env_t e(disk);
      const contract_t contract = c.contract(e.table);
      set_served(&e.table, first_id, contract);
      e.table.start();
      set_served(&e.table, first_id, contract, e.table.wait_for_ack(first_id, contract_ack_t::state_t::primary_need_branch));
      raw_client_t client(&e.client.mailbox, *e.table.primary_cards(1).front().primary);
      client.register_and_wait();
      const std::string id = id_in_served_region();

      primary_write_reply_t write = client.send_write(point_write(id, 1), 1, 0)->get();
      primary_read_reply_t single = client.send_read(read_in_mode(id, read_mode_t::SINGLE), 1)->get();
      primary_read_reply_t majority = client.send_read(read_in_mode(id, read_mode_t::MAJORITY), 1)->get();
      auto check = [](const auto &reply, const std::string &error) {
        if (error.empty()) {
          EXPECT_EQ(0u, reply.index()) << std::get<1>(reply).what();
        } else {
          ASSERT_EQ(1u, reply.index());
          EXPECT_EQ(error, std::get<1>(reply).what());
          EXPECT_EQ(query_state_t::FAILED, std::get<1>(reply).get_query_state());
        }
      };
      check(write, c.write_error);
      check(single, c.single_error);
      check(majority, c.majority_error);
      // A refused write leaves nothing in the primary's own store.
      read_response_t stored;
      e.table.store_of(id)->read(point_read(id), &stored);
      EXPECT_EQ(c.write_error.empty() ? row(id, 1) : ql::datum_t::null(),
                std::get<point_read_response_t>(stored.response).data);
    });
  }
}

}  // namespace primary_execution_test
}  // namespace
