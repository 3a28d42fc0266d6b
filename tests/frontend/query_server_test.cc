// Tests of the query server's own answers: SERVER_INFO from the server's identity and configured name, the answers
// of STOP and NOREPLY_WAIT, and the statistics of handled queries; and of its driver port, which hands it what
// drivers send.
#include "frontend/query_server.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/concurrency/cond_var.hpp"
#include "frontend/driver/login_test_util.hpp"
#include "frontend/driver/server.hpp"
#include "frontend/driver/server_test_util.hpp"
#include "perfmon/core.hpp"
#include "query/auth_view_test_util.hpp"
#include "query/context.hpp"
#include "query/datum_test_util.hpp"
#include "query/ql2.pb.h"
#include "query/query_cache.hpp"
#include "query/query_params.hpp"
#include "query/response.hpp"
#include "query/term_test_util.hpp"
#include "runtime/thread_pool.hpp"

namespace {
namespace query_server_test {

using test_support::to_json;

// Names a server in the client's map.
void set_name(server_config_map_client_t *config, const server_id_t &server, const char *name) {
  server_config_versioned_t entry;
  entry.config.name = name_string_t::guarantee_valid(name);
  config->configs.set_key(server, entry);
}

quql_cluster_interface_t *const fake_cluster_interface = reinterpret_cast<quql_cluster_interface_t *>(0x40);

// A context and one connection's cache, in a thread pool of one thread.
template <class callable_t>
void on_connection(callable_t &&body) {
  run_in_thread_pool(
      [&] {
        perfmon_collection_t parent;
        query_context_t context(nullptr, nullptr, fake_cluster_interface,
                                std::make_shared<test_support::fixed_auth_view_t>(), &parent, "");
        ql::query_cache_t cache(&context, ip_and_port_t(), ql::return_empty_normal_batches_t::NO,
                                auth::user_context_t());
        body(&context, &cache);
      },
      1);
}

ql::response_t answer(qmo_query_server_t *server, ql::query_cache_t *cache, const std::string &query) {
  query_params_t params(7, cache, cache->get_outstanding_query_ids(), test_support::make_query(query));
  ql::response_t res;
  cond_t never;
  server->run_query(&params, &res, &never);
  return res;
}

TEST(QueryServerTest, ServerInfoFromTheServersIdentity) {
  on_connection([](query_context_t *context, ql::query_cache_t *cache) {
    server_config_map_client_t config;
    const server_id_t proxy_id = server_id_t::generate_proxy_id();
    const server_id_t server_id = server_id_t::generate_server_id();
    qmo_query_server_t proxy({ip_address_t("127.0.0.1")}, 0, context, &config, proxy_id);
    qmo_query_server_t server({ip_address_t("127.0.0.1")}, 0, context, &config, server_id);

    // Without a configuration entry a server is a proxy and has no name.
    const ql::response_t proxy_info = answer(&proxy, cache, "[5]");
    EXPECT_EQ(Response::SERVER_INFO, proxy_info.type());
    ASSERT_EQ(1u, proxy_info.data().size());
    EXPECT_EQ(R"js({"id":"proxy-)js" + uuid_to_str(proxy_id.get_uuid()) + R"js(","proxy":true})js",
              to_json(proxy_info.data()[0]));

    // The name is looked up for every request, so a new name shows at once.
    set_name(&config, server_id, "kestrel");
    EXPECT_EQ(R"js({"id":")js" + server_id.print() + R"js(","name":"kestrel","proxy":false})js",
              to_json(answer(&server, cache, "[5]").data()[0]));
    set_name(&config, server_id, "osprey");
    EXPECT_EQ(R"js({"id":")js" + server_id.print() + R"js(","name":"osprey","proxy":false})js",
              to_json(answer(&server, cache, "[5]").data()[0]));
  });
}

TEST(QueryServerTest, AnswersAndStatistics) {
  struct case_t {
    const char *query;
    Response::ResponseType type;
    const char *data;
  };
  const std::vector<case_t> cases = {
      {"[4]", Response::WAIT_COMPLETE, "[]"},
      {"[3]", Response::CLIENT_ERROR, R"js(["Token 7 not in stream cache."])js"},
      {R"js([1, [2, [1, 2]], {"db": "test"}])js", Response::SUCCESS_ATOM, "[[1,2]]"},
      {R"js([1, [12, ["no"]], {"db": "test"}])js", Response::RUNTIME_ERROR, R"js(["no"])js"},
  };
  on_connection([&](query_context_t *context, ql::query_cache_t *cache) {
    server_config_map_client_t config;
    qmo_query_server_t server({ip_address_t("127.0.0.1")}, 0, context, &config, server_id_t::generate_server_id());
    for (const case_t &k : cases) {
      const ql::response_t res = answer(&server, cache, k.query);
      EXPECT_EQ(k.type, res.type()) << k.query;
      std::vector<ql::datum_t> data = res.data();
      EXPECT_EQ(k.data, to_json(ql::datum_t(std::move(data), ql::configured_limits_t::unlimited))) << k.query;
    }
    // Each handled request counted once; none active any more.
    EXPECT_EQ(static_cast<int64_t>(cases.size()), context->stats.queries_total.get());
    EXPECT_EQ(0, context->stats.clients_active.get());
  });
}

TEST(QueryServerTest, DriversReachItThroughItsPort) {
  driver_test::on_serving_thread([]() {
    driver_test::test_context_t context;
    server_config_map_client_t config;
    const server_id_t server_id = server_id_t::generate_server_id();
    set_name(&config, server_id, "kestrel");
    qmo_query_server_t server({ip_address_t("127.0.0.1")}, 0, &context.context, &config, server_id);
    ASSERT_NE(0, server.get_port());
    EXPECT_EQ(server.get_port(), server.get_query_server()->get_port());

    driver_test::driver_client_t client(server.get_port());
    driver_test::scram_login(&client, driver_test::other_user, driver_test::other_password);
    client.send_query(5, R"js([1, [2, [1, 2]], {"db": "test"}])js");
    const driver_test::frame_t answer = client.read_frame();
    EXPECT_EQ(5, answer.token);
    EXPECT_EQ(R"js({"t":1,"r":[[1,2]]})js", answer.json);
    client.send_query(6, "[5]");
    EXPECT_EQ(R"js({"t":5,"r":[{"id":")js" + server_id.print() + R"js(","name":"kestrel","proxy":false}]})js",
              client.read_frame().json);
  });
}

TEST(QueryServerTest, ConnectionsAreServedOnEveryThreadAndEndWithTheServer) {
  // The server is built on a thread that serves no data, as at start-up; its connections go to the three that do.
  run_in_thread_pool(
      []() {
        driver_test::test_context_t context;
        server_config_map_client_t config;
        auto server = std::make_unique<qmo_query_server_t>(std::set<ip_address_t>{ip_address_t("127.0.0.1")}, 0,
                                                           &context.context, &config, server_id_t::generate_proxy_id());
        std::vector<std::unique_ptr<driver_test::driver_client_t>> clients;
        for (VersionDummy::Version version :
             {VersionDummy::V1_0, VersionDummy::V0_4, VersionDummy::V0_3, VersionDummy::V1_0}) {
          clients.push_back(std::make_unique<driver_test::driver_client_t>(server->get_port()));
          driver_test::admin_login(clients.back().get(), version);
          clients.back()->send_query(9, "[5]");
          EXPECT_EQ(9, clients.back()->read_frame().token) << version;
        }
        // Every connection, idle in its query loop, is closed when the server goes.
        server.reset();
        for (auto &client : clients) {
          EXPECT_TRUE(client->server_closed());
          EXPECT_FALSE(client->gave_up());
        }
      },
      3);
}

}  // namespace query_server_test
}  // namespace
