// The whole road of a read and a write on one server: the contract executor runs a primary execution for each CPU
// shard of a table, whose query cards reach the table query client; rows written through the client's namespace
// interface land in the primaries' stores through the primary query server, the dispatcher and the local replica,
// and come back in every read mode.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contract/contract_test_values.hpp"
#include "contract/executor/table_executor.hpp"
#include "store/store_exec_test_util.hpp"
#include "table_client/table_query_fixture.hpp"

namespace {
namespace table_query_client_whole_path_test {

using executor_test::table_executor_t;
using shard_store_test::point_write;
using shard_store_test::row;

// Copies the executor's query cards into the client's card view, keyed by this server's peer, as the directory
// carries them.
class card_mirror_t {
 public:
  card_mirror_t(table_executor_t *table, routing_test::table_fixture_t *fixture)
      : subscription_(
            table->executor->get_local_query_bcards(),
            [fixture](const uuid_u &id, const table_query_bcard_t *card) {
              const table_query_client_t::card_key_t key(fixture->servers[0].me(), id);
              if (card != nullptr)
                fixture->cards.set_key(key, *card);
              else
                fixture->cards.delete_key(key);
            },
            initial_call_t::YES) {}

 private:
  watchable_map_t<uuid_u, table_query_bcard_t>::all_keys_subscription_t subscription_;
};

TEST(TableQueryWholePathTest, RowsWrittenThroughTheTablesInterfaceAreStoredByItsPrimariesAndReadBackInEveryMode) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *disk) {
    routing_test::table_fixture_t fixture(1);
    table_executor_t table(disk, &fixture.servers[0].mailbox, fixture.servers[0].node.server_id);

    // One contract per CPU shard over every key, each naming this server primary and its only voter; the
    // primaries' branches are registered once they ask.
    std::vector<table_executor_t::entry_t> entries;
    for (int n = 0; n < CPU_SHARD_COUNT; ++n)
      entries.push_back({contract_test::id(static_cast<uint8_t>(0x10 + n)), get_cpu_shard_region(n),
                         table.contract({table.me()}), std::nullopt});
    table.set_state(entries);
    table.start();
    for (auto &entry : entries)
      entry.registered = table.wait_for_ack(entry.id, contract_ack_t::state_t::primary_need_branch);
    table.set_state(entries);
    for (const auto &entry : entries) table.wait_for_ack(entry.id, contract_ack_t::state_t::primary_ready);
    table.primary_cards(CPU_SHARD_COUNT);

    card_mirror_t mirror(&table, &fixture);
    fixture.start();
    routing_test::wait_until_ready(fixture.client.get());
    EXPECT_EQ(static_cast<size_t>(CPU_SHARD_COUNT), fixture.client->get_sharding_scheme().size());

    cond_t never;
    std::vector<std::string> ids;
    for (int i = 0; i < 20; ++i) ids.push_back("row" + std::to_string(i));
    for (size_t i = 0; i < ids.size(); ++i) {
      write_response_t response;
      fixture.client->write(routing_test::user("writer"), point_write(ids[i], static_cast<double>(i)), &response,
                            order_token_t(), &never);
      EXPECT_EQ(point_write_outcome_t::NEW_ROW, std::get<point_write_response_t>(response.response).result);
    }
    for (size_t i = 0; i < ids.size(); ++i) {
      SCOPED_TRACE(ids[i]);
      const ql::datum_t expected = row(ids[i], static_cast<double>(i));
      for (read_mode_t mode : {read_mode_t::SINGLE, read_mode_t::MAJORITY, read_mode_t::OUTDATED}) {
        SCOPED_TRACE(static_cast<int>(mode));
        read_response_t response;
        fixture.client->read(routing_test::user("reader"), routing_test::point_read(ids[i], mode), &response,
                             order_token_t(), &never);
        EXPECT_EQ(expected, std::get<point_read_response_t>(response.response).data);
      }
      read_response_t stored;
      table.store_of(ids[i])->read(shard_store_test::point_read(ids[i]), &stored);
      EXPECT_EQ(expected, std::get<point_read_response_t>(stored.response).data);
    }
    fixture.client.reset();
  });
}

}  // namespace table_query_client_whole_path_test
}  // namespace
