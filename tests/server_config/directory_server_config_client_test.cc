// The directory-fed server configuration client: its maps over hand-fed directory and connection-set maps (servers
// and proxies, later changes, a server that reconnects under a new peer, the connection graph and its per-server
// tables), and set_config over two mailbox nodes against a real configuration service or a silent one.

#include "server_config/directory_server_config_client.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/concurrency/cond_var.hpp"
#include "rpc/mailbox_node.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"
#include "server_config/server_config_fixture.hpp"
#include "server_config/server_config_server.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace directory_server_config_client_test {

using server_config_test::config;
using server_config_test::stored_config;
using server_config_test::versioned;
using server_config_test::with_server_file;

typedef std::pair<server_id_t, server_id_t> server_pair_t;
typedef std::pair<peer_id_t, server_id_t> peer_pair_t;

cluster_directory_metadata_t entry(const server_id_t &server_id, const peer_id_t &peer_id,
                                   const server_config_versioned_t &server_config) {
  cluster_directory_metadata_t md;
  md.server_id = server_id;
  md.peer_id = peer_id;
  md.server_config = server_config;
  md.peer_type =
      server_id.is_proxy() ? cluster_directory_peer_type_t::PROXY_PEER : cluster_directory_peer_type_t::SERVER_PEER;
  return md;
}

peer_id_t new_peer() { return peer_id_t(generate_uuid()); }

// The directory and the connection sets that a test feeds by hand, and a client over them; in a thread pool.
struct fed_client_t {
  connectivity_cluster_t cluster;
  mailbox_manager_t mailbox{&cluster, 'M'};
  watchable_map_var_t<peer_id_t, cluster_directory_metadata_t> directory;
  watchable_map_var_t<peer_pair_t, empty_value_t> peer_connections;
  std::unique_ptr<directory_server_config_client_t> client;

  void start() { client = std::make_unique<directory_server_config_client_t>(&mailbox, &directory, &peer_connections); }
  void connect(const peer_id_t &peer, const server_id_t &to) { peer_connections.set_key({peer, to}, {}); }
  void disconnect(const peer_id_t &peer, const server_id_t &to) { peer_connections.delete_key({peer, to}); }

  std::set<server_pair_t> pairs() const {
    std::set<server_pair_t> out;
    for (const auto &p : client->get_connections_map()->get_all()) out.insert(p.first);
    return out;
  }

  // The two tables must agree with the connections map at every step.
  void expect_tables_follow_pairs() const {
    std::map<server_id_t, std::set<server_id_t>> targets;
    std::map<server_id_t, int32_t> counts;
    for (const server_pair_t &p : pairs()) {
      targets[p.first].insert(p.second);
      ++counts[p.first];
      ++counts[p.second];
    }
    EXPECT_EQ(targets, client->get_server_connections_map());
    EXPECT_EQ(counts, client->get_connections_count_map());
  }
};

void in_pool(const std::function<void(fed_client_t *)> &fn) {
  run_in_thread_pool(
      [&] {
        fed_client_t fed;
        fn(&fed);
        fed.client.reset();
      },
      1);
}

TEST(DirectoryServerConfigClientTest, ServersHaveEntriesAndProxiesNone) {
  in_pool([](fed_client_t *fed) {
    const server_id_t s1 = server_id_t::generate_server_id(), s2 = server_id_t::generate_server_id();
    const server_id_t proxy = server_id_t::generate_proxy_id();
    const peer_id_t p1 = new_peer(), p2 = new_peer(), px = new_peer();
    // Present before the client: taken by the initial calls.
    fed->directory.set_key(p1, entry(s1, p1, versioned(config("one"), 3)));
    fed->directory.set_key(px, entry(proxy, px, versioned(config("proxy"), 1)));
    fed->start();
    fed->directory.set_key(p2, entry(s2, p2, versioned(config("two"), 1)));

    directory_server_config_client_t *c = fed->client.get();
    EXPECT_EQ((std::map<server_id_t, server_config_versioned_t>{{s1, versioned(config("one"), 3)},
                                                                {s2, versioned(config("two"), 1)}}),
              c->get_server_config_map()->get_all());
    EXPECT_EQ((std::map<server_id_t, peer_id_t>{{s1, p1}, {s2, p2}}), c->get_server_to_peer_map()->get_all());
    EXPECT_EQ((std::map<peer_id_t, server_id_t>{{p1, s1}, {p2, s2}}), c->get_peer_to_server_map()->get_all());
    EXPECT_EQ(std::optional<std::string>("two"), c->get_server_name(s2));
    EXPECT_EQ(std::nullopt, c->get_server_name(proxy));

    // A later change of a known server replaces its configuration; subscribers hear only of real changes.
    int heard = 0;
    watchable_map_t<server_id_t, server_config_versioned_t>::all_keys_subscription_t subscription(
        c->get_server_config_map(), [&](const server_id_t &, const server_config_versioned_t *) { ++heard; },
        initial_call_t::NO);
    cluster_directory_metadata_t changed = entry(s1, p1, versioned(config("uno", {"x"}), 4));
    fed->directory.set_key(p1, changed);
    EXPECT_EQ(versioned(config("uno", {"x"}), 4), c->get_server_config_map()->get_key(s1));
    EXPECT_EQ(1, heard);
    changed.actual_cache_size_bytes = 12345;
    fed->directory.set_key(p1, changed);
    EXPECT_EQ(1, heard);

    // Leaving takes every entry of the server; a proxy leaving changes none of these maps.
    fed->directory.delete_key(p2);
    fed->directory.delete_key(px);
    EXPECT_EQ((std::map<server_id_t, peer_id_t>{{s1, p1}}), c->get_server_to_peer_map()->get_all());
    EXPECT_EQ((std::map<peer_id_t, server_id_t>{{p1, s1}}), c->get_peer_to_server_map()->get_all());
    EXPECT_FALSE(c->get_server_config_map()->get_key(s2).has_value());
  });
}

TEST(DirectoryServerConfigClientTest, ConnectionGraphAndItsPerServerTables) {
  in_pool([](fed_client_t *fed) {
    const server_id_t a = server_id_t::generate_server_id(), b = server_id_t::generate_server_id();
    const server_id_t proxy = server_id_t::generate_proxy_id();
    const peer_id_t pa = new_peer(), pb = new_peer(), px = new_peer();
    fed->directory.set_key(pa, entry(a, pa, versioned(config("a"), 1)));
    fed->connect(pa, a);
    fed->connect(pa, b);
    fed->start();
    EXPECT_EQ((std::set<server_pair_t>{{a, a}, {a, b}}), fed->pairs());
    // (a, a) counts twice for a.
    EXPECT_EQ(3, fed->client->get_connections_count_map().at(a));
    fed->expect_tables_follow_pairs();

    // Pairs published before the entry arrives are taken with it.
    fed->connect(pb, a);
    EXPECT_EQ(2u, fed->pairs().size());
    fed->directory.set_key(pb, entry(b, pb, versioned(config("b"), 1)));
    EXPECT_EQ((std::set<server_pair_t>{{a, a}, {a, b}, {b, a}}), fed->pairs());
    fed->expect_tables_follow_pairs();

    // A proxy's pairs enter the graph, with the proxy first.
    fed->directory.set_key(px, entry(proxy, px, versioned(config("p"), 1)));
    fed->connect(px, a);
    fed->connect(px, b);
    EXPECT_EQ(5u, fed->pairs().size());
    EXPECT_EQ((std::set<server_id_t>{a, b}), fed->client->get_server_connections_map().at(proxy));
    EXPECT_EQ(2, fed->client->get_connections_count_map().at(proxy));
    fed->expect_tables_follow_pairs();

    // Removing (a, a) takes 2 from a's count.
    fed->disconnect(pa, a);
    EXPECT_EQ(3, fed->client->get_connections_count_map().at(a));
    fed->expect_tables_follow_pairs();

    // A proxy that leaves the directory before its connection set takes its pairs with it.
    fed->directory.delete_key(px);
    EXPECT_EQ((std::set<server_pair_t>{{a, b}, {b, a}}), fed->pairs());
    EXPECT_EQ(0u, fed->client->get_server_connections_map().count(proxy));
    fed->expect_tables_follow_pairs();
    fed->disconnect(px, a);
    fed->disconnect(px, b);

    // A server leaving takes the pairs it is first in; the others go with their connection sets.
    fed->directory.delete_key(pb);
    EXPECT_EQ((std::set<server_pair_t>{{a, b}}), fed->pairs());
    fed->expect_tables_follow_pairs();
    fed->disconnect(pa, b);
    EXPECT_TRUE(fed->pairs().empty());
    EXPECT_TRUE(fed->client->get_server_connections_map().empty());
    EXPECT_TRUE(fed->client->get_connections_count_map().empty());
  });
}

TEST(DirectoryServerConfigClientTest, ServerReconnectingUnderANewPeerBeforeTheOldOneLeaves) {
  in_pool([](fed_client_t *fed) {
    const server_id_t s = server_id_t::generate_server_id(), other = server_id_t::generate_server_id();
    const peer_id_t old_peer = new_peer(), new_peer_id = new_peer();
    fed->start();
    fed->directory.set_key(old_peer, entry(s, old_peer, versioned(config("s"), 1)));
    fed->connect(old_peer, s);
    fed->connect(new_peer_id, other);
    directory_server_config_client_t *c = fed->client.get();

    fed->directory.set_key(new_peer_id, entry(s, new_peer_id, versioned(config("s2"), 2)));
    EXPECT_EQ(new_peer_id, c->get_server_to_peer_map()->get_key(s));
    EXPECT_EQ(versioned(config("s2"), 2), c->get_server_config_map()->get_key(s));
    EXPECT_EQ((std::map<peer_id_t, server_id_t>{{old_peer, s}, {new_peer_id, s}}),
              c->get_peer_to_server_map()->get_all());
    EXPECT_EQ((std::set<server_pair_t>{{s, s}, {s, other}}), fed->pairs());

    // The old peer leaves: the server goes from the maps and comes back at once from the new peer.
    std::vector<bool> config_events;
    watchable_map_t<server_id_t, server_config_versioned_t>::all_keys_subscription_t subscription(
        c->get_server_config_map(),
        [&](const server_id_t &, const server_config_versioned_t *value) { config_events.push_back(value != nullptr); },
        initial_call_t::NO);
    fed->directory.delete_key(old_peer);
    EXPECT_EQ((std::vector<bool>{false, true}), config_events);
    EXPECT_EQ(new_peer_id, c->get_server_to_peer_map()->get_key(s));
    EXPECT_EQ(versioned(config("s2"), 2), c->get_server_config_map()->get_key(s));
    EXPECT_EQ((std::map<peer_id_t, server_id_t>{{new_peer_id, s}}), c->get_peer_to_server_map()->get_all());
    // Only the new peer's pairs are rebuilt.
    EXPECT_EQ((std::set<server_pair_t>{{s, other}}), fed->pairs());
    fed->expect_tables_follow_pairs();

    fed->directory.delete_key(new_peer_id);
    EXPECT_TRUE(c->get_server_to_peer_map()->get_all().empty());
    EXPECT_TRUE(c->get_server_config_map()->get_all().empty());
    EXPECT_TRUE(fed->pairs().empty());
  });
}

// A peer's later entries cannot move it to another server id: it stays under the one its first entry gave.
TEST(DirectoryServerConfigClientTest, APeerKeepsTheIdentityOfItsFirstEntry) {
  in_pool([](fed_client_t *fed) {
    const server_id_t s = server_id_t::generate_server_id(), claimed = server_id_t::generate_server_id();
    const server_id_t proxy = server_id_t::generate_proxy_id();
    const peer_id_t old_peer = new_peer(), new_peer_id = new_peer(), px = new_peer();
    fed->start();
    fed->directory.set_key(old_peer, entry(s, old_peer, versioned(config("s"), 1)));
    fed->directory.set_key(new_peer_id, entry(s, new_peer_id, versioned(config("s"), 1)));
    fed->directory.set_key(px, entry(proxy, px, versioned(config("p"), 1)));
    fed->directory.set_key(new_peer_id, entry(claimed, new_peer_id, versioned(config("t"), 5)));
    fed->directory.set_key(px, entry(server_id_t::generate_proxy_id(), px, versioned(config("p"), 2)));
    directory_server_config_client_t *c = fed->client.get();
    EXPECT_EQ((std::map<server_id_t, server_config_versioned_t>{{s, versioned(config("t"), 5)}}),
              c->get_server_config_map()->get_all());

    fed->connect(new_peer_id, s);
    fed->connect(px, s);
    EXPECT_EQ((std::set<server_pair_t>{{proxy, s}, {s, s}}), fed->pairs());

    // The old peer leaves and the server is taken again from the peer that remains, under its first id.
    fed->directory.delete_key(old_peer);
    EXPECT_EQ((std::map<server_id_t, peer_id_t>{{s, new_peer_id}}), c->get_server_to_peer_map()->get_all());
    EXPECT_EQ(versioned(config("t"), 5), c->get_server_config_map()->get_key(s));
    EXPECT_EQ((std::set<server_pair_t>{{proxy, s}, {s, s}}), fed->pairs());
    fed->expect_tables_follow_pairs();

    fed->directory.delete_key(new_peer_id);
    fed->directory.delete_key(px);
    EXPECT_TRUE(c->get_server_config_map()->get_all().empty());
    EXPECT_TRUE(c->get_peer_to_server_map()->get_all().empty());
    EXPECT_TRUE(fed->pairs().empty());
    fed->expect_tables_follow_pairs();
  });
}

// Server a's configuration service on node a over a real metadata file, and the client on node b over a directory
// that holds a's entry (mirroring its published configuration, as the serving sequence does) and the entry of a
// second server y.
struct two_nodes_t {
  two_nodes_t(metadata_file_t *file, const server_id_t &a_id, bool mirror)
      : server(&a.mailbox, file), published(server.get_config()) {
    rpc_test::connect(&a, &b);
    cluster_directory_metadata_t a_entry = entry(a_id, a.me(), published->get());
    a_entry.server_config_business_card = server.get_business_card();
    directory.set_key(a.me(), a_entry);
    directory.set_key(b.me(), entry(y_id, b.me(), versioned(config("y"), 1)));
    if (mirror) {
      mirroring.reset(published->get_publisher());
    }
    client = std::make_unique<directory_server_config_client_t>(&b.mailbox, &directory, &peer_connections);
  }
  ~two_nodes_t() { client.reset(); }

  void mirror() {
    cluster_directory_metadata_t md = *directory.get_key(a.me());
    md.server_config = published->get();
    directory.set_key(a.me(), md);
  }

  rpc_test::mailbox_node_t a, b;
  server_config_server_t server;
  std::unique_ptr<watchable_t<server_config_versioned_t>> published;
  const server_id_t y_id = server_id_t::generate_server_id();
  watchable_map_var_t<peer_id_t, cluster_directory_metadata_t> directory;
  watchable_map_var_t<peer_pair_t, empty_value_t> peer_connections;
  watchable_subscription_t mirroring{[this] { mirror(); }};
  std::unique_ptr<directory_server_config_client_t> client;
};

TEST(DirectoryServerConfigClientTest, SetConfigAgainstAConfigurationService) {
  test_support::temp_dir_t dir;
  const server_id_t a_id = server_id_t::generate_server_id();
  with_server_file(dir.path(), true, a_id, versioned(config("a", {"default"}), 1), [&](metadata_file_t *file) {
    two_nodes_t nodes(file, a_id, true);
    struct case_t {
      const char *what;
      server_id_t target;
      const char *old_name;
      server_config_t request;
      std::optional<std::string> error;
      // The service's version after the call.
      uint64_t version;
    };
    const server_id_t unknown = server_id_t::generate_server_id();
    const std::vector<case_t> cases = {
        {"a rename", a_id, "a", config("c", {"default"}), std::nullopt, 2},
        {"the configuration it has", a_id, "c", config("c", {"default"}), std::nullopt, 2},
        {"another server's name", a_id, "c", config("y"),
         "Cannot rename server `c` to `y` because server `y` already exists.", 2},
        // The collision comes first, also for a server that is not connected.
        {"another server's name for an unknown server", unknown, "gone", config("y"),
         "Cannot rename server `gone` to `y` because server `y` already exists.", 2},
        {"an unknown server", unknown, "gone", config("z"),
         "Could not contact server `gone` while trying to change the server configuration.  The configuration was "
         "not changed.",
         2},
        {"a proxy", server_id_t::generate_proxy_id(), "p", config("z"),
         "Could not contact server `p` while trying to change the server configuration.  The configuration was not "
         "changed.",
         2},
        {"a refused cache size", a_id, "c", config("c", {"default"}, 2147483648),
         "Error when trying to change the configuration of server `c`: The proposed cache size of 2048 MB is larger "
         "than the maximum legal value for this platform (2047 MB). The configuration was not changed.",
         2},
        {"new tags and a cache size", a_id, "c", config("c", {"default", "west"}, 1073741824), std::nullopt, 3},
    };
    for (const case_t &c : cases) {
      SCOPED_TRACE(c.what);
      admin_err_t error{"untouched", query_state_t::INDETERMINATE};
      cond_t never;
      const bool ok =
          nodes.client->set_config(c.target, server_config_test::name(c.old_name), c.request, &never, &error);
      EXPECT_EQ(!c.error.has_value(), ok);
      if (c.error.has_value()) {
        EXPECT_EQ(*c.error, error.msg);
        EXPECT_EQ(query_state_t::FAILED, error.query_state);
      } else {
        EXPECT_EQ("untouched", error.msg);
        // A success returns once the client's map shows the change.
        EXPECT_EQ(versioned(c.request, c.version), nodes.client->get_server_config_map()->get_key(a_id));
      }
      EXPECT_EQ(c.version, nodes.published->get().version);
      EXPECT_EQ(c.version, stored_config(file).version);
    }
  });
}

TEST(DirectoryServerConfigClientTest, SetConfigSucceedsWhenTheChangeNeverShows) {
  test_support::temp_dir_t dir;
  const server_id_t a_id = server_id_t::generate_server_id();
  with_server_file(dir.path(), true, a_id, versioned(config("a"), 1), [&](metadata_file_t *file) {
    two_nodes_t nodes(file, a_id, false);
    admin_err_t error;
    cond_t never;
    const microtime_t start = current_microtime();
    EXPECT_TRUE(nodes.client->set_config(a_id, server_config_test::name("a"), config("b"), &never, &error));
    // It gave the directory its 10 seconds.
    EXPECT_GE(current_microtime() - start, 9 * 1000 * 1000u);
    EXPECT_EQ(versioned(config("b"), 2), stored_config(file));
    EXPECT_EQ(versioned(config("a"), 1), nodes.client->get_server_config_map()->get_key(a_id));
  });
}

// A service on node a that answers each request with the replies it is given (none: it never answers), and the
// client on node b.
struct scripted_service_t {
  explicit scripted_service_t(std::vector<server_config_test::reply_t> replies_, bool with_card = true)
      : replies(std::move(replies_)) {
    rpc_test::connect(&a, &b);
    cluster_directory_metadata_t a_entry = entry(a_id, a.me(), versioned(config("a"), 1));
    if (with_card)
      a_entry.server_config_business_card = server_config_business_card_t{box.get_address()};
    directory.set_key(a.me(), a_entry);
    client = std::make_unique<directory_server_config_client_t>(&b.mailbox, &directory, &peer_connections);
  }
  ~scripted_service_t() { client.reset(); }

  // Runs set_config in a coroutine of its own; returns once the request has arrived.
  void start_set_config(const signal_t *interruptor) {
    coro_t::spawn_sometime([this, interruptor] {
      try {
        result = client->set_config(a_id, server_config_test::name("a"), config("b"), interruptor, &error);
      } catch (const interrupted_exc_t &) {
        interrupted = true;
      }
      finished.pulse();
    });
    rpc_test::wait_for(&asked, "the request");
  }

  rpc_test::mailbox_node_t a, b;
  const server_id_t a_id = server_id_t::generate_server_id();
  const std::vector<server_config_test::reply_t> replies;
  cond_t asked;
  mailbox_t<void(server_config_t, server_config_business_card_t::set_config_reply_addr_t)> box{
      &a.mailbox, [this](const signal_t *, const server_config_t &,
                         const server_config_business_card_t::set_config_reply_addr_t &reply_addr) {
        asked.pulse_if_not_already_pulsed();
        for (const auto &reply : replies) send_mailbox(&a.mailbox, reply_addr, reply.first, reply.second);
      }};
  watchable_map_var_t<peer_id_t, cluster_directory_metadata_t> directory;
  watchable_map_var_t<peer_pair_t, empty_value_t> peer_connections;
  std::unique_ptr<directory_server_config_client_t> client;

  bool result = true;
  bool interrupted = false;
  admin_err_t error;
  cond_t finished;
};

TEST(DirectoryServerConfigClientTest, SetConfigLosingContactOrInterruptedBeforeTheReply) {
  run_in_thread_pool(
      [] {
        {
          scripted_service_t service({});
          cond_t never;
          service.start_set_config(&never);
          // Node a goes away before it answers.
          service.a.node.run.reset();
          rpc_test::wait_for(&service.finished, "the end of set_config");
          EXPECT_FALSE(service.interrupted);
          EXPECT_FALSE(service.result);
          EXPECT_EQ(
              "Lost contact with server `a` while trying to change the server configuration. The configuration "
              "may or may not have been changed.",
              service.error.msg);
          EXPECT_EQ(query_state_t::INDETERMINATE, service.error.query_state);
        }
        {
          scripted_service_t service({});
          cond_t interruptor;
          service.start_set_config(&interruptor);
          interruptor.pulse();
          rpc_test::wait_for(&service.finished, "the end of set_config");
          EXPECT_TRUE(service.interrupted);
        }
      },
      2);
}

// What a peer sends cannot stop this process: a second reply, a refusal with a version, no service address.
TEST(DirectoryServerConfigClientTest, SetConfigTakesOddRepliesAtTheirWord) {
  struct case_t {
    const char *what;
    std::vector<server_config_test::reply_t> replies;
    bool ok;
    std::string error;
  };
  const std::string refused =
      "Error when trying to change the configuration of server `a`: no. The configuration was not changed.";
  const std::vector<case_t> cases = {
      {"a refusal", {{0, "no."}}, false, refused},
      {"a refusal with a version", {{7, "no."}}, false, refused},
      // The version the directory already shows, so that the success returns at once.
      {"a success, then a refusal", {{1, ""}, {0, "late"}}, true, ""},
      {"a refusal, then a success", {{0, "no."}, {1, ""}}, false, refused},
  };
  run_in_thread_pool(
      [&] {
        for (const case_t &c : cases) {
          SCOPED_TRACE(c.what);
          scripted_service_t service(c.replies);
          cond_t never;
          service.start_set_config(&never);
          rpc_test::wait_for(&service.finished, "the end of set_config");
          EXPECT_EQ(c.ok, service.result);
          if (!c.ok) {
            EXPECT_EQ(c.error, service.error.msg);
            EXPECT_EQ(query_state_t::FAILED, service.error.query_state);
          }
        }
        scripted_service_t no_card({}, false);
        admin_err_t error;
        cond_t never;
        EXPECT_FALSE(
            no_card.client->set_config(no_card.a_id, server_config_test::name("a"), config("b"), &never, &error));
        EXPECT_EQ(
            "Could not contact server `a` while trying to change the server configuration.  The configuration "
            "was not changed.",
            error.msg);
        EXPECT_EQ(query_state_t::FAILED, error.query_state);
      },
      2);
}

}  // namespace directory_server_config_client_test
}  // namespace
