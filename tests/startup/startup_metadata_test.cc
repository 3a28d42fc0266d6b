// The records that start-up writes into a new metadata file and the changes it makes to stored ones.

#include "startup/startup_metadata.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "auth/username.hpp"
#include "base/time.hpp"
#include "core/crypto/pbkdf2.hpp"

namespace {
namespace startup_metadata_test {

// No int64_t is lower, so a record stamped with this can never be newer than another. The tests
// expect it on the admin record with an empty password and on the heartbeat timeout.
constexpr int64_t smallest_time = std::numeric_limits<int64_t>::min();
constexpr uint64_t mib = 1024 * 1024;

// Built on the first call and then shared, so the returned reference stays valid for the whole
// test run.
const auth::username_t &admin() {
  static const auth::username_t name("admin");
  return name;
}

TEST(StartupMetadataTest, AdminRecordOfInitialPassword) {
  struct case_t {
    std::string password;
    int32_t iterations;
  };
  // The empty password has the count of every other, so that a login's answer does not tell it is empty.
  for (const case_t &c : {case_t{"", 4096}, case_t{"secret", 4096}}) {
    SCOPED_TRACE("password '" + c.password + "'");
    // The clock is read on both sides of the call because a second may pass during it; the
    // record's time must lie between the two readings.
    const int64_t before = get_secs();
    const versioned_t<std::optional<auth::user_t>> record = make_initial_admin_record(c.password);
    const int64_t after = get_secs();

    // Asserted because the next line dereferences the optional.
    ASSERT_TRUE(record.get_ref().has_value());
    const auth::user_t &user = *record.get_ref();
    const auth::password_t &password = user.get_password();
    EXPECT_EQ(password.get_iteration_count(), c.iterations);
    EXPECT_EQ(password.is_empty(), c.password.empty());
    // The expected hash is computed from the salt the record itself carries, so the check holds
    // whatever salt was chosen.
    EXPECT_EQ(password.get_hash(), crypto::pbkdf2_hmac_sha256(c.password, password.get_salt().data(),
                                                              password.get_salt().size(), c.iterations));
    EXPECT_TRUE(user.has_config_permission());
    EXPECT_TRUE(user.has_connect_permission());

    if (c.password.empty()) {
      EXPECT_EQ(record.get_timestamp(), smallest_time);
    } else {
      // The timestamp is the negated time, which swaps the bounds: with before 100 and after 101
      // it must lie from -101 to -100. It is thus negative, yet above the smallest time used for
      // the empty password.
      EXPECT_LE(-after, record.get_timestamp());
      EXPECT_LE(record.get_timestamp(), -before);
    }
    EXPECT_FALSE(record.get_tiebreaker().is_nil());
    // A second record for the same password must differ here, so the tiebreaker is made anew on
    // each call and cannot be derived from the password.
    EXPECT_NE(record.get_tiebreaker(), make_initial_admin_record(c.password).get_tiebreaker());
  }
}

// Stands in for the metadata file's write transaction and keeps what was written, in order.
class recording_txn_t {
 public:
  // The type of the value picks the keep overload and so the member that is filled; the key only
  // adds its text to the list. A second write of the same type would replace the value but still
  // show as an extra key. The signal is ignored, so a null one does no harm here.
  template <class T>
  void write(const metadata_file_t::key_t<T> &key, const T &value, const signal_t *) {
    keys.push_back(key.key.as_string());
    keep(value);
  }

  std::vector<std::string> keys;
  server_id_t server_id;
  server_config_versioned_t server_config;
  cluster_semilattice_metadata_t cluster_metadata;
  auth_semilattice_metadata_t auth_metadata;
  heartbeat_semilattice_metadata_t heartbeat_metadata;

 private:
  void keep(const server_id_t &v) { server_id = v; }
  void keep(const server_config_versioned_t &v) { server_config = v; }
  void keep(const cluster_semilattice_metadata_t &v) { cluster_metadata = v; }
  void keep(const auth_semilattice_metadata_t &v) { auth_metadata = v; }
  void keep(const heartbeat_semilattice_metadata_t &v) { heartbeat_metadata = v; }
};

TEST(StartupMetadataTest, InitializerWritesTheFiveRecordsInOrder) {
  const server_id_t server_id = server_id_t::generate_server_id();
  server_config_versioned_t server_config;
  server_config.config.name = name_string_t::guarantee_valid("alpha");
  server_config.config.tags = {name_string_t::guarantee_valid("default")};
  server_config.config.cache_size_bytes = 512 * mib;
  server_config.version = 1;
  cluster_semilattice_metadata_t cluster_metadata;
  database_semilattice_metadata_t database;
  database.name = versioned_t<name_string_t>(name_string_t::guarantee_valid("test"));
  // With one database under a fresh id, the metadata differs from a default-constructed one, so
  // the comparison after the call cannot pass on a record that was never written.
  cluster_metadata.databases.databases.emplace(generate_uuid(), deletable_t<database_semilattice_metadata_t>(database));

  recording_txn_t txn;
  write_initial_metadata(&txn, server_id, server_config, cluster_metadata, "pw", nullptr);

  // Comparing the whole list checks the order and also that no key is written twice or in addition
  // to these.
  EXPECT_EQ(txn.keys, (std::vector<std::string>{"server_id", "server_config", "cluster_semilattice", "auth_semilattice",
                                                "heartbeat_semilattice"}));
  EXPECT_EQ(txn.server_id, server_id);
  EXPECT_EQ(txn.server_config, server_config);
  EXPECT_EQ(txn.cluster_metadata, cluster_metadata);

  // Asserted before begin() is dereferenced, which is undefined for an empty map.
  ASSERT_EQ(txn.auth_metadata.users.size(), 1u);
  const auto &admin_entry = txn.auth_metadata.users.begin()->second;
  EXPECT_EQ(txn.auth_metadata.users.begin()->first, admin());
  ASSERT_TRUE(admin_entry.get_ref().has_value());
  EXPECT_EQ(admin_entry.get_ref()->get_password().get_iteration_count(), 4096);

  const versioned_t<uint64_t> &heartbeat = txn.heartbeat_metadata.heartbeat_timeout_ms;
  EXPECT_EQ(heartbeat.get_ref(), 10000u);
  EXPECT_EQ(heartbeat.get_timestamp(), smallest_time);
  EXPECT_FALSE(heartbeat.get_tiebreaker().is_nil());
}

TEST(StartupMetadataTest, CacheSizeSettingChangesOnlyADifferentSize) {
  struct case_t {
    std::optional<uint64_t> stored;
    std::optional<uint64_t> setting;
    bool changes;
  };
  // An absent setting is a value of its own, not a request to keep what is stored: 512 MiB stored
  // with no setting counts as a change and clears the size.
  const case_t cases[] = {
      {512 * mib, 512 * mib, false},   {std::nullopt, std::nullopt, false}, {512 * mib, std::nullopt, true},
      {std::nullopt, 512 * mib, true}, {512 * mib, 1024 * mib, true},
  };
  for (const case_t &c : cases) {
    // Zero stands for an absent size in the message only; the comparisons below use the optionals
    // themselves.
    SCOPED_TRACE(testing::Message() << "stored " << c.stored.value_or(0) << ", setting " << c.setting.value_or(0));
    server_config_versioned_t server_config;
    server_config.config.name = name_string_t::guarantee_valid("alpha");
    server_config.config.cache_size_bytes = c.stored;
    server_config.version = 7;

    EXPECT_EQ(apply_cache_size_setting(&server_config, c.setting), c.changes);
    // This holds for unchanged cases too, since there the stored size already equals the setting.
    EXPECT_EQ(server_config.config.cache_size_bytes, c.setting);
    // The version goes up by one, from 7 to 8, only when the size changes; an equal setting must
    // leave it alone.
    EXPECT_EQ(server_config.version, c.changes ? 8u : 7u);
    EXPECT_EQ(server_config.config.name.str(), "alpha");
  }
}

TEST(StartupMetadataTest, InitialPasswordReplacesOnlyAMissingOrEmptyAdminPassword) {
  // No password gives an admin entry that holds no user, which is how a deleted user looks; an
  // empty string gives a user whose password is empty. Bob is present in each variant, to show
  // that changing the admin touches nobody else.
  const auto with_admin = [](const std::optional<std::string> &password) {
    auth_semilattice_metadata_t auth_metadata;
    auth_metadata.users.emplace(auth::username_t("bob"), make_initial_admin_record("bobs"));
    auth_metadata.users.emplace(admin(), password
                                             ? make_initial_admin_record(*password)
                                             : versioned_t<std::optional<auth::user_t>>(std::optional<auth::user_t>()));
    return auth_metadata;
  };
  struct case_t {
    const char *name;
    auth_semilattice_metadata_t before;
    bool changes;
    bool empty_before;
  };
  auth_semilattice_metadata_t without_admin = with_admin(std::nullopt);
  // Erasing removes the key itself, unlike the deleted admin, whose key stays with no user behind
  // it.
  without_admin.users.erase(admin());
  // The first three cases all get the new password, but only the third counts as empty beforehand:
  // an admin who is absent or deleted has no password to be empty.
  const case_t cases[] = {
      {"no admin", without_admin, true, false},
      {"deleted admin", with_admin(std::nullopt), true, false},
      {"empty admin password", with_admin(""), true, true},
      {"admin password set", with_admin("old"), false, false},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(admin_password_is_empty(c.before), c.empty_before);

    // The call changes its argument, so it works on a copy and c.before stays available for the
    // comparisons.
    auth_semilattice_metadata_t auth_metadata = c.before;
    EXPECT_EQ(apply_initial_password(&auth_metadata, "new"), c.changes);
    if (!c.changes) {
      // A password already set is kept, and the refused change must leave the rest of the metadata
      // equal as well.
      EXPECT_EQ(auth_metadata, c.before);
      continue;
    }
    ASSERT_EQ(auth_metadata.users.count(admin()), 1u);
    const auth::password_t &password = auth_metadata.users.at(admin()).get_ref()->get_password();
    EXPECT_EQ(password.get_hash(),
              crypto::pbkdf2_hmac_sha256("new", password.get_salt().data(), password.get_salt().size(), 4096));
    EXPECT_FALSE(admin_password_is_empty(auth_metadata));
    // Other users are left alone.
    EXPECT_EQ(auth_metadata.users.at(auth::username_t("bob")), c.before.users.at(auth::username_t("bob")));
  }
}

}  // namespace startup_metadata_test
}  // namespace
