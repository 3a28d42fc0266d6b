// Reconfiguring and repairing an existing table through the administration interface: what each sends to the
// table's servers, and the result documents of a dry run and of a change.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "admin/real_quql_cluster_interface.hpp"
#include "admin/real_quql_cluster_interface_fixture.hpp"
#include "auth/user_context.hpp"
#include "contract/contract_calc_values.hpp"
#include "core/concurrency/cond_var.hpp"

namespace {
namespace real_quql_cluster_interface_layout_test {

using namespace admin_test;

const auth::user_context_t admin_user(auth::username_t("admin"), false);

struct layout_fixture_t {
  layout_fixture_t() {
    s.expect_success("admin", 0, R"js([1, [57, ["db"]]])js");
    db = make_counted<const ql::db_t>(s.db_id("db"), name_string_t::guarantee_valid("db"));
  }

  // A table of one shard whose replicas are the servers given, hosted on the peer, with its status row.
  uuid_u add_table(const char *name, const std::set<server_id_t> &replicas) {
    const uuid_u t = s.add_table(db->id, name);
    table_config_and_shards_t config;
    config.config.basic.name = name_string_t::guarantee_valid(name);
    config.config.basic.database = db->id;
    config.config.basic.primary_key = "id";
    config.config.shards = {contract_calc_test::shard(replicas, {}, *replicas.begin())};
    config.server_names.names[s.peer.id()] = contract_test::name(1, "peer");
    config.server_names.names[gone] = contract_test::name(1, "gone");
    table_raft_state_t state = make_initial_table_raft_state(config);
    state.member_ids[s.peer.id()] = raft_member_id_t(generate_uuid());
    state.member_ids[gone] = raft_member_id_t(generate_uuid());
    s.host_on_peer(t, config, state);
    s.table_status_rows.rows[uuid_to_str(t)] = test_support::parse_json(R"js({"id": "status"})js");
    return t;
  }

  // The result's keys, in order.
  static std::vector<std::string> keys(const ql::datum_t &result) {
    std::vector<std::string> out;
    for (size_t i = 0; i < result.obj_size(); ++i) out.push_back(result.get_pair(i).first.to_std());
    return out;
  }

  server_t s;
  counted_t<const ql::db_t> db;
  const server_id_t gone = contract_test::server(0x0a);
  cond_t never;
};

TEST(RealClusterInterfaceLayoutTest, ReconfigureDryRunAndChange) {
  run([] {
    layout_fixture_t f;
    const uuid_u t = f.add_table("t", {f.s.peer.id()});
    fake_leader_t leader(&f.s, t);
    table_generate_config_params_t params;
    for (bool dry_run : {true, false}) {
      SCOPED_TRACE(dry_run ? "dry run" : "change");
      ql::datum_t result;
      admin_err_t error;
      ASSERT_TRUE(f.s.as_user("admin", 1, [&](ql::query_cache_t *) {
        return f.s.admin->table_reconfigure(admin_user, f.db, name_string_t::guarantee_valid("t"), params, dry_run,
                                            &f.never, &result, &error);
      })) << error.msg;
      const std::vector<std::string> expected_keys =
          dry_run ? std::vector<std::string>{"config_changes", "reconfigured"}
                  : std::vector<std::string>{"config_changes", "reconfigured", "status_changes"};
      EXPECT_EQ(expected_keys, layout_fixture_t::keys(result));
      EXPECT_EQ(dry_run ? 0.0 : 1.0, result.get_field("reconfigured").as_num());
      const ql::datum_t change = result.get_field("config_changes").get(0);
      EXPECT_EQ("t", change.get_field("old_val").get_field("name").as_str().to_std());
      EXPECT_EQ("peer",
                change.get_field("new_val").get_field("shards").get(0).get_field("primary_replica").as_str().to_std());
      // Only the change replaces the configuration, through the leader.
      ASSERT_EQ(dry_run ? 0u : 1u, leader.changes.size());
    }
    EXPECT_TRUE(std::holds_alternative<table_config_and_shards_change_t::set_table_config_and_shards_t>(
        leader.changes[0].change));
    // A database without tables gives the empty result.
    f.s.expect_success("admin", 0, R"js([1, [57, ["empty"]]])js");
    const counted_t<const ql::db_t> empty =
        make_counted<const ql::db_t>(f.s.db_id("empty"), name_string_t::guarantee_valid("empty"));
    ql::datum_t result;
    admin_err_t error;
    ASSERT_TRUE(f.s.as_user("admin", 1, [&](ql::query_cache_t *) {
      return f.s.admin->db_reconfigure(admin_user, empty, params, false, &f.never, &result, &error);
    }));
    EXPECT_EQ("{}", test_support::to_json(result));
  });
}

// A shard that lost the quorum of its voters is rolled back to the living one, which gets the repaired state; the
// result shows the configuration before and after and the status rows.
TEST(RealClusterInterfaceLayoutTest, RepairRollsBackAndAnswers) {
  run([] {
    layout_fixture_t f;
    f.add_table("t", {f.s.peer.id(), f.gone});
    ql::datum_t result;
    admin_err_t error;
    ASSERT_TRUE(f.s.as_user("admin", 1, [&](ql::query_cache_t *) {
      return f.s.admin->table_emergency_repair(admin_user, f.db, name_string_t::guarantee_valid("t"),
                                               emergency_repair_mode_t::UNSAFE_ROLLBACK, false, &f.never, &result,
                                               &error);
    })) << error.msg;
    EXPECT_EQ((std::vector<std::string>{"config_changes", "repaired", "status_changes"}),
              layout_fixture_t::keys(result));
    EXPECT_EQ(1.0, result.get_field("repaired").as_num());
    EXPECT_EQ(R"js([{"new_val":{"id":"status"},"old_val":{"id":"status"}}])js",
              test_support::to_json(result.get_field("status_changes")));
    EXPECT_EQ(1u, f.s.hostings_on_peer());
  });
}

}  // namespace real_quql_cluster_interface_layout_test
}  // namespace
