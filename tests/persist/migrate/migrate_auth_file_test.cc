// The legacy authentication file at serve start: its key becomes the password of "admin", who replaces every user,
// and the file goes; the refusals of foreign magics and of a blob cut short leave the file and the users as they
// were; a file that cannot be removed stops the start after the key was committed.

#include "persist/migrate/migrate_auth_file.hpp"

#include <errno.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "auth/metadata.hpp"
#include "auth/password_check.hpp"
#include "persist/migrate/legacy_auth_file.hpp"
#include "persist/persist_test_env.hpp"
#include "support/captured_log.hpp"
#include "support/expect_stop.hpp"
#include "support/legacy_metadata_writer.hpp"
#include "support/power_cut.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace migrate_auth_file_test {

using persist_test::never;

const std::string KEY = "legacy key";

bool legacy_file_exists(const std::string &dir) { return access((dir + "/auth_metadata").c_str(), F_OK) == 0; }

// A current metadata file holding the users admin and bob, and a legacy file beside it.
void make_directory(const std::string &dir, const std::string &magic, const std::string &record) {
  persist_test::with_metadata_file(dir, true, [&](serializer_test::disk_env_t *disk, metadata_file_t *file) {
    metadata_file_t::write_txn_t txn(file, never());
    auth_semilattice_metadata_t users;
    for (const char *name : {"admin", "bob"}) {
      users.users.emplace(auth::username_t(name), versioned_t<std::optional<auth::user_t>>(
                                                      auth::user_t(auth::password_t("before", 1))));
    }
    txn.write(metadata_key_auth_semilattice(), users, never());
    legacy_fixture::write_legacy_auth_file(disk, magic, record);
  });
}

// Runs the step as the serve start does, and returns what it logged.
std::vector<std::pair<log_level_t, std::string>> migrate(const std::string &dir) {
  std::vector<std::pair<log_level_t, std::string>> lines;
  persist_test::with_metadata_file(dir, false, [&](serializer_test::disk_env_t *disk, metadata_file_t *file) {
    test_support::captured_log_t log;
    migrate_legacy_auth_file(disk->io(), base_path_t(dir), file, never());
    lines = log.lines;
  });
  return lines;
}

// Only admin, whose password is the key.
void expect_only_admin_with(const std::string &dir, const std::string &key) {
  const auth_semilattice_metadata_t users = persist_test::stored_users(dir);
  ASSERT_EQ(1u, users.users.size());
  const auto &admin = users.users.at(auth::username_t("admin"));
  EXPECT_EQ(50, admin.get_timestamp());
  EXPECT_TRUE(auth::password_admits(admin.get_ref()->get_password(), key, false, nullptr));
  EXPECT_FALSE(auth::password_admits(admin.get_ref()->get_password(), "", true, nullptr));
}

TEST(LegacyAuthFileTest, KeyBecomesAdminAndTheFileGoes) {
  for (const char *magic : {"QMmg", "QMmh"}) {
    SCOPED_TRACE(magic);
    test_support::temp_dir_t dir;
    make_directory(dir.path(), magic, legacy_fixture::auth_record(KEY, 50));
    const auto lines = migrate(dir.path());
    std::vector<std::string> notices;
    for (const auto &[level, text] : lines) {
      if (level == log_level_notice) notices.push_back(text);
    }
    EXPECT_EQ((std::vector<std::string>{"Migrating auth metadata to v2.1", "Migrating auth metadata to v2.3"}),
              notices);
    EXPECT_FALSE(legacy_file_exists(dir.path()));
    // Every user is replaced, also in a current directory.
    expect_only_admin_with(dir.path(), KEY);

    // Without the file nothing happens and nothing is logged.
    EXPECT_TRUE(migrate(dir.path()).empty());
    expect_only_admin_with(dir.path(), KEY);
  }
}

// Releases 1.14 and 1.15 kept a vector clock of the key: the value with the largest counter total wins, and its
// timestamp is the smallest one plus one plus that total.
TEST(LegacyAuthFileTest, VectorClockedKeysOfReleases114And115) {
  using legacy_fixture::str;
  using legacy_fixture::vclock;
  using legacy_fixture::vclock_stamp;
  for (const char *magic : {"QMme", "QMmf"}) {
    SCOPED_TRACE(magic);
    test_support::temp_dir_t dir;
    make_directory(dir.path(), magic,
                   vclock({{vclock_stamp({{0x01, 2}}), str("lost")},
                           {vclock_stamp({{0x02, 1}, {0x03, 4}}), str(KEY)},
                           {vclock_stamp({{0x04, 5}}), str("tie, but later")}}));
    migrate(dir.path());
    EXPECT_FALSE(legacy_file_exists(dir.path()));
    const auth_semilattice_metadata_t users = persist_test::stored_users(dir.path());
    ASSERT_EQ(1u, users.users.size());
    const auto &admin = users.users.at(auth::username_t("admin"));
    EXPECT_EQ(INT64_MIN + 1 + 5, admin.get_timestamp());
    EXPECT_TRUE(auth::password_admits(admin.get_ref()->get_password(), KEY, false, nullptr));
  }
}

TEST(LegacyAuthFileTest, RefusedFilesStayAndChangeNothing) {
  struct case_t {
    const char *what;
    std::string magic;
    std::string record;
    bool user_error;
    std::string message;
  };
  const std::vector<case_t> cases = {
      {"release 1.13", "QMmd", legacy_fixture::auth_record(KEY, 50), true,
       "Migration of auth metadata could not be performed, it is only supported for metadata from v1.14.x and "
       "later."},
      {"a foreign magic", "QMmk", legacy_fixture::auth_record(KEY, 50), true,
       "Migration of auth metadata could not be performed"},
      {"a 1.14 clock without values", "QMme", legacy_fixture::varint(0), false,
       "Guarantee failed: [!vclock.values.empty()] "},
      {"a blob cut short", "QMmg", legacy_fixture::auth_record(KEY, 50).substr(0, 15), false,
       "Guarantee failed: [res == archive_result_t::SUCCESS] Deserialization of T (template code) failed with error "
       "archive_result_t::SOCK_EOF."},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.what);
    test_support::temp_dir_t dir;
    make_directory(dir.path(), c.magic, c.record);
    const auto body = [&] { migrate(dir.path()); };
    if (c.user_error) {
      EXPECT_TRUE(test_support::exits_with(body, 1, {"Version: ", c.message}));
    } else {
      EXPECT_TRUE(test_support::stops_with(body, c.message));
    }
    EXPECT_TRUE(legacy_file_exists(dir.path()));
    EXPECT_EQ(2u, persist_test::stored_users(dir.path()).users.size());
  }
}

TEST(LegacyAuthFileTest, AFileThatCannotBeRemovedStopsAfterTheKeyIsCommitted) {
  test_support::temp_dir_t dir;
  make_directory(dir.path(), "QMmh", legacy_fixture::auth_record(KEY, 50));
  EXPECT_TRUE(test_support::exits_with(
      [&] {
        test_support::power_cut_plan_t plan;
        plan.fail_with = test_support::fail_nth(test_support::file_call_t::unlink, 0, EACCES);
        test_support::install_power_cut_layer(dir.path(), plan);
        migrate(dir.path());
      },
      1,
      {"Version: ", "Failed to remove legacy 'auth_metadata' configuration file at " + dir.path() +
                        "/auth_metadata.  If this file remains, it could overwrite future changes to user and "
                        "password configurations.  Please remove it and try again."}));
  EXPECT_TRUE(legacy_file_exists(dir.path()));
  expect_only_admin_with(dir.path(), KEY);
  // The next start finds the file again and migrates it again.
  EXPECT_FALSE(migrate(dir.path()).empty());
  EXPECT_FALSE(legacy_file_exists(dir.path()));
  expect_only_admin_with(dir.path(), KEY);
}

}  // namespace migrate_auth_file_test
}  // namespace
