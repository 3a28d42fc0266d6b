// This process's directory entry: what it starts with, the listener ports that replace the asked-for ones (telling
// the entry's watchers only of a real change), and the copier that keeps a field equal to its source.

#include "startup/serve_directory.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rpc/connectivity/cluster_test_node.hpp"

using cluster_test::test_node_t;

namespace {
namespace serve_directory_test {

// Checks how a directory entry is built and then kept up to date. One test compares a fresh entry
// with the settings made here and with a running cluster node; the others change an entry through
// the port setters or a field copier and count the notifications its watchers get. The tests run
// inside a thread pool, and the changes are checked straight after the call that makes them, with
// no waiting in between.
serve_info_t serve_info_with(bool http_admin_disabled) {
  const std::set<ip_address_t> loopback{ip_address_t("127.0.0.1")};
  return serve_info_t{.joins = {},
                      .peer_addresses = {},
                      .http_term_proxy = "",
                      .http_term_allow_local = false,
                      .web_assets_directory = "",
                      .check_for_updates = false,
                      .service_ports = service_ports_t(loopback, loopback, loopback, loopback, peer_address_t(), 0, 0,
                                                       http_admin_disabled, 8080, 28015, 0),
                      .config_file_path = std::nullopt,
                      .command_line = {"quillmoor", "serve", "--no-update-check"},
                      .join_delay_seconds = 0,
                      .reconnect_timeout_seconds = 86400,
                      .max_client_connections = 64,
                      .cluster_secret = std::nullopt};
}

// Counts the changes that the entry's watchers are told of.
struct watched_entry_t {
  // The initialisers depend on each other: the view comes from the entry and the subscription
  // watches the view. Without an initial call the count starts at 0 and rises only on later
  // changes.
  explicit watched_entry_t(const cluster_directory_metadata_t &initial)
      : entry(initial),
        view(entry.get_watchable()),
        subscription([this]() { ++changes; }, view.get(), initial_call_t::NO) {}
  directory_entry_var_t entry;
  std::unique_ptr<watchable_t<cluster_directory_metadata_t>> view;
  int changes = 0;
  // Declared last, so it is built after the counter its callback increments and destroyed before
  // the view and the entry.
  watchable_subscription_t subscription;
};

TEST(ServeDirectoryTest, TheFirstEntryDescribesThisProcessWithTheAskedForPorts) {
  run_in_thread_pool(
      [] {
        test_node_t node;
        node.start();
        multi_table_manager_bcard_t card;
        card.server_id = node.server_id;
        struct case_t {
          bool server;
          bool http_admin_disabled;
        };
        // The two cases cover both peer types and both states of the HTTP admin listener.
        for (const case_t c : {case_t{true, false}, case_t{false, true}}) {
          SCOPED_TRACE(c.server);
          const cluster_directory_metadata_t entry = make_directory_entry(
              c.server, node.server_id, node.cluster.get_me(), serve_info_with(c.http_admin_disabled), *node.run, card);
          EXPECT_EQ(node.server_id, entry.server_id);
          EXPECT_EQ(node.cluster.get_me(), entry.peer_id);
          EXPECT_EQ(c.server ? cluster_directory_peer_type_t::SERVER_PEER : cluster_directory_peer_type_t::PROXY_PEER,
                    entry.peer_type);
          const server_process_metadata_t &process = entry.server_process;
          // Searching backwards from position 0 can match at the start alone, so this is a prefix
          // test; a mismatch gives npos.
          EXPECT_EQ(0u, process.version.rfind("quillmoor ", 0)) << process.version;
          EXPECT_EQ(getpid(), process.pid);
          EXPECT_LT(0u, process.time_started);
          EXPECT_FALSE(process.hostname.empty());
          // The cluster port is the one the running node has, whereas the driver and HTTP ports
          // below are still those from the settings.
          EXPECT_EQ(node.run->get_port(), process.cluster_port);
          EXPECT_EQ(28015, process.reql_port);
          // A disabled listener has no port in the entry, although the settings still carry 8080.
          EXPECT_EQ(c.http_admin_disabled ? std::nullopt : std::optional<uint16_t>(8080), process.http_admin_port);
          EXPECT_EQ(node.run->get_canonical_addresses(), process.canonical_addresses);
          EXPECT_EQ((std::vector<std::string>{"quillmoor", "serve", "--no-update-check"}), process.argv);
          EXPECT_EQ(0u, entry.actual_cache_size_bytes);
          EXPECT_EQ(card, entry.multi_table_manager_bcard);
          EXPECT_TRUE(entry.log_mailbox.is_nil());
          EXPECT_TRUE(entry.local_issue_bcard.is_nil());
          EXPECT_FALSE(entry.server_config_business_card.has_value());
        }
      },
      1);
}

TEST(ServeDirectoryTest, ListenerPortsTellTheWatchersOnlyWhenTheyDiffer) {
  run_in_thread_pool(
      [] {
        cluster_directory_metadata_t initial;
        // Same values as the first two setter calls below, so those calls change nothing and the
        // count stays 0.
        initial.server_process.reql_port = 28015;
        initial.server_process.http_admin_port = 8080;
        watched_entry_t watched(initial);
        set_directory_driver_port(&watched.entry, 28015);
        set_directory_http_port(&watched.entry, 8080);
        EXPECT_EQ(0, watched.changes);
        set_directory_driver_port(&watched.entry, 40001);
        set_directory_http_port(&watched.entry, 40002);
        // Two setters with new ports give two notifications, one for each call.
        EXPECT_EQ(2, watched.changes);
        const cluster_directory_metadata_t now = watched.view->get();
        EXPECT_EQ(40001, now.server_process.reql_port);
        EXPECT_EQ(std::optional<uint16_t>(40002), now.server_process.http_admin_port);
      },
      1);
}

TEST(ServeDirectoryTest, AFieldCopierCopiesAtOnceAndOnEveryChange) {
  run_in_thread_pool(
      [] {
        watched_entry_t watched{cluster_directory_metadata_t()};
        watchable_variable_t<uint64_t> cache_size(1024);
        std::unique_ptr<watchable_t<uint64_t>> source = cache_size.get_watchable();
        {
          // The member pointer picks the field to write. The source is declared outside this block
          // and so outlives the copier.
          directory_field_copier_t<uint64_t> copier(source.get(), &watched.entry,
                                                    &cluster_directory_metadata_t::actual_cache_size_bytes);
          EXPECT_EQ(1024u, watched.view->get().actual_cache_size_bytes);
          // The copy made on construction is itself a change to the entry, from the default value
          // to 1024, so the watchers have been told once.
          EXPECT_EQ(1, watched.changes);
          cache_size.set_value(4096);
          EXPECT_EQ(4096u, watched.view->get().actual_cache_size_bytes);
          EXPECT_EQ(2, watched.changes);
        }
        // Gone, it copies nothing more.
        cache_size.set_value(8192);
        // The entry keeps 4096 although the source now holds 8192, because the copier ended with
        // the block above.
        EXPECT_EQ(4096u, watched.view->get().actual_cache_size_bytes);
      },
      1);
}

}  // namespace serve_directory_test
}  // namespace
