// Three processes with the whole service stack on loopback ports: each publishes its inbox's address in its
// directory entry, finds the others' there, sends each of them a typed mailbox message and joins a change into the
// shared semilattice value; every message and every change arrives, and a process that leaves goes from the
// others' directories.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>

#include "base/archive/stl_types.hpp"
#include "core/concurrency/watchable_variable.hpp"
#include "rpc/directory/read_manager.hpp"
#include "rpc/directory/write_manager.hpp"
#include "rpc/mailbox/typed.hpp"
#include "rpc/number_set.hpp"
#include "rpc/semilattice/semilattice_manager.hpp"
#include "rpc/test_cluster.hpp"
#include "runtime/thread_pool.hpp"

namespace {
namespace cluster_services_test {

using rpc_test::number_set_t;
using rpc_test::numbers;
using rpc_test::running_t;
using rpc_test::test_node_t;
using rpc_test::wait_for;
using rpc_test::wait_for_key;
using rpc_test::wait_for_numbers;

typedef mailbox_t<void(std::string)> inbox_t;

// A directory entry: who the process is and where its inbox is.
struct card_t {
  peer_id_t peer_id;
  inbox_t::address_t inbox;
  bool operator==(const card_t &) const = default;
};

template <cluster_version_t W>
void serialize(write_message_t *wm, const card_t &x) {
  serialize<W>(wm, x.peer_id);
  serialize<W>(wm, x.inbox);
}

template <cluster_version_t W>
archive_result_t deserialize(read_stream_t *s, card_t *x) {
  archive_result_t res = deserialize<W>(s, &x->peer_id);
  if (res != archive_result_t::SUCCESS)
    return res;
  return deserialize<W>(s, &x->inbox);
}

// The services a server builds before its cluster run, and what it builds after.
struct process_t {
  explicit process_t(int n)
      : number(n),
        mailboxes(&node.cluster, 'M'),
        semilattice(&node.cluster, 'S', number_set_t()),
        directory(&node.cluster, 'D') {}

  void start() {
    running.emplace(&node);
    inbox.emplace(&mailboxes, [this](const signal_t *, const std::string &text) {
      received.insert(text);
      received_count.set_value(received.size());
    });
    card.emplace(card_t{node.cluster.get_me(), inbox->get_address()});
    directory_writer.emplace(&node.cluster, 'D', card->get_watchable().get());
  }
  void stop() {
    directory_writer.reset();
    card.reset();
    inbox.reset();
    running.reset();
  }
  peer_id_t me() const { return node.cluster.get_me(); }

  const int number;
  test_node_t node;
  mailbox_manager_t mailboxes;
  semilattice_manager_t<number_set_t> semilattice;
  directory_read_manager_t<card_t> directory;
  std::optional<running_t> running;
  std::optional<inbox_t> inbox;
  std::optional<watchable_variable_t<card_t>> card;
  std::optional<directory_write_manager_t<card_t>> directory_writer;
  std::set<std::string> received;
  watchable_variable_t<size_t> received_count{0};
};

TEST(ClusterServicesTest, ThreeProcessesFindEachOtherAndExchangeMessagesAndValues) {
  run_in_thread_pool(
      [] {
        process_t a(1), b(2), c(3);
        process_t *all[] = {&a, &b, &c};
        for (process_t *p : all) p->start();
        a.node.join(b.node);
        a.node.join(c.node);
        b.node.join(c.node);

        for (process_t *p : all) {
          for (process_t *q : all) {
            wait_for_key(
                p->directory.get_peer_values(), q->me(), [](const card_t *card) { return card != nullptr; },
                "the directory entry");
          }
        }
        for (process_t *p : all) {
          for (const auto &entry : p->directory.get_peer_values()->get_all()) {
            if (entry.first != p->me())
              send_mailbox(&p->mailboxes, entry.second.inbox, "from " + std::to_string(p->number));
          }
          p->semilattice.get_root_view()->join(numbers({p->number}));
        }
        for (process_t *p : all) {
          signal_timer_t limit(rpc_test::wait_limit_ms);
          p->received_count.get_watchable()->run_until_satisfied([](size_t n) { return n >= 2; }, &limit);
          std::set<std::string> expected;
          for (process_t *q : all)
            if (q != p)
              expected.insert("from " + std::to_string(q->number));
          EXPECT_EQ(expected, p->received);
          wait_for_numbers(p->semilattice.get_root_view(), {1, 2, 3});
        }

        c.stop();
        for (process_t *p : {&a, &b}) {
          wait_for_key(
              p->directory.get_peer_values(), c.me(), [](const card_t *card) { return card == nullptr; },
              "the removal");
          EXPECT_EQ(2u, p->directory.get_peer_values()->get_all().size());
        }
        a.stop();
        b.stop();
      },
      2);
}

}  // namespace cluster_services_test
}  // namespace
