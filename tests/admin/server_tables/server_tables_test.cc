// The one-row-per-server tables over a directory that the test fills: the rows listed and found by key (never a
// proxy's, also not under the peer of a server whose entry later says proxy), the parse of written server_config
// rows, and server_status's connections with proxies and servers of one name.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "admin/server_tables/server_config_table.hpp"
#include "admin/server_tables/server_status_table.hpp"
#include "core/concurrency/cond_var.hpp"
#include "query/datum_test_util.hpp"
#include "runtime/thread_pool.hpp"
#include "server_config/directory_server_config_client.hpp"

namespace {
namespace server_tables_test {

using test_support::parse_json;
using test_support::to_json;

// A directory, the client over it, and entries the test adds.
struct cluster_t {
  cluster_t() : client(nullptr, &directory, &connections) {}

  // A process's entry under a new peer; its server id.
  std::pair<server_id_t, peer_id_t> add(const char *name, bool proxy = false) {
    cluster_directory_metadata_t entry;
    entry.server_id = proxy ? server_id_t::generate_proxy_id() : server_id_t::generate_server_id();
    entry.peer_id = peer_id_t(generate_uuid());
    entry.peer_type = proxy ? cluster_directory_peer_type_t::PROXY_PEER : cluster_directory_peer_type_t::SERVER_PEER;
    if (!proxy) {
      entry.server_config.config.name = name_string_t::guarantee_valid(name);
      entry.server_config.config.tags.insert(name_string_t::guarantee_valid("default"));
    }
    directory.set_key(entry.peer_id, entry);
    return {entry.server_id, entry.peer_id};
  }
  // The peer reports a connection to the server.
  void connect(const peer_id_t &from, const server_id_t &to) { connections.set_key({from, to}, empty_value_t()); }

  watchable_map_var_t<peer_id_t, cluster_directory_metadata_t> directory;
  watchable_map_var_t<std::pair<peer_id_t, server_id_t>, empty_value_t> connections;
  directory_server_config_client_t client;
};

std::vector<std::string> all_rows(artificial_table_backend_t *backend) {
  cond_t never;
  std::vector<ql::datum_t> rows;
  admin_err_t error;
  EXPECT_TRUE(backend->read_all_rows_as_vector(&never, &rows, &error));
  std::vector<std::string> out;
  for (const ql::datum_t &row : rows) out.push_back(to_json(row));
  return out;
}

std::string row(artificial_table_backend_t *backend, const ql::datum_t &key) {
  cond_t never;
  ql::datum_t out;
  admin_err_t error;
  EXPECT_TRUE(backend->read_row(key, &never, &out, &error));
  return out.has() ? to_json(out) : "none";
}

ql::datum_t key_of(const server_id_t &id) { return ql::datum_t(id.print()); }

TEST(ServerTablesTest, RowsAreTheConnectedServersFoundByTheirIds) {
  run_in_thread_pool(
      [] {
        cluster_t cluster;
        const auto a = cluster.add("a");
        const auto proxy = cluster.add("", true);
        server_config_artificial_table_backend_t backend(&cluster.directory, &cluster.client);
        const std::string a_row = R"js({"cache_size_mb":"auto","id":")js" + uuid_to_str(a.first.get_uuid()) +
                                  R"js(","name":"a","tags":["default"]})js";
        EXPECT_EQ(std::vector<std::string>{a_row}, all_rows(&backend));
        const std::vector<std::pair<ql::datum_t, std::string>> keys = {
            {key_of(a.first), a_row},
            {key_of(proxy.first), "none"},
            {ql::datum_t(5.0), "none"},
            {ql::datum_t(uuid_to_str(generate_uuid())), "none"},
        };
        for (const auto &[key, expected] : keys) EXPECT_EQ(expected, row(&backend, key)) << to_json(key);

        // The peer of a server whose later entry says proxy: the entry comes from the peer, and shows no row.
        cluster_directory_metadata_t changed = *cluster.directory.get_key(a.second);
        changed.peer_type = cluster_directory_peer_type_t::PROXY_PEER;
        cluster.directory.set_key(a.second, changed);
        EXPECT_EQ("none", row(&backend, key_of(a.first)));
        EXPECT_TRUE(all_rows(&backend).empty());
      },
      1);
}

TEST(ServerTablesTest, WrittenConfigurationRowsAreParsedOrRefused) {
  const std::string id = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
  auto with = [&](const std::string &fields) {
    return R"js({"id":")js" + id + R"js(","name":"n","tags":["t"],)js" + fields + "}";
  };
  struct case_t {
    std::string row;
    std::string result;  // the cache size in bytes and the tags, or the error
  };
  const std::vector<case_t> cases = {
      {with(R"js("cache_size_mb":"auto")js"), "auto t"},
      {with(R"js("cache_size_mb":0.5)js"), "524288 t"},
      {with(R"js("cache_size_mb":1e-7)js"), "0 t"},
      {with(R"js("cache_size_mb":8796093022208)js"), "9223372036854775808 t"},
      {with(R"js("cache_size_mb":8796093022209)js"), "In `cache_size_mb`: Value is too big."},
      {with(R"js("cache_size_mb":-1)js"), "In `cache_size_mb`: Cache size cannot be negative."},
      {with(R"js("cache_size_mb":true)js"), "In `cache_size_mb`: Expected a number or 'auto', got true"},
      {with(R"js("cache_size_mb":"big")js"), "In `cache_size_mb`: Expected a number or 'auto', got \"big\""},
      {with(R"js("cache_size_mb":1,"more":1,"also":2)js"), "Unexpected key(s): also more"},
      {R"js({"id":")js" + id + R"js(","name":"n","tags":["t","u","t"],"cache_size_mb":1})js", "1048576 t u"},
      {R"js({"id":")js" + id + R"js(","name":"n","tags":"t","cache_size_mb":1})js",
       "In `tags`: Expected an array, got \"t\""},
      {R"js({"id":")js" + id + R"js(","name":"n","tags":["a b"],"cache_size_mb":1})js",
       "In `tags`: \"a b\" is not a valid server tag; Use A-Za-z0-9_ only"},
      {R"js({"id":")js" + id + R"js(","name":"n-1","tags":[],"cache_size_mb":1})js",
       "In `name`: \"n-1\" is not a valid server name; Use A-Za-z0-9_ only"},
      {R"js({"id":"x","name":"n","tags":[],"cache_size_mb":1})js", "In `id`: Expected a server ID; got \"x\""},
      {R"js({"name":"n","tags":[],"cache_size_mb":1})js", "Expected a field named `id`."},
      {R"js({"id":")js" + id + R"js(","name":"n","tags":[]})js", "Expected a field named `cache_size_mb`."},
      {"[]", "Expected an object; got []"},
  };
  for (const case_t &c : cases) {
    server_config_t config;
    server_id_t server_id;
    admin_err_t error;
    std::string result;
    if (parse_server_config_row(parse_json(c.row), &config, &server_id, &error)) {
      EXPECT_EQ(id, server_id.print());
      result = config.cache_size_bytes.has_value() ? std::to_string(*config.cache_size_bytes) : "auto";
      for (const name_string_t &tag : config.tags) result += " " + tag.str();
    } else {
      result = error.msg;
    }
    EXPECT_EQ(c.result, result) << c.row;
  }
}

TEST(ServerTablesTest, StatusListsTheOtherServersAndProxiesThatTakePartInConnections) {
  run_in_thread_pool(
      [] {
        cluster_t cluster;
        const auto a = cluster.add("a");
        const auto b = cluster.add("b");
        const auto proxy = cluster.add("", true);
        cluster.connect(a.second, b.first);
        cluster.connect(a.second, proxy.first);
        cluster.connect(proxy.second, a.first);
        server_status_artificial_table_backend_t by_name(&cluster.directory, &cluster.client,
                                                         admin_identifier_format_t::NAME);
        server_status_artificial_table_backend_t by_uuid(&cluster.directory, &cluster.client,
                                                         admin_identifier_format_t::UUID);
        auto connected_to = [&](server_status_artificial_table_backend_t *backend, const server_id_t &id) {
          cond_t never;
          ql::datum_t out;
          admin_err_t error;
          EXPECT_TRUE(backend->read_row(key_of(id), &never, &out, &error));
          return to_json(out.get_field("network").get_field("connected_to"));
        };
        const std::string p = proxy.first.print();
        EXPECT_EQ(R"js({"b":true,")js" + p + R"js(":true})js", connected_to(&by_name, a.first));
        EXPECT_EQ(R"js({"a":false,")js" + p + R"js(":false})js", connected_to(&by_name, b.first));
        EXPECT_EQ(R"js({")js" + b.first.print() + R"js(":true,")js" + p + R"js(":true})js",
                  connected_to(&by_uuid, a.first));

        // A server named as the conflict key of two others of one name fails the read.
        const auto twin = cluster.add("b");
        cluster.connect(a.second, twin.first);
        const server_id_t second = std::max(b.first, twin.first);
        std::string conflict = "b__conflict__" + second.print();
        std::replace(conflict.begin(), conflict.end(), '-', '_');
        EXPECT_EQ(R"js({"b":true,")js" + conflict + R"js(":true,")js" + p + R"js(":true})js",
                  connected_to(&by_name, a.first));
        const auto clash = cluster.add(conflict.c_str());
        cluster.connect(a.second, clash.first);
        try {
          connected_to(&by_name, a.first);
          if (clash.first < second)
            ADD_FAILURE() << "the read went through";
        } catch (const ql::base_exc_t &e) {
          EXPECT_EQ("A server already has the duplicate name " + conflict, std::string(e.what()));
        }
      },
      1);
}

}  // namespace server_tables_test
}  // namespace
