// The network logger over a directory that the test fills: one connect line per process that appears (none for this
// process itself), disconnect lines under the name last seen, and the local connections map of the server ids in
// the directory.

#include "directory/network_logger.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "runtime/thread_pool.hpp"
#include "support/captured_log.hpp"

using test_support::captured_log_t;

namespace {
namespace network_logger_test {

// The entry keeps the peer type a new entry starts with, which the logger reports as a server. The
// name set here is the one that the connect and disconnect lines quote.
cluster_directory_metadata_t server_entry(const server_id_t &id, const peer_id_t &peer, const char *name) {
  cluster_directory_metadata_t entry;
  entry.server_id = id;
  entry.peer_id = peer;
  entry.server_config.config.name = name_string_t::guarantee_valid(name);
  return entry;
}

// No name is set, as the lines expected for a proxy carry just its printed id after "Connected to
// proxy ".
cluster_directory_metadata_t proxy_entry(const server_id_t &id, const peer_id_t &peer) {
  cluster_directory_metadata_t entry;
  entry.server_id = id;
  entry.peer_id = peer;
  entry.peer_type = cluster_directory_peer_type_t::PROXY_PEER;
  return entry;
}

// The texts come back in the order they were logged, so a caller can compare the sequence. A line
// at another level fails the test but is still returned.
std::vector<std::string> notices(const captured_log_t &log) {
  std::vector<std::string> lines;
  for (const auto &line : log.lines) {
    EXPECT_EQ(log_level_notice, line.first);
    lines.push_back(line.second);
  }
  return lines;
}

// The map's values carry nothing, so the keys are the whole answer; a set makes the comparison
// independent of their order.
std::set<server_id_t> connected_ids(network_logger_t *logger) {
  std::set<server_id_t> ids;
  for (const auto &entry : logger->get_local_connections_map()->get_all()) ids.insert(entry.first);
  return ids;
}

// Tests declare the logger after the fixture, so that it is destroyed before the directory it was
// given a pointer to.
struct fixture_t {
  peer_id_t us = peer_id_t(generate_uuid());
  server_id_t our_id = server_id_t::generate_server_id();
  watchable_map_var_t<peer_id_t, cluster_directory_metadata_t> directory;
};

TEST(NetworkLoggerTest, ProcessesAlreadyInTheDirectoryAreLoggedAtOnceButNotThisOne) {
  run_in_thread_pool(
      [] {
        fixture_t f;
        const peer_id_t peer_b(generate_uuid()), peer_p(generate_uuid());
        const server_id_t id_b = server_id_t::generate_server_id(), id_p = server_id_t::generate_proxy_id();
        f.directory.set_key(f.us, server_entry(f.our_id, f.us, "self"));
        f.directory.set_key(peer_b, server_entry(id_b, peer_b, "b"));
        f.directory.set_key(peer_p, proxy_entry(id_p, peer_p));
        // The capture has to begin before the logger is built, because the constructor already
        // logs the processes it finds.
        captured_log_t log;
        network_logger_t logger(f.us, &f.directory);
        std::vector<std::string> lines = notices(log);
        std::set<std::string> got(lines.begin(), lines.end());
        // Counted on the vector, since the set would hide a line logged twice. The texts are
        // compared as a set because the peer ids are random and the order of the two lines is not
        // fixed.
        EXPECT_EQ(2u, lines.size());
        EXPECT_EQ(
            (std::set<std::string>{"Connected to server \"b\" " + id_b.print(), "Connected to proxy " + id_p.print()}),
            got);
        // Searching backwards from position 0 can match at the very start or not at all, so this
        // is a prefix test.
        EXPECT_EQ(0u, id_p.print().rfind("proxy-", 0));
        // This process gets no connect line, yet its server id is in the map like the others.
        EXPECT_EQ((std::set<server_id_t>{f.our_id, id_b, id_p}), connected_ids(&logger));
      },
      1);
}

TEST(NetworkLoggerTest, JoinsUpdatesRenamesAndLeaves) {
  run_in_thread_pool(
      [] {
        fixture_t f;
        f.directory.set_key(f.us, server_entry(f.our_id, f.us, "self"));
        captured_log_t log;
        network_logger_t logger(f.us, &f.directory);
        EXPECT_TRUE(log.lines.empty());
        EXPECT_EQ((std::set<server_id_t>{f.our_id}), connected_ids(&logger));

        // Counts changes to the map rather than log lines. Without an initial call, our own id,
        // which is already there, does not count, so the counter starts at 0.
        size_t map_changes = 0;
        watchable_map_t<server_id_t, empty_value_t>::all_keys_subscription_t counter(
            logger.get_local_connections_map(), [&](const server_id_t &, const empty_value_t *) { ++map_changes; },
            initial_call_t::NO);

        const peer_id_t peer_b(generate_uuid()), peer_p(generate_uuid());
        const server_id_t id_b = server_id_t::generate_server_id(), id_p = server_id_t::generate_proxy_id();
        f.directory.set_key(peer_b, server_entry(id_b, peer_b, "b"));
        cluster_directory_metadata_t changed = server_entry(id_b, peer_b, "b");
        changed.actual_cache_size_bytes = 1024;
        f.directory.set_key(peer_b, changed);
        f.directory.set_key(peer_b, server_entry(id_b, peer_b, "renamed"));
        // Three writes for peer_b made one change: the first added id_b, while the new cache size
        // and the new name left the map's key and empty value as they were. Checked before the
        // proxy joins, which would change the map again.
        EXPECT_EQ(1u, map_changes);
        f.directory.set_key(peer_p, proxy_entry(id_p, peer_p));
        f.directory.set_key(peer_p, proxy_entry(id_p, peer_p));
        EXPECT_EQ((std::set<server_id_t>{f.our_id, id_b, id_p}), connected_ids(&logger));

        f.directory.delete_key(peer_b);
        f.directory.delete_key(peer_p);
        // An entry that was never seen goes without a line.
        f.directory.delete_key(peer_id_t(generate_uuid()));
        // The order matters here. Neither the rename nor the second, identical proxy entry gave a
        // line of its own; the rename shows up in the disconnect line, which says "renamed" where
        // the connect line said "b".
        EXPECT_EQ(
            (std::vector<std::string>{"Connected to server \"b\" " + id_b.print(), "Connected to proxy " + id_p.print(),
                                      "Disconnected from server \"renamed\" " + id_b.print(),
                                      "Disconnected from proxy " + id_p.print()}),
            notices(log));
        EXPECT_EQ((std::set<server_id_t>{f.our_id}), connected_ids(&logger));
      },
      1);
}

// Two peers carry the same server id for a while, as when a server restarts before its old
// connection is dropped. The id has to stay in the map until the last peer with it goes; removing
// it with the first would report a connected server as gone.
TEST(NetworkLoggerTest, AServerBackUnderANewPeerStaysConnectedWhenItsOldPeerGoes) {
  run_in_thread_pool(
      [] {
        fixture_t f;
        f.directory.set_key(f.us, server_entry(f.our_id, f.us, "self"));
        network_logger_t logger(f.us, &f.directory);
        const peer_id_t old_peer(generate_uuid()), new_peer(generate_uuid());
        const server_id_t id_b = server_id_t::generate_server_id();
        f.directory.set_key(old_peer, server_entry(id_b, old_peer, "b"));
        f.directory.set_key(new_peer, server_entry(id_b, new_peer, "b"));
        f.directory.delete_key(old_peer);
        EXPECT_EQ((std::set<server_id_t>{f.our_id, id_b}), connected_ids(&logger));
        f.directory.delete_key(new_peer);
        EXPECT_EQ((std::set<server_id_t>{f.our_id}), connected_ids(&logger));
      },
      1);
}

}  // namespace network_logger_test
}  // namespace
