// The exact bodies the writers of the directory, the directory maps and the semilattice manager send, caught on
// this process's loopback connection by a handler that records them: the initial entry at change 0 and each change
// numbered from 1, one message per key stamped with the change counter, and the semilattice value with its version.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/archive/stl_types.hpp"
#include "base/archive/test_streams.hpp"
#include "core/concurrency/watchable_map_var.hpp"
#include "core/concurrency/watchable_variable.hpp"
#include "core/uuid.hpp"
#include "rpc/directory/map_write_manager.hpp"
#include "rpc/directory/write_manager.hpp"
#include "rpc/number_set.hpp"
#include "rpc/semilattice/semilattice_manager.hpp"
#include "rpc/test_cluster.hpp"
#include "runtime/thread_pool.hpp"
#include "support/little_endian.hpp"

namespace {
namespace writers_wire_test {

using archive_test::serialized;
using archive_test::uuid_bytes;
using rpc_test::number_set_t;
using rpc_test::numbers;
using rpc_test::running_t;
using rpc_test::test_node_t;
using test_support::le64;

// Records the bodies this process sends itself under one tag; waits for them with a time-out.
class recorder_t : public cluster_message_handler_t {
 public:
  recorder_t(connectivity_cluster_t *cluster, uint8_t tag) : cluster_message_handler_t(cluster, tag) {}

  void on_local_message(connectivity_cluster_t::connection_t *, auto_drainer_t::lock_t,
                        std::vector<char> &&data) override {
    bodies.emplace_back(data.begin(), data.end());
    count.set_value(bodies.size());
  }
  void on_message(connectivity_cluster_t::connection_t *, auto_drainer_t::lock_t, read_stream_t *) override {
    ADD_FAILURE() << "only the loopback connection is used";
    throw fake_archive_exc_t();
  }

  void wait_for(size_t n) {
    signal_timer_t limit(rpc_test::wait_limit_ms);
    count.get_watchable()->run_until_satisfied([n](size_t c) { return c >= n; }, &limit);
  }

  std::vector<std::string> bodies;
  watchable_variable_t<size_t> count{0};
};

TEST(WritersWireTest, DirectoryEntryAtChangeZeroThenEachChangeNumbered) {
  run_in_thread_pool(
      [] {
        test_node_t node;
        recorder_t recorder(&node.cluster, 'D');
        running_t running(&node);
        watchable_variable_t<std::string> value("one");
        directory_write_manager_t<std::string> writer(&node.cluster, 'D', value.get_watchable().get());
        recorder.wait_for(1);
        value.set_value("two");
        recorder.wait_for(2);
        value.set_value("three");
        recorder.wait_for(3);
        EXPECT_EQ((std::vector<std::string>{"I" + serialized(std::string("one")) + le64(0) + le64(0),
                                            "U" + serialized(std::string("two")) + le64(1) + le64(0),
                                            "U" + serialized(std::string("three")) + le64(2) + le64(0)}),
                  recorder.bodies);
      },
      1);
}

TEST(WritersWireTest, DirectoryMapSendsEachKeyOnceWithTheChangeCounter) {
  run_in_thread_pool(
      [] {
        test_node_t node;
        recorder_t recorder(&node.cluster, 'C');
        running_t running(&node);
        uuid_u low = nil_uuid(), high = nil_uuid();
        low.data()[0] = 1;
        high.data()[0] = 2;
        watchable_map_var_t<uuid_u, std::string> published;
        published.set_key(high, "h");
        published.set_key(low, "l");
        directory_map_write_manager_t<uuid_u, std::string> writer(&node.cluster, 'C', &published);
        // The map present at construction: ascending keys, counter 0.
        recorder.wait_for(2);
        // Changes while the sender waits: the low key changed 100 times and the high one added and removed.
        for (int i = 0; i < 100; ++i) published.set_key(low, "l" + std::to_string(i));
        published.delete_key(high);
        recorder.wait_for(4);
        const std::string present = "\x01";
        const std::string absent(1, '\0');
        EXPECT_EQ((std::vector<std::string>{
                      le64(0) + uuid_bytes(low) + present + serialized(std::string("l")),
                      le64(0) + uuid_bytes(high) + present + serialized(std::string("h")),
                      le64(101) + uuid_bytes(low) + present + serialized(std::string("l99")),
                      le64(101) + uuid_bytes(high) + absent,
                  }),
                  recorder.bodies);
      },
      1);
}

TEST(WritersWireTest, SemilatticeValueOnConnectingThenEachChangeWithItsVersion) {
  run_in_thread_pool(
      [] {
        test_node_t node;
        semilattice_manager_t<number_set_t> manager(&node.cluster, 'S', numbers({7}));
        manager.get_root_view()->join(numbers({8}));
        // The manager's own handler is replaced in the table by the recorder, so its messages are caught.
        recorder_t recorder(&node.cluster, 'S');
        running_t running(&node);
        recorder.wait_for(1);
        manager.get_root_view()->join(numbers({9}));
        recorder.wait_for(2);
        EXPECT_EQ((std::vector<std::string>{"M" + serialized(std::set<int>{7, 8}) + le64(1),
                                            "M" + serialized(std::set<int>{9}) + le64(2)}),
                  recorder.bodies);
      },
      1);
}

}  // namespace writers_wire_test
}  // namespace
