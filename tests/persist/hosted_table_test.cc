// A table hosted by the manager of all tables over the tables' records in the metadata file: the ACTIVE action
// makes its data file, its Raft member elects itself on the Raft storage in the file, a restart of the server
// hosts it again from the stored records, and INACTIVE removes the data file and leaves the not-hosted record.
// Rows written and read through the table query client over the query cards the manager publishes are stored
// by the table's primaries and read back after a restart; debug-direct reads get them from the server's own stores
// without any card. Every read and write of a hosted table's stores must run on the store's own thread.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "buffer_cache/cache_balancer.hpp"
#include "contract/cpu_sharding.hpp"
#include "persist/persist_test_env.hpp"
#include "persist/table_interface.hpp"
#include "persist/table_perfmon_repository.hpp"
#include "persist/thread_checked_persistence.hpp"
#include "replication/standard_backfill_throttler.hpp"
#include "replication/test_branches.hpp"
#include "rpc/mailbox/mailbox_manager.hpp"
#include "rpc/test_cluster.hpp"
#include "store/store_exec_test_util.hpp"
#include "store/store_view.hpp"
#include "support/temp_dir.hpp"
#include "table_client/table_query_fixture.hpp"
#include "table_manager/hosting_action.hpp"
#include "table_manager/multi_table_manager.hpp"

namespace {
namespace hosted_table_test {

typedef multi_table_manager_bcard_t::status_t status_t;
typedef std::pair<peer_id_t, uuid_u> table_key_t;

const uuid_u TABLE = branch_test::branch(0xa1);
// Known to the metadata client, never hosted here.
const uuid_u ELSEWHERE = branch_test::branch(0xa2);

table_basic_config_t basic(const char *name) {
  table_basic_config_t config;
  config.name = name_string_t::guarantee_valid(name);
  config.database = branch_test::branch(0xdb);
  config.primary_key = "id";
  return config;
}

multi_table_manager_timestamp_t stamp(microtime_t time, uint64_t log_index) {
  multi_table_manager_timestamp_t t;
  t.epoch.timestamp = time;
  t.epoch.id = branch_test::branch(0xe1);
  t.log_index = log_index;
  return t;
}

// One run of a server over the data directory: its node, its manager of all tables over the real records, with
// its hosted tables' cards in the directory it reads.
class server_run_t {
 public:
  server_run_t(serializer_test::disk_env_t *disk, metadata_file_t *file, const server_id_t &server_id)
      : mailboxes_(&node_.cluster, 'M'),
        running_(&node_),
        perfmons_(&perfmon_parent_),
        balancer_(16 * 1024 * 1024),
        persistence_(disk->io(), &balancer_, base_path_t(disk->dir()), nullptr, file),
        checked_persistence_(&persistence_),
        manager_(server_id, &mailboxes_, &server_configs_, &connections_, &throttler_, &managers_, &tables_,
                 &checked_persistence_,
                 [this](const uuid_u &id) {
                   table_perfmon_collections_t *collections = perfmons_.get_perfmon_collections(id);
                   return multi_table_manager_t::hosted_table_perfmons_t{&collections->stats_collection,
                                                                         &collections->serializers_collection};
                 }),
        published_(
            manager_.get_table_manager_bcards(),
            [this](const uuid_u &id, const table_manager_bcard_t *card) {
              const table_key_t key(node_.cluster.get_me(), id);
              if (card != nullptr) {
                tables_.set_key(key, *card);
              } else {
                tables_.delete_key(key);
              }
            },
            initial_call_t::YES),
        ack_mailbox_(&mailboxes_, [this](const signal_t *) { acked_.pulse_if_not_already_pulsed(); }) {}

  // Sends the action and waits for its acknowledgement.
  void apply(status_t status, const multi_table_manager_timestamp_t &timestamp,
             const std::optional<table_basic_config_t> &basic_config,
             const std::optional<std::pair<raft_member_id_t, raft_persistent_state_t<table_raft_state_t>>> &replica) {
    acked_.reset();
    send_mailbox(&mailboxes_, manager_.get_multi_table_manager_bcard().action_mailbox, TABLE, timestamp, status,
                 basic_config,
                 replica.has_value() ? std::make_optional(replica->first) : std::optional<raft_member_id_t>(),
                 replica.has_value() ? std::make_optional(replica->second)
                                     : std::optional<raft_persistent_state_t<table_raft_state_t>>(),
                 replica.has_value() ? std::make_optional(raft_start_election_immediately_t::YES)
                                     : std::optional<raft_start_election_immediately_t>(),
                 ack_mailbox_.get_address());
    rpc_test::wait_for(&acked_, "the acknowledgement");
  }

  // Makes this server the table's only replica and voter, with the table named "hosted".
  void host_as_lone_replica(const server_id_t &server_id) {
    apply(status_t::ACTIVE, stamp(200, 0), std::nullopt,
          table_manager_test::lone_replica_state(server_id, basic("hosted")));
  }

  void wait_for_leader() {
    rpc_test::wait_for_key(
        manager_.get_table_manager_bcards(), TABLE,
        [](const table_manager_bcard_t *card) { return card != nullptr && card->leader.has_value(); }, "a leader");
  }

  multi_table_manager_t *manager() { return &manager_; }
  mailbox_manager_t *mailboxes() { return &mailboxes_; }
  peer_id_t me() { return node_.cluster.get_me(); }

 private:
  rpc_test::test_node_t node_;
  mailbox_manager_t mailboxes_;
  rpc_test::running_t running_;
  watchable_map_var_t<peer_id_t, multi_table_manager_bcard_t> managers_;
  watchable_map_var_t<table_key_t, table_manager_bcard_t> tables_;
  watchable_map_var_t<server_id_t, server_config_versioned_t> server_configs_;
  watchable_map_var_t<std::pair<server_id_t, server_id_t>, empty_value_t> connections_;
  standard_backfill_throttler_t throttler_;
  perfmon_collection_t perfmon_parent_;
  table_perfmon_repository_t perfmons_;
  dummy_cache_balancer_t balancer_;
  real_table_persistence_interface_t persistence_;
  // Every read and write of the hosted table's stores is checked to run on the store's own thread.
  persist_test::thread_checked_persistence_t checked_persistence_;
  multi_table_manager_t manager_;
  watchable_map_t<uuid_u, table_manager_bcard_t>::all_keys_subscription_t published_;
  cond_t acked_;
  mailbox_t<void()> ack_mailbox_;
};

TEST(HostedTableTest, DataFileRaftStorageAndRestart) {
  test_support::temp_dir_t dir;
  const std::string data_file = dir.path() + "/" + uuid_to_str(TABLE);
  const server_id_t server_id = server_id_t::generate_server_id();
  persist_test::with_metadata_file(
      dir.path(), true,
      [&](serializer_test::disk_env_t *disk, metadata_file_t *file) {
        server_run_t run(disk, file, server_id);
        run.host_as_lone_replica(server_id);
        EXPECT_TRUE(std::filesystem::is_regular_file(data_file));
        run.wait_for_leader();
        EXPECT_EQ(basic("hosted"), run.manager()->get_table_basic_configs()->get_key(TABLE)->first);
      },
      2);
  persist_test::with_metadata_file(
      dir.path(), false,
      [&](serializer_test::disk_env_t *disk, metadata_file_t *file) {
        {
          // The election is in the file: the member voted in a term after the first.
          metadata_file_t::read_txn_t txn(file, persist_test::never());
          table_raft_storage_interface_t storage(file, &txn, TABLE, persist_test::never());
          EXPECT_GE(storage.get_state()->current_term, 1u);
        }
        server_run_t run(disk, file, server_id);
        EXPECT_EQ(basic("hosted"), run.manager()->get_table_basic_configs()->get_key(TABLE)->first);
        run.wait_for_leader();

        run.apply(status_t::INACTIVE, stamp(300, 1), basic("moved"), std::nullopt);
        EXPECT_FALSE(std::filesystem::exists(data_file));
        EXPECT_FALSE(run.manager()->get_table_manager_bcards()->get_key(TABLE).has_value());
        EXPECT_EQ(0u, persist_test::stored_records(file, "table.active/").size());
        EXPECT_EQ(1u, persist_test::stored_records(file, "table.inactive/").size());
        EXPECT_EQ(0u, persist_test::stored_records(file, "table.header/").size());
      },
      2);
}

// A table query client of the hosted table over the query cards the server's manager of all tables publishes,
// keyed by the server's peer as the directory carries them, with the table known to its metadata client.
class table_client_t {
 public:
  explicit table_client_t(server_run_t *run)
      : run_(run),
        configs_({{TABLE, table_meta_client_t::table_basic_entry_t(basic("hosted"), stamp(200, 0))},
                  {ELSEWHERE, table_meta_client_t::table_basic_entry_t(basic("elsewhere"), stamp(200, 0))}}),
        // No server configurations: the client never repairs the table.
        meta_client_(run->mailboxes(), &configs_, &manager_directory_, &table_directory_, nullptr),
        users_(std::make_shared<routing_test::users_view_t>()),
        ctx_(nullptr, run->mailboxes(), nullptr, users_, &perfmon_parent_, ""),
        mirror_(
            run->manager()->get_table_query_bcards(),
            [this, run](const std::pair<uuid_u, uuid_u> &key, const table_query_bcard_t *card) {
              if (key.first != TABLE)
                return;
              const table_query_client_t::card_key_t card_key(run->me(), key.second);
              if (card != nullptr)
                cards_.set_key(card_key, *card);
              else
                cards_.delete_key(card_key);
            },
            initial_call_t::YES) {
    wait_for_primaries();
    client_ =
        std::make_unique<table_query_client_t>(TABLE, run->mailboxes(), &cards_, run->manager(), &ctx_, &meta_client_);
    routing_test::wait_until_ready(client_.get());
  }

  void write(const std::string &id, double value) {
    cond_t never;
    write_response_t response;
    client_->write(routing_test::user("writer"), shard_store_test::point_write(id, value), &response, order_token_t(),
                   &never);
    EXPECT_EQ(point_write_outcome_t::NEW_ROW, std::get<point_write_response_t>(response.response).result) << id;
  }

  ql::datum_t read(const std::string &id, read_mode_t mode) {
    cond_t never;
    read_response_t response;
    client_->read(routing_test::user("reader"), routing_test::point_read(id, mode), &response, order_token_t(), &never);
    return std::get<point_read_response_t>(response.response).data;
  }

  table_query_client_t *client() { return client_.get(); }

  // Another client of a table on the same server, over a view that shows no query card at all.
  std::unique_ptr<table_query_client_t> client_without_cards(const uuid_u &table_id) {
    return std::make_unique<table_query_client_t>(table_id, run_->mailboxes(), &no_cards_, run_->manager(), &ctx_,
                                                  &meta_client_);
  }

 private:
  // Until there is a primary's card for every CPU shard.
  void wait_for_primaries() {
    cond_t all_there;
    auto check = [&]() {
      size_t primaries = 0;
      for (const auto &entry : cards_.get_all()) primaries += entry.second.primary.has_value() ? 1 : 0;
      if (primaries == static_cast<size_t>(CPU_SHARD_COUNT) && !all_there.is_pulsed())
        all_there.pulse();
    };
    watchable_map_t<table_query_client_t::card_key_t, table_query_bcard_t>::all_keys_subscription_t subscription(
        &cards_, [&](const table_query_client_t::card_key_t &, const table_query_bcard_t *) { check(); },
        initial_call_t::NO);
    check();
    rpc_test::wait_for(&all_there, "a primary for every CPU shard");
  }

  server_run_t *run_;
  watchable_map_var_t<uuid_u, table_meta_client_t::table_basic_entry_t> configs_;
  watchable_map_var_t<peer_id_t, multi_table_manager_bcard_t> manager_directory_;
  watchable_map_var_t<table_key_t, table_manager_bcard_t> table_directory_;
  table_meta_client_t meta_client_;
  perfmon_collection_t perfmon_parent_;
  std::shared_ptr<routing_test::users_view_t> users_;
  query_context_t ctx_;
  watchable_map_var_t<table_query_client_t::card_key_t, table_query_bcard_t> cards_;
  watchable_map_t<std::pair<uuid_u, uuid_u>, table_query_bcard_t>::all_keys_subscription_t mirror_;
  watchable_map_var_t<table_query_client_t::card_key_t, table_query_bcard_t> no_cards_;
  std::unique_ptr<table_query_client_t> client_;
};

// The whole road on one server: the hosted table's member elects itself, its coordinator issues a contract per
// CPU shard, the executor runs their primaries, whose query cards reach the client through the manager of all
// tables; the rows written come back in every read mode, and again from the data file after a restart.
TEST(HostedTableTest, RowsWrittenThroughTheQueryClientAreServedByTheHostedTableAndOutliveARestart) {
  test_support::temp_dir_t dir;
  const server_id_t server_id = server_id_t::generate_server_id();
  std::vector<std::string> ids;
  for (int i = 0; i < 20; ++i) ids.push_back("row" + std::to_string(i));
  persist_test::with_metadata_file(
      dir.path(), true,
      [&](serializer_test::disk_env_t *disk, metadata_file_t *file) {
        server_run_t run(disk, file, server_id);
        run.host_as_lone_replica(server_id);
        table_client_t table(&run);
        EXPECT_EQ(static_cast<size_t>(CPU_SHARD_COUNT), table.client()->get_sharding_scheme().size());
        for (size_t i = 0; i < ids.size(); ++i) table.write(ids[i], static_cast<double>(i));
        for (size_t i = 0; i < ids.size(); ++i) {
          for (read_mode_t mode :
               {read_mode_t::SINGLE, read_mode_t::MAJORITY, read_mode_t::OUTDATED, read_mode_t::DEBUG_DIRECT}) {
            SCOPED_TRACE(static_cast<int>(mode));
            EXPECT_EQ(shard_store_test::row(ids[i], static_cast<double>(i)), table.read(ids[i], mode)) << ids[i];
          }
        }
      },
      2);
  persist_test::with_metadata_file(
      dir.path(), false,
      [&](serializer_test::disk_env_t *disk, metadata_file_t *file) {
        server_run_t run(disk, file, server_id);
        table_client_t table(&run);
        for (size_t i = 0; i < ids.size(); ++i)
          EXPECT_EQ(shard_store_test::row(ids[i], static_cast<double>(i)), table.read(ids[i], read_mode_t::MAJORITY))
              << ids[i];
        EXPECT_EQ(ql::datum_t::null(), table.read("never written", read_mode_t::SINGLE));
      },
      2);
}

ql::datum_t point_value(const read_response_t &response) {
  return std::get<point_read_response_t>(response.response).data;
}

// Debug-direct reads are served by the server's own stores of the table, each read on its store's thread (with
// three database threads to spread them over), and by nothing else: a client that sees no query card reads every row
// written (one in each CPU shard at least) and a read over the whole table; a table not hosted here is refused as
// without local data, certainly not performed; an interrupted read ends interrupted.
TEST(HostedTableTest, DebugDirectReadsAreServedByThisServersOwnStoresWithoutAnyCard) {
  test_support::temp_dir_t dir;
  const server_id_t server_id = server_id_t::generate_server_id();
  persist_test::with_metadata_file(
      dir.path(), true,
      [&](serializer_test::disk_env_t *disk, metadata_file_t *file) {
        server_run_t run(disk, file, server_id);
        run.host_as_lone_replica(server_id);
        table_client_t table(&run);
        std::vector<std::string> ids;
        std::set<int> shards;
        for (int i = 0; shards.size() < static_cast<size_t>(CPU_SHARD_COUNT) || i < 20; ++i) {
          ids.push_back("row" + std::to_string(i));
          shards.insert(cpu_shard_of_hash(hash_store_key(shard_store_test::row_key(ids.back()))));
          table.write(ids.back(), static_cast<double>(i));
        }

        // The stores live on several threads, the client's among them or not.
        std::set<threadnum_t> store_threads;
        run.manager()->visit_table(TABLE, persist_test::never(), access_t::read,
                                   [&](multistore_ptr_t *multistore, table_manager_t *) {
                                     ASSERT_NE(nullptr, multistore);
                                     for (size_t i = 0; i < multistore_ptr_t::CPU_SHARDING_FACTOR; ++i)
                                       store_threads.insert(multistore->get_cpu_sharded_store(i)->home_thread());
                                   });
        EXPECT_LT(1u, store_threads.size());

        const std::unique_ptr<table_query_client_t> direct = table.client_without_cards(TABLE);
        routing_test::wait_until_ready(direct.get());
        cond_t never;
        for (size_t i = 0; i < ids.size(); ++i) {
          read_response_t response;
          direct->read(routing_test::user("reader"), routing_test::point_read(ids[i], read_mode_t::DEBUG_DIRECT),
                       &response, order_token_t(), &never);
          EXPECT_EQ(shard_store_test::row(ids[i], static_cast<double>(i)), point_value(response)) << ids[i];
        }
        read_response_t whole;
        direct->read(routing_test::user("reader"), routing_test::whole_table_read(read_mode_t::DEBUG_DIRECT), &whole,
                     order_token_t(), &never);
        EXPECT_TRUE(std::holds_alternative<dummy_read_response_t>(whole.response));

        const std::unique_ptr<table_query_client_t> elsewhere = table.client_without_cards(ELSEWHERE);
        read_response_t refused;
        try {
          elsewhere->read(routing_test::user("reader"), routing_test::point_read("row0", read_mode_t::DEBUG_DIRECT),
                          &refused, order_token_t(), &never);
          ADD_FAILURE() << "a table not hosted here was read";
        } catch (const cannot_perform_query_exc_t &e) {
          EXPECT_STREQ("This server does not have any data available for the given table.", e.what());
          EXPECT_EQ(query_state_t::FAILED, e.get_query_state());
        }

        cond_t interrupted;
        interrupted.pulse();
        read_response_t cut_short;
        EXPECT_THROW(
            direct->read(routing_test::user("reader"), routing_test::point_read("row0", read_mode_t::DEBUG_DIRECT),
                         &cut_short, order_token_t(), &interrupted),
            interrupted_exc_t);
      },
      4);
}

}  // namespace hosted_table_test
}  // namespace
