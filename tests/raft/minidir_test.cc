// Minidirs over real mailboxes between test nodes of one process: the bytes a writer sends each reader, the order
// a reader applies one channel's updates in, what goes when a writer closes or a peer disconnects, readers whose
// peer connects late, and updates a reader refuses (bodies that do not read, a sender other than the connection's
// peer, messages whose key and value do not fit their kind).

#include "raft/minidir.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/archive/test_streams.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/watchable_map_var.hpp"
#include "core/concurrency/watchable_variable.hpp"
#include "core/timing.hpp"
#include "raft/minidir_read_manager.hpp"
#include "raft/minidir_test_support.hpp"
#include "raft/minidir_write_manager.hpp"
#include "rpc/mailbox/mailbox_callbacks.hpp"
#include "rpc/mailbox/raw_body.hpp"
#include "rpc/mailbox/raw_mailbox.hpp"
#include "rpc/test_cluster.hpp"
#include "runtime/thread_pool.hpp"
#include "support/captured_log.hpp"
#include "support/little_endian.hpp"

namespace {
namespace raft_minidir_test {

using archive_test::uuid_bytes;
using minidir_test::body_recorder_t;
using minidir_test::connect;
using minidir_test::mailbox_node_t;
using rpc_test::test_node_t;
using rpc_test::wait_for;
using rpc_test::wait_for_peer;
using test_support::le64;

typedef std::map<std::string, std::string> entries_t;
typedef minidir_bcard_t<std::string, std::string> bcard_t;
typedef minidir_read_manager_t<std::string, std::string> reader_t;
typedef minidir_write_manager_t<int, std::string, std::string> writer_t;

// Every change of a map as "key=value" or "key gone", in order.
class history_t {
 public:
  explicit history_t(watchable_map_t<std::string, std::string> *map)
      : subs_(
            map,
            [this](const std::string &key, const std::string *value) {
              changes.push_back(value == nullptr ? key + " gone" : key + "=" + *value);
              count_.set_value(changes.size());
            },
            initial_call_t::NO) {}

  void wait_for_count(size_t n) {
    signal_timer_t limit(cluster_test::wait_limit_ms);
    try {
      count_.get_watchable()->run_until_satisfied([n](size_t c) { return c >= n; }, &limit);
    } catch (const interrupted_exc_t &) {
      ADD_FAILURE() << "only " << changes.size() << " of " << n << " changes came";
    }
  }

  std::vector<std::string> changes;

 private:
  watchable_variable_t<size_t> count_{0};
  watchable_map_t<std::string, std::string>::all_keys_subscription_t subs_;
};

// Waits until the map holds exactly the entries.
void wait_for_entries(watchable_map_t<std::string, std::string> *map, const entries_t &expected, const char *what) {
  cond_t done;
  auto check = [&] {
    if (!done.is_pulsed() && map->get_all() == expected)
      done.pulse();
  };
  watchable_map_t<std::string, std::string>::all_keys_subscription_t subs(
      map, [&](const std::string &, const std::string *) { check(); }, initial_call_t::NO);
  check();
  try {
    wait_for(&done, what);
  } catch (const interrupted_exc_t &) {
  }
}

bool logged(const test_support::captured_log_t &log, const std::string &text) {
  for (const auto &line : log.lines)
    if (line.second.find(text) != std::string::npos)
      return true;
  return false;
}

std::string str_bytes(const std::string &s) { return std::string(1, static_cast<char>(s.size())) + s; }

// A reader on one node and two more nodes connected to it.
struct reader_and_two_peers_t {
  reader_and_two_peers_t() : reader(&r.mailbox) {
    connect(&a, &r);
    connect(&b, &r);
  }
  mailbox_node_t r, a, b;
  reader_t reader;
};

TEST(MinidirTest, AWriterSendsEachReaderItsOwnOrderedChannel) {
  run_in_thread_pool(
      [] {
        mailbox_node_t a, b, c;
        connect(&a, &b);
        connect(&a, &c);
        typedef std::pair<server_id_t, uuid_u> pair_key_t;
        body_recorder_t on_b(&b.mailbox), on_c(&c.mailbox);
        watchable_map_var_t<int, minidir_bcard_t<pair_key_t, std::string>> readers;
        readers.set_key(1, on_b.bcard<pair_key_t, std::string>());
        readers.set_key(2, on_c.bcard<pair_key_t, std::string>());

        // A proxy's server id carries its flag in bit 0x40 of byte 8.
        uuid_u server_uuid = generate_uuid();
        server_uuid.data()[8] = 0x80;
        const pair_key_t key(server_id_t::from_proxy_uuid(server_uuid), generate_uuid());
        std::string key_bytes = uuid_bytes(server_uuid) + uuid_bytes(key.second);
        key_bytes[8] = static_cast<char>(0xc0);
        watchable_map_var_t<pair_key_t, std::string> values;
        values.set_key(key, "first");
        {
          minidir_write_manager_t<int, pair_key_t, std::string> writer(&a.mailbox, &values, &readers);
          on_b.wait_for_count(1);
          on_c.wait_for_count(1);
          values.set_key(key, "second");
          on_b.wait_for_count(2);
          on_c.wait_for_count(2);
          values.delete_key(key);
          on_b.wait_for_count(3);
          on_c.wait_for_count(3);
        }
        on_b.wait_for_count(4);
        on_c.wait_for_count(4);

        std::vector<std::string> channels;
        for (body_recorder_t *recorder : {&on_b, &on_c}) {
          const std::vector<std::string> bodies = recorder->by_token();
          ASSERT_EQ(4u, bodies.size());
          const std::string channel = bodies[0].substr(16, 16);
          channels.push_back(channel);
          const std::string head = uuid_bytes(a.me().get_uuid()) + channel;
          const std::vector<std::string> expected = {
              head + le64(1) + le64(0) + '\0' + '\1' + key_bytes + '\1' + str_bytes("first"),
              head + le64(2) + le64(0) + '\0' + '\1' + key_bytes + '\1' + str_bytes("second"),
              head + le64(3) + le64(0) + '\0' + '\1' + key_bytes + '\0',
              head + le64(4) + le64(0) + '\1' + '\0' + '\0',
          };
          EXPECT_EQ(expected, bodies);
          EXPECT_EQ(51u, bodies[3].size());
          EXPECT_EQ(4u, recorder->bodies.size());
        }
        EXPECT_NE(channels[0], channels[1]);
      },
      1);
}

// Readers already present get their channels while the writer is built: a writer destroyed at once has sent each of
// them its entries and then a close.
TEST(MinidirTest, AWriterOpensItsReadersChannelsWhileItIsBuilt) {
  run_in_thread_pool(
      [] {
        mailbox_node_t a, b;
        connect(&a, &b);
        body_recorder_t first(&b.mailbox), second(&b.mailbox);
        watchable_map_var_t<int, bcard_t> readers;
        readers.set_key(1, first.bcard<std::string, std::string>());
        readers.set_key(2, second.bcard<std::string, std::string>());
        watchable_map_var_t<std::string, std::string> values;
        values.set_key("k", "v");
        { writer_t writer(&a.mailbox, &values, &readers); }
        for (body_recorder_t *recorder : {&first, &second}) {
          recorder->wait_for_count(2);
          const std::vector<std::string> bodies = recorder->by_token();
          ASSERT_EQ(2u, bodies.size());
          EXPECT_EQ(std::string("\0\x01\x01k\x01\x01v", 7), bodies[0].substr(48));
          EXPECT_EQ(std::string("\x01\0\0", 3), bodies[1].substr(48));
        }
      },
      1);
}

// One channel's updates as a writer would send them, delivered in another order.
struct scripted_update_t {
  uint64_t token;
  bool closing;
  std::optional<std::string> key;
  std::optional<std::string> value;
};

TEST(MinidirTest, AReaderAppliesAChannelsUpdatesInTheOrderOfTheirTokens) {
  struct case_t {
    const char *name;
    std::vector<scripted_update_t> delivered;
    std::vector<std::string> changes;
  };
  const std::vector<case_t> cases = {
      {"a delete that overtakes its set", {{2, false, "k", {}}, {1, false, "k", "v"}}, {"k=v", "k gone"}},
      {"a replacement that overtakes its set",
       {{3, false, "end", "x"}, {2, false, "k", "new"}, {1, false, "k", "old"}},
       {"k=old", "k=new", "end=x"}},
      {"a close that overtakes the sets before it",
       {{3, true, {}, {}}, {2, false, "l", "w"}, {1, false, "k", "v"}},
       {"k=v", "l=w", "k gone", "l gone"}},
      // Kinds that do not fit their fields take their turn and change nothing.
      {"a set without a key, a close with a key",
       {{3, false, "k", "v"}, {2, true, "k", {}}, {1, false, {}, "v"}},
       {"k=v"}},
  };
  run_in_thread_pool(
      [&] {
        mailbox_node_t n;
        test_support::captured_log_t log;
        for (const case_t &c : cases) {
          SCOPED_TRACE(c.name);
          reader_t reader(&n.mailbox);
          history_t history(reader.get_values());
          const uuid_u channel = generate_uuid();
          for (const scripted_update_t &u : c.delivered)
            send_mailbox(&n.mailbox, reader.get_bcard().update_mailbox, n.me(), channel,
                         fifo_enforcer_write_token_t(u.token, 0), u.closing, u.key, u.value);
          history.wait_for_count(c.changes.size());
          EXPECT_EQ(c.changes, history.changes);
        }
        EXPECT_TRUE(logged(log, "do not fit its kind"));
      },
      1);
}

// Keys name the server that writes them, so two channels never set one key; when one does anyway, the key stays
// with the channel that set it first, and the process keeps running.
TEST(MinidirTest, AKeyThatAnotherChannelHoldsIsNotTaken) {
  run_in_thread_pool(
      [] {
        mailbox_node_t n;
        reader_t reader(&n.mailbox);
        test_support::captured_log_t log;
        history_t history(reader.get_values());
        const uuid_u first = generate_uuid(), second = generate_uuid();
        auto send = [&](const uuid_u &channel, uint64_t token, bool closing, std::optional<std::string> value) {
          send_mailbox(&n.mailbox, reader.get_bcard().update_mailbox, n.me(), channel,
                       fifo_enforcer_write_token_t(token, 0), closing,
                       closing ? std::optional<std::string>() : std::optional<std::string>("k"), value);
        };
        send(first, 1, false, "a");
        history.wait_for_count(1);
        send(second, 1, false, "b");
        send(first, 2, true, std::nullopt);
        history.wait_for_count(2);
        send(second, 2, false, "c");
        history.wait_for_count(3);
        EXPECT_EQ((std::vector<std::string>{"k=a", "k gone", "k=c"}), history.changes);
        EXPECT_TRUE(logged(log, "another channel holds its key"));
      },
      1);
}

TEST(MinidirTest, ClosesAndDisconnectionsTakeAwayOnlyTheirOwnEntries) {
  run_in_thread_pool(
      [] {
        reader_and_two_peers_t nodes;
        mailbox_node_t &r = nodes.r, &a = nodes.a, &b = nodes.b;
        reader_t &reader = nodes.reader;
        watchable_map_var_t<int, bcard_t> readers;
        readers.set_key(0, reader.get_bcard());
        watchable_map_var_t<std::string, std::string> from_a, from_b;
        from_a.set_key("a1", "x");
        from_a.set_key("a2", "y");
        from_b.set_key("b1", "z");
        std::optional<writer_t> writer_a(std::in_place, &a.mailbox, &from_a, &readers);
        std::optional<writer_t> writer_b(std::in_place, &b.mailbox, &from_b, &readers);
        wait_for_entries(reader.get_values(), {{"a1", "x"}, {"a2", "y"}, {"b1", "z"}}, "both writers' entries");

        // A destroyed writer closes its channel; the other writer's entry stays.
        writer_a.reset();
        wait_for_entries(reader.get_values(), {{"b1", "z"}}, "the close of the first writer");

        // A disconnection sends nothing, yet every entry of that peer goes.
        b.node.run.reset();
        wait_for_peer(&r.node.cluster, b.me(), false);
        wait_for_entries(reader.get_values(), {}, "the entries of the disconnected peer going");

        // When it is back, the writer opens a new channel and sends everything again.
        b.node.start();
        connect(&b, &r);
        from_b.set_key("b2", "w");
        wait_for_entries(reader.get_values(), {{"b1", "z"}, {"b2", "w"}}, "the entries after reconnection");

        // A reader key whose card names another mailbox is a new reader: the old one is closed, the new one gets
        // everything.
        reader_t successor(&r.mailbox);
        readers.set_key(0, successor.get_bcard());
        wait_for_entries(reader.get_values(), {}, "the close of the replaced reader");
        wait_for_entries(successor.get_values(), {{"b1", "z"}, {"b2", "w"}}, "the entries at the new reader");

        // A reader leaving the readers map is closed: the writer's entries leave it.
        readers.delete_key(0);
        wait_for_entries(successor.get_values(), {}, "the close of the removed reader");
      },
      1);
}

// Updates that wait for a token that never comes hold up neither the loss of their peer, nor the close of their
// channel, nor the reader's end.
TEST(MinidirTest, UpdatesWaitingForAnEarlierTokenGoWithTheirPeerOrTheReader) {
  run_in_thread_pool(
      [] {
        reader_and_two_peers_t nodes;
        const auto address = nodes.reader.get_bcard().update_mailbox;
        const uuid_u channel = generate_uuid();
        // From a: one update that applies, one that waits for token 2.
        send_mailbox(&nodes.a.mailbox, address, nodes.a.me(), channel, fifo_enforcer_write_token_t(1, 0), false,
                     std::optional<std::string>("k"), std::optional<std::string>("v"));
        send_mailbox(&nodes.a.mailbox, address, nodes.a.me(), channel, fifo_enforcer_write_token_t(3, 0), false,
                     std::optional<std::string>("late"), std::optional<std::string>("w"));
        wait_for_entries(nodes.reader.get_values(), {{"k", "v"}}, "the first update");
        nodes.a.node.run.reset();
        wait_for_entries(nodes.reader.get_values(), {}, "the entries of the lost peer going");
        // From b, one that still waits when its channel closes before it, and while the reader goes away.
        send_mailbox(&nodes.b.mailbox, address, nodes.b.me(), channel, fifo_enforcer_write_token_t(3, 0), false,
                     std::optional<std::string>("never"), std::optional<std::string>("x"));
        send_mailbox(&nodes.b.mailbox, address, nodes.b.me(), channel, fifo_enforcer_write_token_t(1, 0), true,
                     std::optional<std::string>(), std::optional<std::string>());
        send_mailbox(&nodes.b.mailbox, address, nodes.b.me(), generate_uuid(), fifo_enforcer_write_token_t(1, 0), false,
                     std::optional<std::string>("b"), std::optional<std::string>("y"));
        wait_for_entries(nodes.reader.get_values(), {{"b", "y"}}, "the update from the other peer");
      },
      1);
}

TEST(MinidirTest, AReaderWhosePeerConnectsLateGetsEveryEntryThen) {
  run_in_thread_pool(
      [] {
        mailbox_node_t a, r;
        reader_t reader(&r.mailbox);
        watchable_map_var_t<int, bcard_t> readers;
        readers.set_key(0, reader.get_bcard());
        watchable_map_var_t<std::string, std::string> values;
        values.set_key("k", "v");
        writer_t writer(&a.mailbox, &values, &readers);
        values.set_key("l", "w");
        connect(&a, &r);
        wait_for_entries(reader.get_values(), {{"k", "v"}, {"l", "w"}}, "the entries after the connection");
      },
      1);
}

// Bodies that do not read are refused by the mailbox with its warning; the channel still works afterwards.
TEST(MinidirTest, UpdateBodiesThatDoNotReadAreDropped) {
  run_in_thread_pool(
      [] {
        mailbox_node_t n;
        reader_t reader(&n.mailbox);
        test_support::captured_log_t log;
        const uuid_u channel = generate_uuid();
        const std::string head = uuid_bytes(n.me().get_uuid()) + uuid_bytes(channel) + le64(1) + le64(0);
        const std::string bad[] = {
            head + '\2' + '\0' + '\0',                                    // closing flag 2
            head + '\0' + '\2' + str_bytes("k") + '\0',                   // key presence 2
            head + '\0' + '\1' + str_bytes("k") + '\2' + str_bytes("v"),  // value presence 2
            head.substr(0, 40),                                           // ends inside the token
        };
        for (const std::string &body : bad) {
          rpc_test::raw_body_t writer(body);
          send_mailbox_message(&n.mailbox, reader.get_bcard().update_mailbox.addr, &writer);
        }
        send_mailbox(&n.mailbox, reader.get_bcard().update_mailbox, n.me(), channel, fifo_enforcer_write_token_t(1, 0),
                     false, std::optional<std::string>("k"), std::optional<std::string>("v"));
        wait_for_entries(reader.get_values(), {{"k", "v"}}, "the valid update");
        size_t warnings = 0;
        for (const auto &line : log.lines)
          warnings += line.second.find("Received an invalid cluster message from a peer.") != std::string::npos;
        EXPECT_EQ(4u, warnings);
      },
      1);
}

// A peer cannot write in another connected peer's name: the sender is the connection's peer, and a body that
// names another one is dropped.
TEST(MinidirTest, AnUpdateWhoseBodyNamesAnotherPeerIsDropped) {
  run_in_thread_pool(
      [] {
        reader_and_two_peers_t nodes;
        mailbox_node_t &a = nodes.a, &b = nodes.b;
        reader_t &reader = nodes.reader;
        test_support::captured_log_t log;
        const auto address = reader.get_bcard().update_mailbox;
        send_mailbox(&a.mailbox, address, b.me(), generate_uuid(), fifo_enforcer_write_token_t(1, 0), false,
                     std::optional<std::string>("forged"), std::optional<std::string>("x"));
        send_mailbox(&a.mailbox, address, a.me(), generate_uuid(), fifo_enforcer_write_token_t(1, 0), false,
                     std::optional<std::string>("own"), std::optional<std::string>("y"));
        wait_for_entries(reader.get_values(), {{"own", "y"}}, "the update in the sender's own name");
        EXPECT_TRUE(logged(log, "Dropped a minidir update from peer " + uuid_to_str(a.me().get_uuid()) +
                                    ": it names another peer as its sender."));
        // The entry belongs to the peer it came from.
        a.node.run.reset();
        wait_for_entries(reader.get_values(), {}, "the sender's entries going with its connection");
      },
      1);
}

}  // namespace raft_minidir_test
}  // namespace
