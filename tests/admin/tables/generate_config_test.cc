// The placement of replicas: the refusals of requests no placement can meet, the order in which servers take
// primaries and secondaries (by this placement's usage, by backfill cost, by other tables' usage), non-voting tags,
// the backfill cost estimate, and the reading of the current configurations through a table metadata client whose
// servers answer as the test says.

#include "admin/tables/generate_config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/tables/tables_test_support.hpp"
#include "auth/admin_op_exc.hpp"
#include "contract/contract_test_values.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "runtime/thread_pool.hpp"
#include "table_manager/meta_client_cluster.hpp"

namespace {
namespace generate_config_test {

using meta_client_test::cluster_t;
using meta_client_test::entry_t;
using tables_test::stamp;
typedef table_config_t::shard_t shard_t;

name_string_t name(const char *n) { return name_string_t::guarantee_valid(n); }

// Three servers in server id order.
struct servers_t {
  servers_t() {
    std::set<server_id_t> ordered = {contract_test::server(0x31), contract_test::server(0x32),
                                     contract_test::server(0x33)};
    auto it = ordered.begin();
    a = *it++;
    b = *it++;
    c = *it;
  }
  server_id_t a, b, c;
};

// The servers of the cluster with their names and tags.
class tagged_servers_t {
 public:
  void add(const server_id_t &server, const char *server_name, std::set<std::string> tags, uint64_t version = 1) {
    server_config_versioned_t config;
    config.config.name = name(server_name);
    for (const std::string &tag : tags) config.config.tags.insert(name(tag.c_str()));
    config.version = version;
    client.configs.set_key(server, config);
  }
  server_config_map_client_t client;
};

config_generation_params_t params(uint32_t shards, std::map<std::string, uint32_t> replicas,
                                  const char *primary_tag = "default", std::set<std::string> nonvoting = {}) {
  config_generation_params_t p;
  p.num_shards = shards;
  for (const auto &[tag, count] : replicas) p.num_replicas[name(tag.c_str())] = count;
  for (const std::string &tag : nonvoting) p.nonvoting_replica_tags.insert(name(tag.c_str()));
  p.primary_replica_tag = name(primary_tag);
  return p;
}

// Split points cutting the key space into n shards at the one-byte keys 1, 2, ...
table_shard_scheme_t scheme(size_t n) {
  table_shard_scheme_t s;
  for (size_t i = 1; i < n; ++i) s.split_points.push_back(store_key_t(std::string(1, static_cast<char>(0x40 + i))));
  return s;
}

shard_t shard(const server_id_t &primary, std::set<server_id_t> replicas, std::set<server_id_t> nonvoting = {}) {
  shard_t s;
  s.primary_replica = primary;
  s.all_replicas = std::move(replicas);
  s.all_replicas.insert(primary);
  s.nonvoting_replicas = std::move(nonvoting);
  return s;
}

// A cluster of one stand-in manager that answers for the given tables.
class world_t {
 public:
  explicit world_t(const std::map<uuid_u, table_config_and_shards_t> &tables = {}) : cluster(1) {
    for (const auto &[id, config] : tables) answer(id, config);
  }
  void answer(const uuid_u &id, const table_config_and_shards_t &config) {
    cluster.configs.set_key(id, entry_t(config.config.basic, stamp()));
    cluster.host(0, id, stamp());
    cluster[0].responses[id].config = config;
  }
  // A table this server knows and nobody answers for.
  void know(const uuid_u &id, const char *table_name) {
    table_basic_config_t basic;
    basic.name = name(table_name);
    cluster.configs.set_key(id, entry_t(basic, stamp()));
  }

  std::vector<shard_t> generate(const config_generation_params_t &p, const table_shard_scheme_t &s,
                                uuid_u table_id = nil_uuid(), server_name_map_t *names_out = nullptr) {
    std::vector<shard_t> shards;
    server_name_map_t names;
    cond_t never;
    generate_table_config(&servers.client, table_id, cluster.client.get(), p, s, &never, &shards,
                          names_out == nullptr ? &names : names_out);
    return shards;
  }

  cluster_t cluster;
  tagged_servers_t servers;
};

table_config_and_shards_t existing(std::vector<shard_t> shards, const char *table_name = "old") {
  table_config_and_shards_t config;
  config.config.basic.name = name(table_name);
  config.config.shards = std::move(shards);
  config.shard_scheme = scheme(config.config.shards.size());
  return config;
}

void run(const std::function<void()> &body) { run_in_thread_pool(body, 1); }

std::string refusal(const std::function<void()> &fn) {
  try {
    fn();
  } catch (const admin_op_exc_t &e) {
    EXPECT_EQ(query_state_t::FAILED, e.get_query_state());
    return e.what();
  }
  return "";
}

TEST(GenerateConfigTest, RequestsThatNoPlacementCanMeetAreRefused) {
  run([] {
    const servers_t s;
    std::map<name_string_t, std::set<server_id_t>> by_tag = {
        {name("a"), {s.a, s.b}}, {name("b"), {s.b}}, {name("c"), {s.c}}};
    server_name_map_t names;
    names.names[s.b] = {1, name("bravo")};
    struct case_t {
      config_generation_params_t params;
      std::string message;
    };
    const std::vector<case_t> cases = {
        {params(0, {{"c", 1}}, "c"), "Every table must have at least one shard."},
        {params(1, {{"c", 0}}, "c"),
         "You must set `replicas` to at least one. `replicas` includes the primary replica; if there are zero "
         "replicas, there is nowhere to put the data."},
        {params(1, {}, "c"),
         "You must set `replicas` to at least one. `replicas` includes the primary replica; if there are zero "
         "replicas, there is nowhere to put the data."},
        {params(65, {{"c", 1}}, "c"), "Maximum number of shards is 64."},
        {params(1, {{"a", 0}, {"c", 1}}, "a"),
         "Can't use server tag `a` for primary replicas because you specified no replicas in server tag `a`."},
        {params(1, {{"c", 1}}, "x"),
         "Can't use server tag `x` for primary replicas because you specified no replicas in server tag `x`."},
        {params(1, {{"c", 1}}, "c", {"c", "n"}),
         "You specified that the replicas in server tag `n` should be non-voting, but you didn't specify a number "
         "of replicas in server tag `n`."},
        {params(1, {{"c", 1}, {"z", 1}}, "c"), "Could not find any servers with server tag `z`."},
        // The later tag in name order is named first.
        {params(1, {{"a", 1}, {"b", 1}}, "a"),
         "Server tags `b` and `a` overlap; the server `bravo` has both tags. The server tags used for replication "
         "settings for a given table must be non-overlapping."},
        // Accepted: 64 shards, a non-voting tag without replicas, an overlap through a tag without replicas.
        {params(64, {{"c", 1}}, "c"), ""},
        {params(1, {{"c", 1}, {"n", 0}}, "c", {"n"}), ""},
        {params(1, {{"a", 1}, {"b", 0}}, "a"), ""},
    };
    for (const case_t &k : cases) {
      EXPECT_EQ(k.message, refusal([&] { validate_config_generation_params(k.params, by_tag, names); })) << k.message;
    }
  });
}

TEST(GenerateConfigTest, NewTableTakesTurnsByUsage) {
  run([] {
    const servers_t s;
    world_t w;
    for (const server_id_t &id : {s.a, s.b, s.c})
      w.servers.add(id, id == s.a ? "alpha" : id == s.b ? "bravo" : "charlie", {"default"});
    // Every cost is 0: one shard each, in server order (b and c find shard 0 full and go on).
    EXPECT_EQ((std::vector<shard_t>{shard(s.a, {}), shard(s.b, {}), shard(s.c, {})}),
              w.generate(params(3, {{"default", 1}}), scheme(3)));

    // The first primary's 10 units send the second primary elsewhere; secondaries follow the least used.
    std::vector<shard_t> two = w.generate(params(2, {{"default", 2}}), scheme(2));
    ASSERT_EQ(2u, two.size());
    EXPECT_EQ(s.a, two[0].primary_replica);
    EXPECT_EQ(s.b, two[1].primary_replica);
    EXPECT_EQ((std::set<server_id_t>{s.a, s.c}), two[0].all_replicas);
    EXPECT_EQ((std::set<server_id_t>{s.b, s.c}), two[1].all_replicas);
    for (const shard_t &x : two) EXPECT_TRUE(x.nonvoting_replicas.empty());
  });
}

TEST(GenerateConfigTest, OtherTablesUsageBreaksTies) {
  run([] {
    const servers_t s;
    // Another table puts a primary on a and a secondary on b: 10 and 8.
    world_t w({{contract_test::id(0x71), existing({shard(s.a, {s.b})})}});
    for (const server_id_t &id : {s.a, s.b, s.c}) w.servers.add(id, "srv", {"default"});
    EXPECT_EQ((std::vector<shard_t>{shard(s.c, {})}), w.generate(params(1, {{"default", 1}}), scheme(1)));
    EXPECT_EQ((std::vector<shard_t>{shard(s.c, {s.b})}), w.generate(params(1, {{"default", 2}}), scheme(1)));
  });
}

TEST(GenerateConfigTest, ExistingTableKeepsItsPrimariesWhereTheyAre) {
  run([] {
    const servers_t s;
    const uuid_u t = contract_test::id(0x72);
    world_t w;
    for (const server_id_t &id : {s.a, s.b, s.c}) w.servers.add(id, "srv", {"default"});

    // Each server primary of one shard: backfill cost 0 keeps them, against server order.
    w.answer(t, existing({shard(s.c, {}), shard(s.b, {}), shard(s.a, {})}));
    EXPECT_EQ((std::vector<shard_t>{shard(s.c, {}), shard(s.b, {}), shard(s.a, {})}),
              w.generate(params(3, {{"default", 1}}), scheme(3), t));

    // c primary of two shards: its first primary's usage gives the second shard another server.
    w.answer(t, existing({shard(s.c, {}), shard(s.c, {})}));
    std::vector<shard_t> moved = w.generate(params(2, {{"default", 1}}), scheme(2), t);
    ASSERT_EQ(2u, moved.size());
    EXPECT_EQ(s.c, moved[0].primary_replica);
    EXPECT_NE(s.c, moved[1].primary_replica);
  });
}

TEST(GenerateConfigTest, TagsPlaceVotingAndNonvotingReplicas) {
  run([] {
    const servers_t s;
    world_t w;
    w.servers.add(s.a, "alpha", {"east"});
    w.servers.add(s.b, "bravo", {"east"});
    w.servers.add(s.c, "charlie", {"west", "spare"});
    w.servers.add(contract_test::server(0x34), "delta", {"unused"});

    // The primary tag listed as non-voting: its primary votes, its secondary does not; the other tag's do.
    server_name_map_t names;
    std::vector<shard_t> shards =
        w.generate(params(1, {{"east", 2}, {"west", 1}}, "east", {"east"}), scheme(1), nil_uuid(), &names);
    EXPECT_EQ((std::vector<shard_t>{shard(s.a, {s.b, s.c}, {s.b})}), shards);
    // Exactly the placed servers are named, with their configuration versions.
    server_name_map_t expected;
    expected.names = {{s.a, {1, name("alpha")}}, {s.b, {1, name("bravo")}}, {s.c, {1, name("charlie")}}};
    EXPECT_EQ(expected, names);

    // A non-voting tag with no replicas places nothing.
    EXPECT_EQ((std::vector<shard_t>{shard(s.c, {})}),
              w.generate(params(1, {{"west", 1}, {"spare", 0}}, "west", {"spare"}), scheme(1)));
  });
}

TEST(GenerateConfigTest, TooFewServersInATagIsRefusedAtItsTurn) {
  run([] {
    const servers_t s;
    world_t w;
    w.servers.add(s.a, "alpha", {"x"});
    w.servers.add(s.b, "bravo", {"x"});
    w.servers.add(s.c, "charlie", {"w"});
    std::vector<shard_t> shards;
    server_name_map_t names;
    cond_t never;
    EXPECT_EQ(
        "Can't put 3 replicas on servers with the tag `x` because there are only 2 servers with the tag `x`. It's "
        "impossible to have more replicas of the data than there are servers.",
        refusal([&] {
          generate_table_config(&w.servers.client, nil_uuid(), w.cluster.client.get(),
                                params(1, {{"w", 1}, {"x", 3}}, "w"), scheme(1), &never, &shards, &names);
        }));
    // Tag w came first and was placed.
    ASSERT_EQ(1u, shards.size());
    EXPECT_EQ(s.c, shards[0].primary_replica);
  });
}

TEST(GenerateConfigTest, ExistingTableThatCannotBeReadIsReported) {
  run([] {
    const servers_t s;
    world_t w;
    w.servers.add(s.a, "alpha", {"default"});
    w.know(contract_test::id(0x73), "unreachable");
    EXPECT_THROW(w.generate(params(1, {{"default", 1}}), scheme(1), contract_test::id(0x73)), failed_table_op_exc_t);
    EXPECT_THROW(w.generate(params(1, {{"default", 1}}), scheme(1), contract_test::id(0x74)), no_such_table_exc_t);
    // Unreachable tables count no usage for new ones.
    EXPECT_EQ((std::vector<shard_t>{shard(s.a, {})}), w.generate(params(1, {{"default", 1}}), scheme(1)));
  });
}

TEST(GenerateConfigTest, BackfillCostIsTheMeanOverOverlappedOldShards) {
  const servers_t s;
  const server_id_t proxy_a = server_id_t::from_proxy_uuid(s.a.get_uuid());
  // Old shards [, A) [A, B) [B, ): a primary, voting, non-voting.
  const table_config_and_shards_t old =
      existing({shard(s.a, {s.b, s.c}, {s.c}), shard(s.b, {s.a, s.c}, {s.a}), shard(s.c, {})});
  const key_range_t whole = key_range_t::universe();
  const key_range_t first = old.shard_scheme.get_shard_range(0);
  const key_range_t second = old.shard_scheme.get_shard_range(1);
  struct case_t {
    key_range_t range;
    server_id_t server;
    double cost;
  };
  const std::vector<case_t> cases = {
      {first, s.a, 0},
      {first, s.b, 1},
      {first, s.c, 2},
      {second, s.a, 2},
      // A proxy id with the same uuid is another server.
      {first, proxy_a, 3},
      // (0 + 2 + 3) / 3 for a and (2 + 1 + 0) / 3 for c over everything; not weighted by range sizes.
      {whole, s.a, 5.0 / 3},
      {whole, s.c, 1},
  };
  for (const case_t &k : cases)
    EXPECT_DOUBLE_EQ(k.cost, estimate_backfill_cost(k.range, old, k.server)) << k.server.print();
}

TEST(GenerateConfigTest, UsageCountsReplicasAndPrimaries) {
  const servers_t s;
  std::map<server_id_t, int32_t> usage = {{s.c, 1}};
  calculate_server_usage(existing({shard(s.a, {s.b}), shard(s.a, {s.c}, {s.c})}).config, &usage);
  EXPECT_EQ((std::map<server_id_t, int32_t>{{s.a, 20}, {s.b, 8}, {s.c, 9}}), usage);
}

TEST(GenerateConfigTest, PulsedInterruptorEndsThePlacement) {
  run([] {
    const servers_t s;
    world_t w;
    w.servers.add(s.a, "alpha", {"default"});
    cond_t interruptor;
    interruptor.pulse();
    std::vector<shard_t> shards;
    server_name_map_t names;
    EXPECT_THROW(generate_table_config(&w.servers.client, nil_uuid(), w.cluster.client.get(),
                                       params(2, {{"default", 1}}), scheme(2), &interruptor, &shards, &names),
                 interrupted_exc_t);
    // A request that cannot be met is refused before anything waits.
    EXPECT_EQ("Every table must have at least one shard.", refusal([&] {
                generate_table_config(&w.servers.client, nil_uuid(), w.cluster.client.get(),
                                      params(0, {{"default", 1}}), scheme(1), &interruptor, &shards, &names);
              }));
  });
}

}  // namespace generate_config_test
}  // namespace
