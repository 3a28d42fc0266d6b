// Data directories of releases 1.14 to 2.0, written byte by byte by the fixture writer (the metadata file's old
// superblock with its cluster and branch blobs, each table's data file with version-range metainfo, and for some a
// legacy "auth_metadata" file), through the real executable: the first start converts them with both notices, the
// documents, the secondary index and the system tables are served with the old server's name, and a restart
// converts nothing; a directory whose server was deleted from the cluster is refused with exit status 1.

#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "contract/cpu_sharding.hpp"
#include "e2e/driver.hpp"
#include "e2e/served_table.hpp"
#include "e2e/server_process.hpp"
#include "persist/migrate/legacy_auth_file.hpp"
#include "persist/migrate/legacy_metadata_file.hpp"
#include "persist/migrate/legacy_table_file.hpp"
#include "support/legacy_metadata_writer.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace legacy_directory_test {

using namespace legacy_fixture;  // NOLINT(build/namespaces)
using e2e::driver_t;

const std::string SELF = id16(0x5e);
const std::string DC = id16(0xdc);
const std::string DB = id16(0xdb);
const std::string TABLE = id16(0xa1);
const std::string WHOLE = region(0, HASH_END, "", right_bound(true));
const std::string KEY = "the old key";
const std::string docs = R"js([15,[[14,["test"]],"docs"]])js";

uuid_u uuid_of(const std::string &bytes) {
  uuid_u u;
  memcpy(u.data(), bytes.data(), uuid_u::static_size);
  return u;
}

std::string system_table(const std::string &name) { return "[15,[[14,[\"quillmoor\"]],\"" + name + "\"]]"; }

// The cluster record of releases 1.16 and 2.0: this server, the database and the table on one shard of this server.
std::string cluster_v1_16(bool self_deleted) {
  const std::string table =
      namespace_entry(TABLE, "docs", DB, "id", replication_info({shard({SELF}, SELF)}, 0, {}, 2, {}));
  return cluster_record({table}, {self_deleted ? deleted(SELF) : server_entry(SELF, "old_server", {"east"}, "")},
                        {database_entry(DB, "test")});
}

// The same in the vector-clocked record of releases 1.14 and 1.15: the table's ten settings in order, this machine
// in a live datacenter, one ack overall.
std::string cluster_v1_14() {
  const std::string roles = seq({SELF + seq({WHOLE + std::string(1, '\0')})});
  const std::string acks = seq({std::string(16, '\0') + test_support::le32(1) + std::string(1, '\1')});
  const std::string table = TABLE + "\x01" + vclock1(roles) + vclock1(id16(0x01)) + vclock1(varint(0)) + vclock1(acks) +
                            vclock1(varint(0)) + vclock1(str("docs")) + vclock1(varint(0)) + vclock1(varint(0)) +
                            vclock1(str("id")) + vclock1(DB);
  return seq({table}) + seq({SELF + "\x01" + vclock1(DC) + vclock1(str("old_server"))}) +
         seq({DC + "\x01" + vclock1(str("east"))}) + seq({DB + "\x01" + vclock1(str("test"))});
}

// The branch the table's stores are on, born from nothing.
std::string branch_history() {
  return seq({branch_entry(0x22, WHOLE, 0, varint(1) + WHOLE + version_range(0, 0, 0, 0))});
}

void make_old_dir(const std::string &dir, const std::string &magic, const std::string &cluster, bool auth_file) {
  ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
  serializer_test::run_with_disk_in(dir, [&](serializer_test::disk_env_t *disk) {
    write_legacy_metadata_file(disk, magic, SELF, cluster, branch_history());
    legacy_table_file_t table;
    table.table_id = uuid_of(TABLE);
    table.everywhere = version_range(0x22, 30, 0x22, 30);
    for (int i = 0; i < 20; ++i) table.rows.emplace_back("row" + std::to_string(i), i);
    table.indexes = {{"by_v", field_index("v")}};
    write_legacy_table_file(disk, table);
    // The key under a vector clock in releases 1.14 and 1.15, stamped in the later ones.
    const bool vclocked = magic == "QMme" || magic == "QMmf";
    if (auth_file) {
      write_legacy_auth_file(disk, magic, vclocked ? vclock1(str(KEY)) : auth_record(KEY, 1000));
    }
  });
}

size_t count_of(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

void expect_served(int port, const std::string &password) {
  driver_t admin(port, "admin", password);
  EXPECT_EQ(R"js({"t":1,"r":[{"ready":1}]})js", admin.run("[177,[" + docs + "]]"));
  EXPECT_EQ(20u, admin.read_all(docs).size());
  EXPECT_EQ(R"js({"t":1,"r":[{"id":"row7","v":7}]})js", admin.run("[16,[" + docs + ",\"row7\"]]"));
  EXPECT_EQ(R"js({"t":1,"r":[["by_v"]]})js", admin.run("[77,[" + docs + "]]"));
  const std::string index_status = admin.run("[140,[" + docs + "]]");
  EXPECT_NE(std::string::npos, index_status.find(R"js("ready":true)js")) << index_status;
  EXPECT_NE(std::string::npos,
            admin.run("[78,[" + docs + R"js(,12],{"index":"by_v"}])js").find(R"js({"id":"row12","v":12})js"));
  e2e::expect_docs_configured(&admin, "old_server");
  const std::string server = admin.run(system_table("server_config"));
  EXPECT_NE(std::string::npos, server.find(R"js("name":"old_server")js")) << server;
  EXPECT_NE(std::string::npos, server.find(R"js("east")js")) << server;
  const std::string users = admin.run(system_table("users"));
  EXPECT_NE(std::string::npos, users.find(R"js({"id":"admin","password":)js")) << users;
}

TEST(LegacyDirectoryTest, ReleasesOfTheTableModelConvertAndServe) {
  struct case_t {
    const char *magic;
    bool v1_14_record;
    bool auth_file;
  };
  for (const case_t &c : {case_t{"QMme", true, false}, case_t{"QMmf", true, true}, case_t{"QMmg", false, true},
                          case_t{"QMmh", false, false}}) {
    SCOPED_TRACE(c.magic);
    test_support::temp_dir_t tmp;
    const std::string dir = tmp.path() + "/data";
    make_old_dir(dir, c.magic, c.v1_14_record ? cluster_v1_14() : cluster_v1_16(false), c.auth_file);
    const int offset = e2e::free_port_offset();
    const std::string password = c.auth_file ? KEY : "";
    for (int start = 0; start < 2; ++start) {
      SCOPED_TRACE(start);
      auto server = std::make_unique<e2e::server_process_t>(e2e::serve_args(dir, offset));
      if (start == 0) {
        ASSERT_TRUE(server->wait_for_line("Migrating cluster metadata to v2.1").has_value()) << server->finish().err;
        ASSERT_TRUE(server->wait_for_line("Migrating cluster metadata to v2.3").has_value()) << server->finish().err;
      }
      ASSERT_TRUE(server->wait_for_line("Server ready, \"old_server\" ").has_value()) << server->finish().err;
      expect_served(28015 + offset, password);
      if (c.auth_file) {
        EXPECT_THROW(driver_t(28015 + offset, "admin", ""), std::exception);
      }
      server->send_signal(SIGINT);
      const test_support::child_result_t res = server->finish();
      EXPECT_EQ(0, res.exit_code) << res.err;
      EXPECT_EQ(start == 0 ? 1u : 0u, count_of(res.out, "Migrating cluster metadata to v2.1")) << res.out;
    }
  }
}

TEST(LegacyDirectoryTest, AServerDeletedFromTheClusterIsRefused) {
  test_support::temp_dir_t tmp;
  const std::string dir = tmp.path() + "/data";
  make_old_dir(dir, "QMmg", cluster_v1_16(true), false);
  auto server = std::make_unique<e2e::server_process_t>(e2e::serve_args(dir, e2e::free_port_offset()));
  const test_support::child_result_t res = server->finish();
  EXPECT_EQ(1, res.exit_code) << res.err;
  EXPECT_NE(std::string::npos,
            res.err.find("Migration of cluster metadata failed because this server was already deleted from the "
                         "cluster."))
      << res.err;
  // The file keeps its old magic: the next start refuses it the same way.
  auto again = std::make_unique<e2e::server_process_t>(e2e::serve_args(dir, e2e::free_port_offset()));
  EXPECT_EQ(1, again->finish().exit_code);
}

}  // namespace legacy_directory_test
}  // namespace
