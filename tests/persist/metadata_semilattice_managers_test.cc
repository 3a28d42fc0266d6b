// The three replicated records of the cluster over the semilattice manager, between two processes on loopback
// ports, each manager under its own tag: a change made on one process reaches the other by the record's own join
// and archive form, and a stale change does not undo a later one.

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "auth/metadata.hpp"
#include "auth/password.hpp"
#include "core/concurrency/cond_var.hpp"
#include "rpc/connectivity/message_tags.hpp"
#include "rpc/semilattice/semilattice_manager.hpp"
#include "rpc/test_cluster.hpp"
#include "runtime/thread_pool.hpp"

namespace {
namespace metadata_semilattice_managers_test {

using rpc_test::running_t;
using rpc_test::test_node_t;
using rpc_test::wait_for;
using rpc_test::wait_for_peer;

// A fixed id: the nil uuid with its first byte replaced, so uuid_of(1) and uuid_of(2) differ on
// that byte alone and uuid_of(0) would be nil itself.
uuid_u uuid_of(uint8_t first) {
  uuid_u u = nil_uuid();
  u.data()[0] = first;
  return u;
}

// Waits until the view holds `wanted`.
template <class T>
void wait_for_value(const std::shared_ptr<semilattice_readwrite_view_t<T>> &view, const T &wanted) {
  cond_t done;
  // Subscribed before the check below, so a change landing between the two is not missed. The view
  // may publish again while it holds the value, hence the pulse only if not already pulsed.
  typename semilattice_read_view_t<T>::subscription_t subscription(
      [&] {
        if (view->get() == wanted)
          done.pulse_if_not_already_pulsed();
      },
      view);
  // A value that is already there may bring no further publish, so waiting without this check
  // could hang.
  if (!(view->get() == wanted))
    wait_for(&done, "the value");
}

// One process of the test cluster, with a manager for each replicated record, all sharing one node
// and told apart on it by their tags.
struct process_t {
  process_t()
      : cluster_manager(&node.cluster, cluster_semilattice_tag, cluster_semilattice_metadata_t()),
        auth_manager(&node.cluster, auth_semilattice_tag, auth_semilattice_metadata_t()),
        heartbeat_manager(&node.cluster, heartbeat_semilattice_tag, heartbeat_semilattice_metadata_t()) {}

  // Declared first because the managers' constructors take its cluster; it is also destroyed after
  // them.
  test_node_t node;
  semilattice_manager_t<cluster_semilattice_metadata_t> cluster_manager;
  semilattice_manager_t<auth_semilattice_metadata_t> auth_manager;
  semilattice_manager_t<heartbeat_semilattice_metadata_t> heartbeat_manager;
};

TEST(MetadataSemilatticeManagersTest, ChangesReachThePeerByTheirJoins) {
  run_in_thread_pool(
      [] {
        process_t a, b;
        // Declared after the processes, so both nodes stop running before their managers are
        // destroyed.
        running_t run_a(&a.node), run_b(&b.node);
        a.node.join(b.node);
        wait_for_peer(&a.node.cluster, b.node.cluster.get_me());

        heartbeat_semilattice_metadata_t later;
        later.heartbeat_timeout_ms = versioned_t<uint64_t>::make_with_manual_timestamp(20, uuid_of(2), 2500);
        heartbeat_semilattice_metadata_t earlier;
        // The older change carries the larger value: timestamp 10 with 90000 against timestamp 20
        // with 2500. Both sides must settle on 2500, so a join that kept the larger number would
        // fail here.
        earlier.heartbeat_timeout_ms = versioned_t<uint64_t>::make_with_manual_timestamp(10, uuid_of(1), 90000);
        // Each change starts on a different process, so b has to replace its own value with the
        // later one, while a has to keep its value when the earlier one arrives.
        a.heartbeat_manager.get_root_view()->join(later);
        b.heartbeat_manager.get_root_view()->join(earlier);
        wait_for_value(a.heartbeat_manager.get_root_view(), later);
        wait_for_value(b.heartbeat_manager.get_root_view(), later);

        cluster_semilattice_metadata_t databases;
        database_semilattice_metadata_t db;
        db.name = versioned_t<name_string_t>::make_with_manual_timestamp(5, uuid_of(3),
                                                                         name_string_t::guarantee_valid("test"));
        databases.databases.databases[uuid_of(9)] = deletable_t<database_semilattice_metadata_t>(db);
        // This change travels from b to a. The wait compares whole records, which works because
        // a's record started empty and the join adds just this database.
        b.cluster_manager.get_root_view()->join(databases);
        wait_for_value(a.cluster_manager.get_root_view(), databases);

        auth_semilattice_metadata_t users;
        users.users[auth::username_t("admin")] = versioned_t<std::optional<auth::user_t>>::make_with_manual_timestamp(
            7, uuid_of(4), auth::user_t(auth::password_t("secret", 1)));
        // The opposite direction, from a to b. The expected value is the very record that was
        // joined, so the password must come through the archive form equal to the original.
        a.auth_manager.get_root_view()->join(users);
        wait_for_value(b.auth_manager.get_root_view(), users);
      },
      2);
}

}  // namespace metadata_semilattice_managers_test
}  // namespace
