// The three replicated records' writers stopped together: changes of all three made right before the stop are in
// the file once the stop returns, and the writers write nothing after it.

#include "persist/metadata_persisters.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "core/concurrency/publisher.hpp"
#include "persist/persist_test_env.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace metadata_persisters_test {

using persist_test::never;

// A view of a value that changes only by set.
template <class T>
class local_view_t : public semilattice_readwrite_view_t<T> {
 public:
  T get() override { return value_; }
  void sync_from(peer_id_t, const signal_t *) override {}
  publisher_t *get_publisher() override { return &publisher_; }
  void join(const T &value) override {
    value_ = value;
    publisher_.publish();
  }
  void sync_to(peer_id_t, const signal_t *) override {}

 private:
  T value_;
  publisher_t publisher_;
};

struct records_t {
  cluster_semilattice_metadata_t cluster;
  auth_semilattice_metadata_t auth;
  heartbeat_semilattice_metadata_t heartbeat;
  bool operator==(const records_t &other) const = default;
};

records_t stored(metadata_file_t *file) {
  metadata_file_t::read_txn_t txn(file, never());
  return records_t{txn.read(metadata_key_cluster_semilattice(), never()),
                   txn.read(metadata_key_auth_semilattice(), never()),
                   txn.read(metadata_key_heartbeat_semilattice(), never())};
}

TEST(MetadataPersistersTest, TheStopFlushesTheChangesOfAllThreeRecords) {
  test_support::temp_dir_t dir;
  persist_test::with_metadata_file(dir.path(), true, [&](serializer_test::disk_env_t *, metadata_file_t *file) {
    auto cluster = std::make_shared<local_view_t<cluster_semilattice_metadata_t>>();
    auto auth = std::make_shared<local_view_t<auth_semilattice_metadata_t>>();
    auto heartbeat = std::make_shared<local_view_t<heartbeat_semilattice_metadata_t>>();
    metadata_persisters_t persisters(file, cluster, auth, heartbeat);

    records_t changed;
    changed.cluster.databases.databases[generate_uuid()];
    changed.auth.users[auth::username_t("bob")];
    changed.heartbeat.heartbeat_timeout_ms =
        versioned_t<uint64_t>::make_with_manual_timestamp(5, generate_uuid(), 1234);
    cluster->join(changed.cluster);
    auth->join(changed.auth);
    heartbeat->join(changed.heartbeat);
    persisters.stop_and_flush(never());
    EXPECT_EQ(changed, stored(file));

    // Stopped: later changes stay out of the file.
    heartbeat->join(heartbeat_semilattice_metadata_t());
    EXPECT_EQ(changed, stored(file));
  });
}

}  // namespace metadata_persisters_test
}  // namespace
