// The cluster configuration table through queries: its one document, the heartbeat timeout in seconds read from and
// joined into the heartbeat metadata, and every refused write with its message, leaving the timeout as it was.

#include "admin/system/cluster_config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/system/system_db_fixture.hpp"

namespace system_db_test {
namespace {
namespace cluster_config_test {

using test_support::start_query;

// The conflict option lets the write replace the document that already has this key. The row is
// pasted in as JSON text.
std::string write(const std::string &row) {
  return start_query("[56, [" + system_table("cluster_config") + ", " + row + R"js(], {"conflict": "replace"}])js");
}
// The key is JSON text too, so a string key brings its own quotes. That lets a test ask for the
// number 1 as well as for a string.
std::string get(const std::string &key) {
  return start_query("[16, [" + system_table("cluster_config") + ", " + key + "]]");
}

TEST(ClusterConfigTableTest, HeartbeatTimeoutReadAndWritten) {
  with_system_db([](system_db_t *db) {
    const std::string replaced = R"js({"deleted":0,"errors":0,"inserted":0,"replaced":1,"skipped":0,"unchanged":0})js";
    // The order matters: each read expects the value of the write just before it. Every write
    // changes the timeout, from 10 to 2 and then to 2.5 seconds, so each counts as one replaced
    // document. Two seconds is also the smallest value accepted.
    db->expect_answers({
        {start_query(system_table("cluster_config")),
         sequence(R"js([{"heartbeat_timeout_secs":10,"id":"heartbeat"}])js")},
        {write(R"js({"id": "heartbeat", "heartbeat_timeout_secs": 2})js"), atom(replaced)},
        {get(R"js("heartbeat")js"), atom(R"js({"heartbeat_timeout_secs":2,"id":"heartbeat"})js")},
        {write(R"js({"id": "heartbeat", "heartbeat_timeout_secs": 2.5})js"), atom(replaced)},
        {get(R"js("heartbeat")js"), atom(R"js({"heartbeat_timeout_secs":2.5,"id":"heartbeat"})js")},
        // Any other key finds nothing.
        {get(R"js("other")js"), atom("null")},
        {get("1"), atom("null")},
    });
    // The metadata holds whole milliseconds, so 2.5 seconds must arrive as 2500 and not be cut to
    // whole seconds on the way.
    EXPECT_EQ(2500u, db->heartbeat->value.heartbeat_timeout_ms.get_ref());
  });
}

TEST(ClusterConfigTableTest, RefusedWrites) {
  with_system_db([](system_db_t *db) {
    struct case_t {
      std::string query;
      std::string message;
    };
    // The value 1.999 lies just under the limit of two seconds. At the other end, 1e17 seconds are
    // 1e20 milliseconds, more than the 18446744073709551616 at which 64 bits run out. The extra
    // fields are given as b, a and reported in sorted order.
    const std::vector<case_t> cases = {
        {write(R"js({"id": "heartbeat", "heartbeat_timeout_secs": 1.999})js"),
         "The heartbeat timeout must be at least two seconds"},
        {write(R"js({"id": "heartbeat", "heartbeat_timeout_secs": "ten"})js"), "Expected a number; got \"ten\""},
        {write(R"js({"id": "heartbeat"})js"), "Expected a field named `heartbeat_timeout_secs`."},
        {write(R"js({"id": "heartbeat", "heartbeat_timeout_secs": 5, "b": 1, "a": 2})js"), "Unexpected key(s): a b"},
        // A bad value is reported before extra fields.
        {write(R"js({"id": "heartbeat", "heartbeat_timeout_secs": 1, "a": 2})js"),
         "The heartbeat timeout must be at least two seconds"},
        // Milliseconds beyond 64 bits cannot be stored.
        {write(R"js({"id": "heartbeat", "heartbeat_timeout_secs": 1e17})js"),
         "The heartbeat timeout must be less than 18446744073709551.616 seconds"},
        {write(R"js({"id": "other", "heartbeat_timeout_secs": 5})js"),
         "It's illegal to insert new rows into the `quillmoor.cluster_config` table."},
        {start_query("[54, [[16, [" + system_table("cluster_config") + R"js(, "heartbeat"]]]])js"),
         "It's illegal to delete rows from the `quillmoor.cluster_config` table."},
    };
    // Copied before the first refused write and compared once after the last, so a change left
    // behind by one of them is noticed even though its answer was the expected error.
    const heartbeat_semilattice_metadata_t before = db->heartbeat->value;
    for (const case_t &c : cases) {
      SCOPED_TRACE(c.query);
      // A refused write is expected to answer with a result document that counts one error and
      // carries the message.
      EXPECT_EQ(atom(one_error(c.message)).data, db->ask("admin", c.query).data);
    }
    EXPECT_EQ(before, db->heartbeat->value);
  });
}

}  // namespace cluster_config_test
}  // namespace
}  // namespace system_db_test
