// A table's status and the readiness waits, against a table metadata client whose servers answer as the test says
// and query interfaces that are ready up to a level the test sets: which servers are reporting, transitioning or
// disconnected, their names, the readiness levels probed, and waits that end at once, after retries, on a dropped
// table or on the interruptor.

#include "admin/tables/table_readiness.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "admin/tables/fake_table_interface.hpp"
#include "admin/tables/tables_test_support.hpp"
#include "contract/contract_test_values.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "runtime/thread_pool.hpp"
#include "servers/server_config_client.hpp"
#include "table_manager/meta_client_cluster.hpp"

namespace {
namespace table_readiness_test {

using meta_client_test::cluster_t;
using meta_client_test::entry_t;
using tables_test::fake_table_interface_t;
using tables_test::stamp;
typedef table_readiness_t r_t;

name_string_t name(const char *n) { return name_string_t::guarantee_valid(n); }

shard_status_map_t whole(bool primary, bool transitioning = false) {
  shard_replica_status_t s;
  s.is_primary = primary;
  s.transitioning = transitioning;
  return shard_status_map_t(key_range_t::right_bound_t(store_key_t::min()), key_range_t::right_bound_t(), s);
}

// Tables known to the first server of a cluster of three, each with its own query interface.
class world_t {
 public:
  world_t() : cluster(3) {}

  void known(const uuid_u &table) {
    table_basic_config_t basic;
    basic.name = name("t");
    cluster.configs.set_key(table, entry_t(basic, stamp()));
    tables_test::wait_until([&] { return cluster.client->exists(table); }, "the table reached this thread's copy");
  }
  // Server i hosts the table and reports it over the whole key space.
  void hosted(const uuid_u &table, size_t i, bool primary, bool all_ready = false) {
    known(table);
    cluster.host(i, table, stamp());
    cluster[i].responses[table].shard_status = whole(primary);
    cluster[i].responses[table].all_replicas_ready = all_ready;
  }
  table_query_interfaces_t interfaces() {
    return [this](const uuid_u &table, const signal_t *) {
      return namespace_interface_access_t(&tables[table], nullptr, get_thread_id());
    };
  }

  cluster_t cluster;
  server_config_map_client_t servers;
  std::map<uuid_u, fake_table_interface_t> tables;
};

void run(const std::function<void()> &body) { run_in_thread_pool(body, 1); }

TEST(TableReadinessTest, StatusNamesReportingTransitioningAndDisconnectedServers) {
  run([] {
    world_t w;
    const uuid_u t = contract_test::id(0x61);
    const server_id_t reporting = w.cluster[1].id(), unnamed = w.cluster[2].id();
    const server_id_t idle = contract_test::server(0x71), down = contract_test::server(0x72);
    w.hosted(t, 1, true);
    // Server 2 reports too, but its configuration is gone and the table never named it.
    w.hosted(t, 2, false);
    w.cluster.host(1, t, stamp(), contract_test::id(0xc1));
    // idle is connected and did not report; down is neither.
    w.servers.peers.set_key(idle, peer_id_t(contract_test::id(0x81)));
    server_config_versioned_t idle_config;
    idle_config.config.name = name("idle");
    idle_config.version = 5;
    w.servers.configs.set_key(idle, idle_config);

    table_config_and_shards_t config;
    config.config.shards.resize(1);
    config.config.shards[0].all_replicas = {reporting, idle, down};
    config.config.shards[0].primary_replica = reporting;
    config.server_names.names = {{reporting, {2, name("reporting")}}, {down, {3, name("down")}}};
    w.tables[t].readiness = r_t::READY_FOR_READS;

    computed_table_status_t status;
    cond_t never;
    compute_table_status(t, config, w.interfaces(), w.cluster.client.get(), &w.servers, &never, &status);
    EXPECT_FALSE(status.none_reachable);
    EXPECT_EQ(config, status.config);
    EXPECT_EQ(reporting, status.raft_leader);
    EXPECT_EQ((std::map<server_id_t, shard_status_map_t>{{reporting, whole(true)}, {idle, whole(false, true)}}),
              status.server_shards);
    EXPECT_EQ((std::set<server_id_t>{down, unnamed}), status.disconnected);
    server_name_map_t names;
    names.names = {{reporting, {2, name("reporting")}},
                   {down, {3, name("down")}},
                   {idle, {5, name("idle")}},
                   {unnamed, {0, name("__disconnected_server__")}}};
    EXPECT_EQ(names, status.server_names);
    // Writes first, then reads, which answers.
    EXPECT_EQ(r_t::READY_FOR_READS, status.readiness);
    EXPECT_EQ((std::vector<r_t>{r_t::READY_FOR_WRITES, r_t::READY_FOR_READS}), w.tables[t].probes);
  });
}

TEST(TableReadinessTest, ReadinessFromTheServersOrTheQueryInterface) {
  run([] {
    world_t w;
    const uuid_u ready = contract_test::id(0x62), unhosted = contract_test::id(0x63);
    // Every replica ready: no probe.
    w.hosted(ready, 1, true, true);
    table_config_and_shards_t config;
    config.config.shards.resize(1);
    config.config.shards[0].all_replicas = {w.cluster[1].id()};
    config.server_names.names = {{w.cluster[1].id(), {1, name("one")}}};
    computed_table_status_t status;
    cond_t never;
    compute_table_status(ready, config, w.interfaces(), w.cluster.client.get(), &w.servers, &never, &status);
    EXPECT_EQ(r_t::ALL_REPLICAS_READY, status.readiness);
    EXPECT_TRUE(w.tables[ready].probes.empty());

    // Known but hosted by nobody: no shard statuses; the replica, not connected, is disconnected; no level holds.
    w.known(unhosted);
    computed_table_status_t lost;
    compute_table_status(unhosted, config, w.interfaces(), w.cluster.client.get(), &w.servers, &never, &lost);
    EXPECT_EQ(r_t::UNAVAILABLE, lost.readiness);
    EXPECT_TRUE(lost.server_shards.empty());
    EXPECT_EQ(std::set<server_id_t>{w.cluster[1].id()}, lost.disconnected);
    EXPECT_EQ((std::vector<r_t>{r_t::READY_FOR_WRITES, r_t::READY_FOR_READS, r_t::READY_FOR_OUTDATED_READS}),
              w.tables[unhosted].probes);

    // Not known at all.
    computed_table_status_t gone;
    EXPECT_THROW(compute_table_status(contract_test::id(0x64), config, w.interfaces(), w.cluster.client.get(),
                                      &w.servers, &never, &gone),
                 no_such_table_exc_t);
  });
}

TEST(TableReadinessTest, WaitsEndAtOnceAfterRetriesOrOnADroppedTable) {
  run([] {
    world_t w;
    const uuid_u t = contract_test::id(0x65);
    w.hosted(t, 1, true);
    cond_t never;
    fake_table_interface_t &table = w.tables[t];

    // Ready at the first check; the all-replicas level probes writes at most.
    table.readiness = r_t::READY_FOR_WRITES;
    EXPECT_TRUE(wait_for_table_readiness(t, r_t::READY_FOR_READS, w.interfaces(), w.cluster.client.get(), &never));
    EXPECT_EQ(std::vector<r_t>{r_t::READY_FOR_READS}, table.probes);

    // Writes possible, the servers not all ready until the second round.
    table.probes.clear();
    size_t asked = w.cluster[1].status_requests.size();
    table.on_probe = [&] {
      if (table.probes.size() == 2)
        w.cluster[1].responses[t].all_replicas_ready = true;
    };
    EXPECT_FALSE(wait_for_table_readiness(t, r_t::ALL_REPLICAS_READY, w.interfaces(), w.cluster.client.get(), &never));
    EXPECT_EQ((std::vector<r_t>{r_t::READY_FOR_WRITES, r_t::READY_FOR_WRITES}), table.probes);
    EXPECT_EQ(asked + 2, w.cluster[1].status_requests.size());

    // Dropped while it is awaited.
    table.readiness = r_t::UNAVAILABLE;
    table.on_probe = [&] { w.cluster.configs.delete_key(t); };
    EXPECT_THROW(
        wait_for_table_readiness(t, r_t::READY_FOR_OUTDATED_READS, w.interfaces(), w.cluster.client.get(), &never),
        no_such_table_exc_t);
    EXPECT_THROW(wait_for_table_readiness(contract_test::id(0x66), r_t::READY_FOR_READS, w.interfaces(),
                                          w.cluster.client.get(), &never),
                 no_such_table_exc_t);
  });
}

TEST(TableReadinessTest, WaitOnSeveralTablesCountsThoseLeft) {
  run([] {
    world_t w;
    const uuid_u a = contract_test::id(0x67), b = contract_test::id(0x68), c = contract_test::id(0x69);
    for (const uuid_u &t : {a, b, c}) w.known(t);
    cond_t never;
    EXPECT_EQ(0u, wait_for_tables_readiness({}, r_t::READY_FOR_WRITES, w.interfaces(), w.cluster.client.get(), &never));

    // In id order a, b, c. b becomes ready at its second probe, and a loses its readiness meanwhile until its
    // third probe; c is dropped while it is awaited.
    w.tables[a].readiness = r_t::READY_FOR_WRITES;
    w.tables[a].on_probe = [&] {
      if (w.tables[a].probes.size() == 3)
        w.tables[a].readiness = r_t::READY_FOR_WRITES;
    };
    w.tables[b].on_probe = [&] {
      if (w.tables[b].probes.size() == 1)
        w.tables[a].readiness = r_t::UNAVAILABLE;
      else
        w.tables[b].readiness = r_t::READY_FOR_WRITES;
    };
    w.tables[c].on_probe = [&] { w.cluster.configs.delete_key(c); };
    EXPECT_EQ(2u, wait_for_tables_readiness({a, b, c}, r_t::READY_FOR_WRITES, w.interfaces(), w.cluster.client.get(),
                                            &never));
    // Pass 1: a at once, b after a retry, c gone. Pass 2: a after a retry, b at once. Pass 3: both at once.
    EXPECT_EQ(4u, w.tables[a].probes.size());
    EXPECT_EQ(4u, w.tables[b].probes.size());
  });
}

TEST(TableReadinessTest, WaitEndsOnTheInterruptor) {
  run([] {
    world_t w;
    const uuid_u t = contract_test::id(0x6a);
    w.known(t);
    cond_t interruptor;
    w.tables[t].on_probe = [&] {
      if (w.tables[t].probes.size() == 2)
        interruptor.pulse();
    };
    EXPECT_THROW(
        wait_for_table_readiness(t, r_t::READY_FOR_READS, w.interfaces(), w.cluster.client.get(), &interruptor),
        interrupted_exc_t);
  });
}

}  // namespace table_readiness_test
}  // namespace
