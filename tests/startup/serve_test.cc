// The pieces of the serving sequence that work without a whole server: the bind-address text, the --join
// resolution, the stand-in cluster listener, and the create body on a data directory.

#include "startup/serve.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "base/logger.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/watchable_variable.hpp"
#include "io/network/network_errors.hpp"
#include "io/network/tcp_conn.hpp"
#include "perfmon/core.hpp"
#include "persist/file.hpp"
#include "runtime/thread_pool.hpp"
#include "startup/serve_listeners.hpp"
#include "startup/startup_bodies.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace serve_test {

// Runs the body as a coroutine of a fresh pool in a child process, so that what it logs can be read.
test_support::child_result_t run_in_pool_in_child(const std::function<void()> &body) {
  return test_support::run_in_child([&] {
    // The process id is the child's own, since this runs after the fork, so children alive at the
    // same time use different log files.
    const std::string log_file = testing::TempDir() + "serve_test_log_" + std::to_string(getpid());
    // Installed before the pool starts, so that messages from the body already have a writer.
    install_fallback_log_writer(log_file);
    run_in_thread_pool(body, 2);
    std::remove(log_file.c_str());
    // The child's own test failures end it with status 1, so that the parent sees them.
    if (testing::Test::HasFailure())
      _exit(1);
  });
}

size_t count_of(const std::string &text, const std::string &part) {
  size_t n = 0;
  // The search resumes one character after each match, so overlapping matches count too: "aa"
  // occurs twice in "aaa".
  for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

TEST(ServeTest, FormatBindAddresses) {
  const std::set<ip_address_t> machine = {ip_address_t("192.0.2.10"), ip_address_t("::1"), ip_address_t("127.0.0.1")};
  EXPECT_EQ(format_bind_addresses({ip_address_t("127.0.0.1")}, machine), "127.0.0.1");
  // The order in the text is that of the address set, not that of the arguments: IPv4 comes before
  // IPv6.
  EXPECT_EQ(format_bind_addresses({ip_address_t("::1"), ip_address_t("127.0.0.1")}, machine), "127.0.0.1, ::1");

  // All addresses: every one of the machine's, never an empty text.
  EXPECT_EQ(format_bind_addresses({}, machine), "127.0.0.1, 192.0.2.10, ::1");
}

TEST(ServeTest, ResolveJoinTargetsSkipsRepeatedEntriesWithOneWarning) {
  const test_support::child_result_t r = run_in_pool_in_child([] {
    const std::vector<host_and_port_t> joins = {
        host_and_port_t("localhost", port_t(29015)), host_and_port_t("127.0.0.1", port_t(29015)),
        host_and_port_t("localhost", port_t(29015)), host_and_port_t("localhost", port_t(29016)),
        host_and_port_t("LOCALHOST", port_t(29015))};
    const std::vector<peer_address_t> peers = resolve_join_targets(joins);
    std::vector<host_and_port_t> hosts;
    for (const peer_address_t &peer : peers) {
      // Each peer must keep its single host as written and have at least one resolved address.
      // Statuses 3 and 4 tell a malformed peer from a wrong list.
      if (peer.hosts().size() != 1 || peer.ips().empty())
        _exit(3);
      hosts.push_back(peer.primary_host());
    }
    const std::vector<host_and_port_t> expected = {joins[0], joins[1], joins[3], joins[4]};
    if (hosts != expected)
      _exit(4);
  });
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(count_of(r.err, "warn: Duplicate peer in --join parameters, ignoring: 'localhost:29015'\n"), 1u) << r.err;
  // The count above pins the exact line; this one rules out a duplicate warning about any other
  // entry.
  EXPECT_EQ(count_of(r.err, "Duplicate peer"), 1u) << r.err;
}

TEST(ServeTest, ResolveJoinTargetsThrowsForAnUnknownHost) {
  run_in_thread_pool(
      [] {
        // The .invalid top-level domain is reserved and never resolves, so the lookup fails on any
        // network.
        EXPECT_THROW(resolve_join_targets({host_and_port_t("no-such-host.invalid", port_t(29015))}), host_lookup_exc_t);
      },
      1);
}

TEST(ServeTest, TheClusterRunNamesItsPortWhenTaken) {
  run_in_thread_pool(
      [] {
        const std::set<ip_address_t> loopback = {ip_address_t("127.0.0.1")};
        // Port 0 lets the system choose a free port, so the test does not depend on a fixed one.
        service_ports_t ports(loopback, loopback, loopback, loopback, peer_address_t(), 0, 0, true, 0, 0, 0);
        watchable_variable_t<int64_t> heartbeat_timeout(10000);
        std::unique_ptr<watchable_t<int64_t>> timeout_view = heartbeat_timeout.get_watchable();
        connectivity_cluster_t first_cluster;
        std::unique_ptr<connectivity_cluster_t::run_t> first = start_cluster_run(
            &first_cluster, server_id_t::generate_server_id(), ports, 0, timeout_view.get(), [] { return false; });
        ASSERT_NE(first->get_port(), 0);

        // The first run stays alive to the end of the body, so its port is certainly taken when
        // the second cluster asks for it.
        ports.port = first->get_port();
        connectivity_cluster_t second_cluster;
        try {
          start_cluster_run(&second_cluster, server_id_t::generate_server_id(), ports, 0, timeout_view.get(),
                            [] { return false; });
          ADD_FAILURE() << "a taken port was bound";
        } catch (const address_in_use_exc_t &e) {
          EXPECT_EQ(std::string(e.what()), "Could not bind to cluster port: The address at localhost:" +
                                               std::to_string(first->get_port()) + " is reserved or already in use");
        }
      },
      1);
}

TEST(ServeTest, CreateWritesAReadableMetadataFileAndFailsOnAFileInUse) {
  test_support::temp_dir_t dir;
  const base_path_t directory(dir.path() + "/data");
  const test_support::child_result_t r = run_in_pool_in_child([&] {
    std::filesystem::create_directories(directory.path() + "/tmp");
    bool result = false;
    run_create(directory, name_string_t::guarantee_valid("alpha"), {name_string_t::guarantee_valid("default")}, "",
               uint64_t{256} << 20, BUFFERED_IO_MODE, 4, &result);
    // A failed ASSERT returns from this lambda only; the helper then turns the recorded failure
    // into exit status 1.
    ASSERT_TRUE(result);

    disk_io_service_t io(BUFFERED_IO_MODE, 4);
    perfmon_collection_t perfmon;
    // Never pulsed, so the operations that take it as interruptor run to their end.
    cond_t never;
    metadata_file_t file(&io, directory, &perfmon, &never);
    {
      // The read transaction ends with this block, while the file itself stays open for the second
      // create.
      metadata_file_t::read_txn_t txn(&file, &never);
      const server_config_versioned_t config = txn.read(metadata_key_server_config(), &never);
      EXPECT_EQ(config.version, 1u);
      EXPECT_EQ(config.config.name.str(), "alpha");
      // 256 shifted left by 20 is 268435456 bytes, or 256 MiB, the same value that was passed to
      // run_create.
      EXPECT_EQ(config.config.cache_size_bytes, std::optional<uint64_t>(uint64_t{256} << 20));
      EXPECT_FALSE(txn.read(metadata_key_server_id(), &never).is_proxy());
      EXPECT_TRUE(txn.read(metadata_key_cluster_semilattice(), &never).databases.databases.empty());
      EXPECT_EQ(txn.read(metadata_key_auth_semilattice(), &never).users.size(), 1u);
      EXPECT_EQ(txn.read(metadata_key_heartbeat_semilattice(), &never).heartbeat_timeout_ms.get_ref(), 10000u);
    }

    // The file is held open above: creating it again finds it in use.
    run_create(directory, name_string_t::guarantee_valid("beta"), {}, "", std::nullopt, BUFFERED_IO_MODE, 4, &result);
    // The flag was true after the first create, so false here shows that the second call wrote its
    // own result.
    EXPECT_FALSE(result);
  });
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // The in-use message is expected on standard output, not among the logged lines on standard
  // error.
  const size_t second = r.out.find("Directory '" + directory.path() + "' is in use by another quillmoor process.\n");
  EXPECT_NE(second, std::string::npos) << r.out;
}

}  // namespace serve_test
}  // namespace
