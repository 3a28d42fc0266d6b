// The semilattice manager over real connections: three processes converge on every change, a newly connected
// process gets the whole value, syncs in both directions (with a peer and with this process itself), syncs that
// cannot finish, bad bodies from a peer, and the root view after its manager has gone.

#include "rpc/semilattice/semilattice_manager.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "runtime/thread_pool.hpp"
#include "core/concurrency/cond_var.hpp"
#include "base/archive/stl_types.hpp"
#include "base/archive/test_streams.hpp"
#include "rpc/number_set.hpp"
#include "support/captured_log.hpp"
#include "rpc/test_cluster.hpp"
#include "support/expect_stop.hpp"
#include "support/little_endian.hpp"

namespace {
namespace semilattice_manager_test {

using archive_test::serialized;
using rpc_test::number_set_t;
using rpc_test::numbers;
using rpc_test::running_t;
using rpc_test::test_node_t;
using rpc_test::wait_for;
using rpc_test::wait_for_numbers;
using rpc_test::wait_for_peer;
using test_support::le64;

typedef semilattice_manager_t<number_set_t> manager_t;
typedef std::shared_ptr<semilattice_readwrite_view_t<number_set_t>> view_t;

// A process with one semilattice manager.
struct process_t {
  process_t() : manager(&node.cluster, 'S', number_set_t()) {}
  view_t view() { return manager.get_root_view(); }
  peer_id_t me() const { return node.cluster.get_me(); }

  test_node_t node;
  manager_t manager;
};

void connect(process_t *a, process_t *b) {
  a->node.join(b->node);
  wait_for_peer(&a->node.cluster, b->me());
  wait_for_peer(&b->node.cluster, a->me());
}

// Joins a process that came back (on a new port) to one that saw it leave, until each sees the other: the one it
// left may hold its old connection's place for a moment after dropping it from its map, and then refuses the join
// as a second connection of the same server; no reconnection to the old port mends that here.
void rejoin(process_t *back, process_t *left) {
  const auto joined = [&] {
    return back->node.cluster.get_connections()->get_key(left->me()).has_value() &&
           left->node.cluster.get_connections()->get_key(back->me()).has_value();
  };
  int polls = 0;
  EXPECT_TRUE(cluster_test::wait_until([&] {
    if (joined())
      return true;
    // A join a second: one that is refused ends at once, one that goes through takes a few milliseconds.
    if (polls++ % 100 == 0)
      back->node.join(left->node);
    return false;
  })) << "the process that came back was never joined";
}

TEST(SemilatticeManagerTest, ThreeProcessesConvergeAndSync) {
  run_in_thread_pool(
      [] {
        process_t a, b, c;
        a.view()->join(numbers({1}));
        running_t run_a(&a.node), run_b(&b.node), run_c(&c.node);
        // A value joined before the connection arrives with the connection.
        connect(&a, &b);
        connect(&a, &c);
        connect(&b, &c);
        wait_for_numbers(b.view(), {1});
        wait_for_numbers(c.view(), {1});

        b.view()->join(numbers({2}));
        c.view()->join(numbers({3}));
        for (process_t *p : {&a, &b, &c}) wait_for_numbers(p->view(), {1, 2, 3});

        // After sync_to returns the peer has joined the change; after sync_from this process has the peer's.
        cond_t never;
        a.view()->join(numbers({4}));
        a.view()->sync_to(b.me(), &never);
        EXPECT_EQ(1u, b.view()->get().numbers.count(4));
        c.view()->join(numbers({5}));
        a.view()->sync_from(c.me(), &never);
        EXPECT_EQ(1u, a.view()->get().numbers.count(5));
        // With this process itself, through its loopback connection.
        a.view()->sync_to(a.me(), &never);
        a.view()->sync_from(a.me(), &never);
      },
      2);
}

TEST(SemilatticeManagerTest, SyncsThatCannotFinish) {
  run_in_thread_pool(
      [] {
        process_t a, b;
        running_t run_a(&a.node);
        cond_t never;
        // No connection to the peer: at once.
        EXPECT_THROW(a.view()->sync_to(b.me(), &never), sync_failed_exc_t);
        EXPECT_THROW(a.view()->sync_from(b.me(), &never), sync_failed_exc_t);
        EXPECT_STREQ("Could not sync with other node, because the connection was lost before the sync was over.",
                     sync_failed_exc_t().what());

        std::optional<running_t> run_b(std::in_place, &b.node);
        connect(&a, &b);
        cond_t interrupted;
        interrupted.pulse();
        EXPECT_THROW(a.view()->sync_to(b.me(), &interrupted), interrupted_exc_t);
        EXPECT_THROW(a.view()->sync_from(b.me(), &interrupted), interrupted_exc_t);
        // The late replies find no query and are dropped; later syncs use new query ids and work.
        a.view()->sync_from(b.me(), &never);
        a.view()->sync_to(b.me(), &never);

        // A process that leaves and comes back is sent the whole value again.
        run_b.reset();
        wait_for_peer(&a.node.cluster, b.me(), false);
        a.view()->join(numbers({9}));
        run_b.emplace(&b.node);
        rejoin(&b, &a);
        wait_for_numbers(b.view(), {9});
      },
      2);
}

TEST(SemilatticeManagerTest, BadBodiesFromAPeerChangeNothing) {
  run_in_thread_pool(
      [] {
        process_t a;
        running_t run_a(&a.node);
        rpc_test::loopback_feeder_t loopback(&a.manager);
        const std::string value = serialized(numbers({1, 2}).numbers);
        const std::string bodies[] = {
            "",
            "M" + value,                      // no version
            "M" + value.substr(0, 3),         // a value cut short
            "M" + value + le64(1).substr(0, 7),
            "F" + le64(1).substr(0, 4),
            "f" + le64(1),                    // no version
            "T" + le64(1) + le64(2).substr(0, 1),
            "t",
            "x" + le64(1) + le64(1),          // no such code
        };
        for (const std::string &body : bodies) EXPECT_THROW(loopback.feed(body), fake_archive_exc_t) << body;
        // Nothing was started: a sync with this process still sees no change of the value.
        cond_t never;
        a.view()->sync_from(a.me(), &never);
        EXPECT_TRUE(a.view()->get().numbers.empty());
      },
      1);
}

TEST(SemilatticeManagerTest, SyncToQueriesThatWaitAreBounded) {
  run_in_thread_pool(
      [] {
        process_t a;
        running_t run_a(&a.node);
        rpc_test::loopback_feeder_t loopback(&a.manager);
        test_support::captured_log_t log;
        // Each asks to be told when a version this process never reaches has arrived from it.
        for (uint64_t q = 0; q < 1025; ++q) loopback.feed("T" + le64(q) + le64(1000000));
        // One more than may wait is dropped with a line; the others still wait, and the manager still serves.
        cond_t never;
        a.view()->join(numbers({1}));
        a.view()->sync_from(a.me(), &never);
        EXPECT_EQ(1u, a.view()->get().numbers.count(1));
        ASSERT_EQ(1u, log.lines.size());
        EXPECT_EQ("A peer has more sync_to() calls waiting than are allowed; one is not answered.",
                  log.lines[0].second);
      },
      1);
}

TEST(SemilatticeManagerTest, TheRootViewOutlivingItsManagerIsABrokenInvariant) {
  EXPECT_TRUE(test_support::stops_with(
      [] {
        run_in_thread_pool(
            [] {
              view_t view;
              {
                process_t a;
                view = a.view();
              }
              view->get();
            },
            1);
      },
      "accessing `semilattice_manager_t` root view when cluster no longer exists"));
}

}  // namespace semilattice_manager_test
}  // namespace
