// Directory maps over real connections: every process's published keys reach every connected process under
// (peer, key), changes and removals follow, a process's keys go when its connection goes, a burst of changes of
// one key costs one message, and the reader accepts an update only above the last timestamp of its key.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/archive/stl_types.hpp"
#include "base/archive/test_streams.hpp"
#include "core/concurrency/watchable_map_var.hpp"
#include "core/uuid.hpp"
#include "rpc/directory/map_read_manager.hpp"
#include "rpc/directory/map_write_manager.hpp"
#include "rpc/test_cluster.hpp"
#include "runtime/thread_pool.hpp"
#include "support/little_endian.hpp"

namespace {
namespace directory_map_test {

using archive_test::serialized;
using archive_test::uuid_bytes;
using rpc_test::running_t;
using rpc_test::test_node_t;
using rpc_test::wait_for_key;
using test_support::le64;

// A process here is a test node, a reader on its cluster and a map of published keys; a writer
// carries changes of that map to the readers of all connected processes, its own included, where
// they appear under the sender's peer id. The first two tests take this whole path, while the last
// two hand bodies built byte by byte to the reader. Updates are applied some time after they are
// sent, so the tests wait for a value before they check, and use a later marker key to show that
// earlier updates have been dealt with.
typedef directory_map_read_manager_t<uuid_u, std::string> reader_t;
typedef directory_map_write_manager_t<uuid_u, std::string> writer_t;
typedef std::pair<peer_id_t, uuid_u> combined_key_t;

// Only the first byte varies, so a test can get the number back from `data()[0]`.
uuid_u key_number(uint8_t n) {
  uuid_u u = nil_uuid();
  u.data()[0] = n;
  return u;
}

// `std::nullopt` waits for the key to be absent. That also holds for a key that never arrived, so
// a test of a removal has to see the value first.
void wait_for_value(reader_t *reader, const combined_key_t &key, const std::optional<std::string> &value) {
  wait_for_key(
      reader->get_map(), key,
      [&](const std::string *v) { return value ? (v != nullptr && *v == *value) : v == nullptr; },
      "the value");
}

// The node is declared before the reader because the reader is built on its cluster and must be
// destroyed before it. The reader thus exists before a test starts the node. Its tag 'T' is the
// one the writers are given.
struct process_t {
  process_t() : reader(&node.cluster, 'T') {}
  peer_id_t me() const { return node.cluster.get_me(); }

  test_node_t node;
  reader_t reader;
  watchable_map_var_t<uuid_u, std::string> published;
};

TEST(DirectoryMapTest, KeysReachEveryProcessAndGoWithTheirConnection) {
  run_in_thread_pool(
      [] {
        process_t a, b, c;
        // A's keys are set before its writer and connections exist, so they must be sent as
        // existing contents; B's key is set after the joins and goes out as a change.
        a.published.set_key(key_number(1), "a1");
        a.published.set_key(key_number(2), "a2");
        running_t run_b(&b.node), run_c(&c.node);
        // Optional, so that A can be stopped in the middle of the test while B and C run on.
        std::optional<running_t> run_a(std::in_place, &a.node);
        std::optional<writer_t> wa(std::in_place, &a.node.cluster, 'T', &a.published);
        writer_t wb(&b.node.cluster, 'T', &b.published);
        writer_t wc(&c.node.cluster, 'T', &c.published);
        a.node.join(b.node);
        a.node.join(c.node);
        b.node.join(c.node);
        b.published.set_key(key_number(1), "b1");
        for (process_t *p : {&a, &b, &c}) {
          wait_for_value(&p->reader, {a.me(), key_number(1)}, "a1");
          wait_for_value(&p->reader, {a.me(), key_number(2)}, "a2");
          wait_for_value(&p->reader, {b.me(), key_number(1)}, "b1");
        }
        a.published.set_key(key_number(1), "a1 again");
        a.published.delete_key(key_number(2));
        for (process_t *p : {&a, &b, &c}) {
          wait_for_value(&p->reader, {a.me(), key_number(1)}, "a1 again");
          wait_for_value(&p->reader, {a.me(), key_number(2)}, std::nullopt);
        }

        // A's connections go: its keys go from the others, one removal notice each; B's stay.
        std::vector<combined_key_t> removed;
        // Subscribed only after the deletion of key 2 has reached C, and without initial calls, so
        // `removed` collects just what A's departure causes.
        watchable_map_t<combined_key_t, std::string>::all_keys_subscription_t watch(
            c.reader.get_map(),
            [&](const combined_key_t &key, const std::string *value) {
              if (value == nullptr)
                removed.push_back(key);
            },
            initial_call_t::NO);
        // The writer goes before the run of the node it sends through, the reverse of the order in
        // which they were made.
        wa.reset();
        run_a.reset();
        wait_for_value(&c.reader, {a.me(), key_number(1)}, std::nullopt);
        // Key 2 was deleted earlier, so key 1 is the only entry of A left to be removed.
        EXPECT_EQ(std::vector<combined_key_t>{combined_key_t(a.me(), key_number(1))}, removed);
        EXPECT_EQ((std::map<combined_key_t, std::string>{{{b.me(), key_number(1)}, "b1"}}),
                  c.reader.get_map()->get_all());
      },
      2);
}

TEST(DirectoryMapTest, ABurstOfChangesOfOneKeyIsOneMessage) {
  run_in_thread_pool(
      [] {
        process_t a;
        running_t run_a(&a.node);
        writer_t writer(&a.node.cluster, 'T', &a.published);
        std::map<uuid_u, int> notices;
        watchable_map_t<combined_key_t, std::string>::all_keys_subscription_t watch(
            a.reader.get_map(), [&](const combined_key_t &key, const std::string *) { ++notices[key.second]; },
            initial_call_t::NO);
        // Without yielding between them, while the sender waits.
        for (int i = 0; i < 100; ++i) a.published.set_key(key_number(1), "v" + std::to_string(i));
        // A later key arrives after the burst's key in the same batch, or in a later one.
        a.published.set_key(key_number(9), "marker");
        // Once the marker is there, the burst's key has been applied as well, and the count below
        // is final for it.
        wait_for_value(&a.reader, {a.me(), key_number(9)}, "marker");
        // A hundred calls of set_key give one notice, and the value sent is the one current at
        // sending: `i` ends at 99, hence "v99".
        EXPECT_EQ(1, notices[key_number(1)]);
        EXPECT_EQ("v99", *a.reader.get_map()->get_key({a.me(), key_number(1)}));
      },
      1);
}

// Feeds a body to a reader as if it came over the process's loopback connection.
void feed(process_t *p, const std::string &body) { rpc_test::loopback_feeder_t(&p->reader).feed(body); }

// Eight bytes of timestamp, sixteen of key, then a presence byte at offset 24, followed by the
// value if there is one. The zero byte is built with a count because a "\0" literal would convert
// to an empty string.
std::string update(uint64_t timestamp, uint8_t key, const std::optional<std::string> &value) {
  return le64(timestamp) + uuid_bytes(key_number(key)) + (value ? "\x01" + serialized(*value) : std::string(1, '\0'));
}

TEST(DirectoryMapTest, AnUpdateIsAcceptedOnlyAboveItsKeysLastTimestamp) {
  struct step_t {
    uint64_t timestamp;
    uint8_t key;
    std::optional<std::string> value;
  };
  // `expected` and `notices` leave out the closing "end" update. In the last case the timestamp
  // outlives the entry: the deletion at 2 removes "x", and "y", also at 2, is still refused. The
  // case before it shows the same for a key that was never set: 6 is remembered, so 5 is stale,
  // and nobody is notified.
  struct case_t {
    const char *name;
    std::vector<step_t> steps;
    std::map<uint8_t, std::string> expected;
    int notices;
  } cases[] = {
      {"the first update is taken, timestamp 0 included", {{0, 1, "x"}}, {{1, "x"}}, 1},
      {"an equal timestamp is stale, whatever the value", {{4, 1, "x"}, {4, 1, "y"}}, {{1, "x"}}, 1},
      {"a smaller timestamp is stale", {{4, 1, "x"}, {3, 1, "y"}}, {{1, "x"}}, 1},
      {"a larger one replaces the value", {{4, 1, "x"}, {5, 1, "y"}}, {{1, "y"}}, 2},
      {"the same value again notifies again", {{4, 1, "x"}, {5, 1, "x"}}, {{1, "x"}}, 2},
      {"keys are compared only with themselves", {{9, 2, "b"}, {5, 1, "a"}}, {{1, "a"}, {2, "b"}}, 2},
      {"deleting a key never set leaves its timestamp", {{6, 1, std::nullopt}, {5, 1, "x"}}, {}, 0},
      {"a deletion removes the entry", {{1, 1, "x"}, {2, 1, std::nullopt}, {2, 1, "y"}}, {}, 2},
  };
  for (const case_t &c : cases) {
    run_in_thread_pool(
        [&] {
          // A new process for each case, so no timestamps carry over from the one before.
          process_t a;
          running_t run_a(&a.node);
          int notices = 0;
          watchable_map_t<combined_key_t, std::string>::all_keys_subscription_t watch(
              a.reader.get_map(), [&](const combined_key_t &, const std::string *) { ++notices; },
              initial_call_t::NO);
          for (const step_t &step : c.steps) feed(&a, update(step.timestamp, step.key, step.value));
          // A last update of its own key, applied after the others on this thread, ends the case.
          feed(&a, update(1, 200, std::string("end")));
          // Stale updates leave nothing to wait for, so this key shows that the steps are done.
          // Its timestamp of 1 is enough even after a step at 9, since keys do not share
          // timestamps.
          wait_for_value(&a.reader, {a.me(), key_number(200)}, "end");
          std::map<uint8_t, std::string> got;
          for (const auto &entry : a.reader.get_map()->get_all())
            if (entry.first.second != key_number(200))
              got[entry.first.second.data()[0]] = entry.second;
          EXPECT_EQ(c.expected, got) << c.name;
          // One more than the case lists, for the notice of the "end" key.
          EXPECT_EQ(c.notices + 1, notices) << c.name;
        },
        1);
  }
}

TEST(DirectoryMapTest, BadBodiesAreBadMessages) {
  run_in_thread_pool(
      [] {
        process_t a;
        running_t run_a(&a.node);
        const std::string good = update(3, 1, std::string("value"));
        // Cuts run from the empty body to one byte short of the whole, so each field is broken off
        // at each of its bytes.
        for (size_t cut = 0; cut < good.size(); ++cut)
          EXPECT_THROW(feed(&a, good.substr(0, cut)), fake_archive_exc_t) << cut;
        std::string bad_flag = good;
        // Offset 24 is the presence byte, after 8 bytes of timestamp and 16 of key; only 0 and 1
        // are valid there.
        bad_flag[24] = 2;
        EXPECT_THROW(feed(&a, bad_flag), fake_archive_exc_t);
        // The same reader still takes a good body after the bad ones. It uses key 2, so the single
        // entry counted below also proves that no refused body left key 1 behind.
        feed(&a, update(4, 2, std::string("fine")));
        wait_for_value(&a.reader, {a.me(), key_number(2)}, "fine");
        EXPECT_EQ(1u, a.reader.get_map()->get_all().size());
      },
      1);
}

}  // namespace directory_map_test
}  // namespace
