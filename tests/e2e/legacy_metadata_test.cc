// Data directories of releases 2.1 and 2.2, and legacy authentication files, through the real executable: a directory that a server made is turned
// back into the old form (the version letter of its metadata file, and the cluster-wide authentication key in the
// place of the users), and the next start converts it: the documents, the secondary index and the system tables
// are as before, "admin" logs in with the old key (through SCRAM and through the old key handshake) and not with
// the empty password, and a restart converts nothing again.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e/driver.hpp"
#include "e2e/served_table.hpp"
#include "e2e/server_process.hpp"
#include "persist/file.hpp"
#include "persist/metadata_blocks.hpp"
#include "persist/metadata_superblock.hpp"
#include "persist/migrate/legacy_auth_file.hpp"
#include "persist/persist_test_env.hpp"
#include "support/legacy_metadata_writer.hpp"

namespace {
namespace legacy_metadata_test {

using e2e::driver_t;
using e2e::served_table_t;

const std::string NOTICE = "Migrating cluster metadata to v2.3";
const std::string OLD_KEY = "the old cluster key";
const std::string docs = R"js([15,[[14,["test"]],"docs"]])js";
const std::string quillmoor_db = R"js([14,["quillmoor"]])js";

std::string system_table(const std::string &name) { return "[15,[" + quillmoor_db + ",\"" + name + "\"]]"; }

// The stopped server's metadata file as the release of the version letter would have left it: the users record
// gives way to the old authentication key (or to nothing, for a cluster that never set one), and block 0 carries
// the letter.
void turn_into_old_release(const std::string &dir, char letter, bool with_key = true) {
  persist_test::with_metadata_file(dir, false, [&](serializer_test::disk_env_t *, metadata_file_t *file) {
    metadata_file_t::write_txn_t txn(file, persist_test::never());
    const std::string bytes = legacy_fixture::auth_record(OLD_KEY, 1000);
    write_message_t wm;
    wm.append(bytes.data(), bytes.size());
    txn.write_bin(store_key_t("auth_semilattice"), with_key ? &wm : nullptr, persist_test::never());
  });
  serializer_test::run_with_disk_in(dir, [&](serializer_test::disk_env_t *disk) {
    metadata_test::patch_metadata_block(disk, METADATA_SUPERBLOCK_ID, [&](char *payload) { payload[3] = letter; });
  });
}

size_t count_of(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// What every start must serve: the documents, the index and the table's configuration and status.
void expect_table_served(int port, const std::string &key, bool with_index) {
  driver_t admin(port, "admin", key);
  EXPECT_EQ(R"js({"t":1,"r":[{"ready":1}]})js", admin.run("[177,[" + docs + "]]"));
  EXPECT_EQ(R"js({"t":1,"r":[{"id":2,"n":20}]})js", admin.run("[16,[" + docs + ",2]]"));
  if (with_index) {
    EXPECT_EQ(R"js({"t":1,"r":[["by_n"]]})js", admin.run("[77,[" + docs + "]]"));
    EXPECT_NE(std::string::npos,
              admin.run("[78,[" + docs + R"js(,10],{"index":"by_n"}])js").find(R"js({"id":1,"n":10})js"));
  }
  e2e::expect_docs_configured(&admin, "tabled");
  const std::string users = admin.run(system_table("users"));
  EXPECT_NE(std::string::npos, users.find(R"js({"id":"admin","password":true})js")) << users;
}

TEST(LegacyMetadataTest, OldReleasesConvertAtTheFirstStart) {
  struct case_t {
    char letter;
    // Release 2.1 kept index functions in another form, which such a directory made here cannot hold.
    bool with_index;
  };
  for (const case_t c : {case_t{'j', true}, case_t{'i', false}}) {
    SCOPED_TRACE(c.letter);
    served_table_t table;
    {
      std::unique_ptr<e2e::server_process_t> server = table.start();
      ASSERT_TRUE(server);
      driver_t admin(table.driver_port(), served_table_t::key);
      const std::string inserted = admin.run("[56,[" + docs + R"js(,[2,[{"id":1,"n":10},{"id":2,"n":20}]]]])js");
      EXPECT_NE(std::string::npos, inserted.find(R"js("inserted":2)js")) << inserted;
      if (c.with_index) {
        EXPECT_NE(std::string::npos, admin.run("[75,[" + docs + R"js(,"n"]])js").find("created"));
        admin.run("[140,[" + docs + "]]");
        // Renamed, so that the index's own name is known to come from the converted file.
        EXPECT_NE(std::string::npos, admin.run("[156,[" + docs + R"js(,"n","by_n"]])js").find("renamed"));
      }
      e2e::stop_cleanly(std::move(server));
    }
    turn_into_old_release(table.dir(), c.letter);

    {
      auto server = std::make_unique<e2e::server_process_t>(table.serve_args());
      ASSERT_TRUE(server->wait_for_line(NOTICE).has_value()) << server->finish().err;
      ASSERT_TRUE(server->wait_for_line("Server ready, ").has_value()) << server->finish().err;
      expect_table_served(table.driver_port(), OLD_KEY, c.with_index);
      // The old key handshake, checked against admin's password.
      EXPECT_NE(std::string::npos, driver_t(table.driver_port(), OLD_KEY).run("[16,[" + docs + ",1]]").find("10"));
      // Neither the empty password nor the password of before the conversion.
      EXPECT_THROW(driver_t(table.driver_port(), "admin", ""), std::exception);
      EXPECT_THROW(driver_t(table.driver_port(), "admin", served_table_t::key), std::exception);
      server->send_signal(SIGINT);
      const test_support::child_result_t res = server->finish();
      EXPECT_EQ(0, res.exit_code) << res.err;
      // The refused logins (reported at most once an interval), and nothing else.
      const std::string err = e2e::without_secret_warning(res.err);
      EXPECT_GE(count_of(err, "(SCRAM-SHA-256): Wrong password\n"), 1u) << err;
      EXPECT_EQ(count_of(err, "\n"), count_of(err, "(SCRAM-SHA-256): Wrong password\n")) << err;
    }

    // The second start converts nothing and serves the same.
    auto server = std::make_unique<e2e::server_process_t>(table.serve_args());
    ASSERT_TRUE(server->wait_for_line("Server ready, ").has_value()) << server->finish().err;
    expect_table_served(table.driver_port(), OLD_KEY, c.with_index);
    server->send_signal(SIGINT);
    const test_support::child_result_t res = server->finish();
    EXPECT_EQ(0, res.exit_code) << res.err;
    EXPECT_EQ(std::string::npos, res.out.find(NOTICE)) << res.out;
  }
}

// A 2.1 directory that kept no key: admin gets the empty password, which the start warns about and which only a
// loopback client may use.
TEST(LegacyMetadataTest, NoKeyGivesAdminTheEmptyPasswordWithTheWarning) {
  served_table_t table;
  turn_into_old_release(table.dir(), 'i', false);
  auto server = std::make_unique<e2e::server_process_t>(table.serve_args());
  ASSERT_TRUE(server->wait_for_line(NOTICE).has_value()) << server->finish().err;
  ASSERT_TRUE(server->wait_for_line("Server ready, ").has_value()) << server->finish().err;
  driver_t admin(table.driver_port(), "admin", "");
  EXPECT_EQ(R"js({"t":1,"r":[{"ready":1}]})js", admin.run("[177,[" + docs + "]]"));
  EXPECT_THROW(driver_t(table.driver_port(), "admin", served_table_t::key), std::exception);
  server->send_signal(SIGINT);
  const test_support::child_result_t res = server->finish();
  EXPECT_EQ(0, res.exit_code) << res.err;
  EXPECT_EQ(1u, count_of(res.err, "warn: The admin user has an empty password, so anyone can connect as admin."))
      << res.err;
}

// A legacy "auth_metadata" file of release 1.16 beside a current metadata file: both notices, the file is gone,
// "admin" (the only user left) logs in with its key, by SCRAM and by the old key handshake, and not with the empty
// password; the next start does nothing of it.
TEST(LegacyMetadataTest, LegacyAuthFileBecomesTheAdminPassword) {
  served_table_t table;
  serializer_test::run_with_disk_in(table.dir(), [&](serializer_test::disk_env_t *disk) {
    legacy_fixture::write_legacy_auth_file(disk, "QMmg", legacy_fixture::auth_record(OLD_KEY, 1000));
  });
  const std::string legacy_file = table.dir() + "/auth_metadata";
  ASSERT_EQ(0, access(legacy_file.c_str(), F_OK));
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    auto server = std::make_unique<e2e::server_process_t>(table.serve_args());
    if (start == 0) {
      ASSERT_TRUE(server->wait_for_line("Migrating auth metadata to v2.1").has_value()) << server->finish().err;
      ASSERT_TRUE(server->wait_for_line("Migrating auth metadata to v2.3").has_value()) << server->finish().err;
    }
    ASSERT_TRUE(server->wait_for_line("Server ready, ").has_value()) << server->finish().err;
    EXPECT_NE(0, access(legacy_file.c_str(), F_OK));
    driver_t admin(table.driver_port(), "admin", OLD_KEY);
    EXPECT_EQ(R"js({"t":1,"r":[{"ready":1}]})js", admin.run("[177,[" + docs + "]]"));
    const std::string users = admin.run(system_table("users"));
    EXPECT_EQ(R"js({"t":2,"r":[{"id":"admin","password":true}],"n":[]})js", users);
    EXPECT_NE(std::string::npos, driver_t(table.driver_port(), OLD_KEY).run("[177,[" + docs + "]]").find("ready"));
    EXPECT_THROW(driver_t(table.driver_port(), "admin", ""), std::exception);
    server->send_signal(SIGINT);
    const test_support::child_result_t res = server->finish();
    EXPECT_EQ(0, res.exit_code) << res.err;
    EXPECT_EQ(start == 0 ? 1u : 0u, count_of(res.out, "Migrating auth metadata to v2.3")) << res.out;
  }
}

}  // namespace legacy_metadata_test
}  // namespace
