// The directory of per-server values over real connections: every process sees every connected process's entry,
// its own included, follows its changes and drops it when the connection goes; the order tokens put one
// connection's changes back in order; entries that name another process and repeated initial entries are refused.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/archive/stl_types.hpp"
#include "base/archive/test_streams.hpp"
#include "core/concurrency/watchable_variable.hpp"
#include "rpc/directory/read_manager.hpp"
#include "rpc/directory/write_manager.hpp"
#include "rpc/test_cluster.hpp"
#include "runtime/thread_pool.hpp"
#include "support/little_endian.hpp"

namespace {
namespace directory_test {

using archive_test::serialized;
using rpc_test::running_t;
using rpc_test::test_node_t;
using rpc_test::wait_for_key;
using rpc_test::wait_for_peer;
using test_support::le64;

// An entry that names the process it describes, as the server's directory entries do.
struct entry_t {
  peer_id_t peer_id;
  std::string text;
  bool operator==(const entry_t &) const = default;
};

template <cluster_version_t W>
void serialize(write_message_t *wm, const entry_t &x) {
  serialize<W>(wm, x.peer_id);
  serialize<W>(wm, x.text);
}

template <cluster_version_t W>
archive_result_t deserialize(read_stream_t *s, entry_t *x) {
  archive_result_t res = deserialize<W>(s, &x->peer_id);
  if (res != archive_result_t::SUCCESS)
    return res;
  return deserialize<W>(s, &x->text);
}

typedef directory_read_manager_t<entry_t> reader_t;
typedef directory_write_manager_t<entry_t> writer_t;

void wait_for_text(reader_t *reader, const peer_id_t &peer, const std::string &text) {
  wait_for_key(
      reader->get_peer_values(), peer, [&](const entry_t *e) { return e != nullptr && e->text == text; },
      "the entry");
}

void wait_for_absence(reader_t *reader, const peer_id_t &peer) {
  wait_for_key(reader->get_peer_values(), peer, [](const entry_t *e) { return e == nullptr; }, "the removal");
}

// A process publishing one entry.
struct process_t {
  process_t() : reader(&node.cluster, 'D'), value(entry_t{node.cluster.get_me(), "first"}) {}
  peer_id_t me() const { return node.cluster.get_me(); }
  void set_text(const std::string &text) { value.set_value(entry_t{me(), text}); }

  test_node_t node;
  reader_t reader;
  watchable_variable_t<entry_t> value;
};

TEST(DirectoryTest, EveryProcessSeesEveryEntryAndItsChanges) {
  run_in_thread_pool(
      [] {
        process_t a, b, c;
        running_t run_a(&a.node), run_b(&b.node);
        std::optional<running_t> run_c(std::in_place, &c.node);
        writer_t wa(&a.node.cluster, 'D', a.value.get_watchable().get());
        writer_t wb(&b.node.cluster, 'D', b.value.get_watchable().get());
        std::optional<writer_t> wc(std::in_place, &c.node.cluster, 'D', c.value.get_watchable().get());
        a.node.join(b.node);
        a.node.join(c.node);
        b.node.join(c.node);
        for (process_t *reader : {&a, &b, &c})
          for (process_t *writer : {&a, &b, &c}) wait_for_text(&reader->reader, writer->me(), "first");

        const uint64_t version = a.reader.get_tracked_values()->get().current_version;
        b.set_text("second");
        c.set_text("third");
        c.set_text("fourth");
        for (process_t *reader : {&a, &b, &c}) {
          wait_for_text(&reader->reader, b.me(), "second");
          wait_for_text(&reader->reader, c.me(), "fourth");
        }
        const auto tracked = a.reader.get_tracked_values()->get();
        EXPECT_LT(version, tracked.current_version);
        EXPECT_EQ(3u, tracked.map.size());
        EXPECT_EQ("fourth", tracked.map.at(c.me()).text);

        // A process whose connections go disappears from both maps of the others.
        wc.reset();
        run_c.reset();
        for (process_t *reader : {&a, &b}) {
          wait_for_absence(&reader->reader, c.me());
          EXPECT_EQ(0u, reader->reader.get_tracked_values()->get().map.count(c.me()));
          EXPECT_EQ(2u, reader->reader.get_peer_values()->get_all().size());
        }
      },
      2);
}

// Feeds bodies to a reader as if they came over the process's loopback connection.
struct fed_reader_t : public rpc_test::loopback_feeder_t {
  explicit fed_reader_t(process_t *p) : loopback_feeder_t(&p->reader), process(p) {}
  std::string message(char code, const std::string &text, uint64_t timestamp) {
    return std::string(1, code) + serialized(entry_t{process->me(), text}) + le64(timestamp) + le64(0);
  }

  process_t *process;
};

TEST(DirectoryTest, OneConnectionsChangesAreAppliedInTokenOrder) {
  run_in_thread_pool(
      [] {
        process_t a;
        running_t run_a(&a.node);
        std::vector<std::string> seen;
        watchable_map_t<peer_id_t, entry_t>::all_keys_subscription_t subscription(
            a.reader.get_peer_values(),
            [&](const peer_id_t &, const entry_t *e) { seen.push_back(e ? e->text : "-"); }, initial_call_t::NO);
        {
          fed_reader_t fed(&a);
          // An update overtaking the initial entry waits for it, and 6 goes before 7.
          fed.feed(fed.message('U', "seven", 7));
          fed.feed(fed.message('I', "five", 5));
          fed.feed(fed.message('U', "eight", 8));
          fed.feed(fed.message('U', "six", 6));
          wait_for_text(&a.reader, a.me(), "eight");
          EXPECT_EQ((std::vector<std::string>{"five", "six", "seven", "eight"}), seen);

          // A second initial entry, a change already applied and a repeated one can never be applied: each is
          // refused (a peer's connection would be closed; this one is the loopback) and holds back nothing.
          test_support::captured_log_t log;
          fed.feed(fed.message('I', "again", 9));
          fed.feed(fed.message('U', "stale", 7));
          fed.feed(fed.message('U', "ten", 10));
          fed.feed(fed.message('U', "ten again", 10));
          fed.feed(fed.message('U', "nine", 9));
          wait_for_text(&a.reader, a.me(), "ten");
          EXPECT_EQ((std::vector<std::string>{"five", "six", "seven", "eight", "nine", "ten"}), seen);
          std::vector<std::string> lines;
          for (const auto &line : log.lines) lines.push_back(line.second);
          EXPECT_EQ((std::vector<std::string>{
                        "A peer sent a second initial directory entry on one connection. Disconnecting.",
                        "A peer sent a directory update out of order. Disconnecting.",
                        "A peer sent a directory update out of order. Disconnecting."}),
                    lines);
        }
      },
      1);
}

TEST(DirectoryTest, BadBodiesAndEntriesNamingAnotherProcessAreBadMessages) {
  run_in_thread_pool(
      [] {
        process_t a;
        running_t run_a(&a.node);
        fed_reader_t fed(&a);
        const std::string good = fed.message('I', "five", 5);
        for (size_t cut = 0; cut < good.size(); ++cut)
          EXPECT_THROW(fed.feed(good.substr(0, cut)), fake_archive_exc_t) << cut;
        EXPECT_THROW(fed.feed("X" + good.substr(1)), fake_archive_exc_t);
        // Our writers count no reads; an update that counted some could never be applied.
        EXPECT_THROW(fed.feed(good.substr(0, good.size() - 8) + le64(1)), fake_archive_exc_t);
        test_support::captured_log_t log;
        const std::string impostor =
            "I" + serialized(entry_t{peer_id_t(generate_uuid()), "other"}) + le64(5) + le64(0);
        EXPECT_THROW(fed.feed(impostor), fake_archive_exc_t);
        ASSERT_EQ(1u, log.lines.size());
        EXPECT_EQ("A peer sent a directory entry that names another process. Disconnecting.", log.lines[0].second);
        EXPECT_TRUE(a.reader.get_peer_values()->get_all().empty());
      },
      1);
}

TEST(DirectoryTest, UpdatesThatWaitForeverAreBounded) {
  run_in_thread_pool(
      [] {
        process_t a;
        running_t run_a(&a.node);
        fed_reader_t fed(&a);
        test_support::captured_log_t log;
        // Updates for changes whose predecessors never come wait, up to the bound; one more is refused (a
        // peer's connection would be closed, which ends the waits).
        for (uint64_t t = 0; t < 1025; ++t) fed.feed(fed.message('U', "far", 1000 + t));
        fed.feed(fed.message('I', "first", 0));
        wait_for_text(&a.reader, a.me(), "first");
        ASSERT_EQ(1u, log.lines.size());
        EXPECT_EQ("A peer sent more directory updates than can wait for their turn. Disconnecting.",
                  log.lines[0].second);
      },
      1);
}

}  // namespace directory_test
}  // namespace
