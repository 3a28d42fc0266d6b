// Mailboxes over the connection manager: ids per thread, addresses, delivery to this process (after the sender's
// call, on the mailbox's thread, with no coroutine for a message until it gets there) and to a peer, the sender a
// mailbox is told of, bodies that do not read, functions that fail, shutdown while a call waits, the disconnect
// watcher, and the refusal of bad frames from a peer; messages of types that move between threads as objects, and
// mailboxes that take the arguments of their messages.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/archive/stl_types.hpp"
#include "base/archive/test_streams.hpp"
#include "core/concurrency/cond_var.hpp"
#include "datum/error.hpp"
#include "rpc/mailbox/mailbox_callbacks.hpp"
#include "rpc/mailbox/mailbox_manager.hpp"
#include "rpc/mailbox/raw_body.hpp"
#include "rpc/mailbox/typed.hpp"
#include "rpc/mailbox_node.hpp"
#include "rpc/test_cluster.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"
#include "support/captured_log.hpp"
#include "support/expect_stop.hpp"
#include "support/held_thread.hpp"
#include "support/little_endian.hpp"
#include "support/memory_mappings.hpp"

namespace mailbox_test_types {

// A value that goes to a mailbox of this process as an object when it says it may; `prepared` is not in its bytes,
// so a receiver sees it set only when the object itself came.
struct note_t {
  std::string text;
  // Travels in the bytes too, after the text, so a note that arrives as bytes still says what the
  // sender chose.
  bool may_move = true;
  bool prepared = false;
};

// Leaves `prepared` out, so a note rebuilt from bytes has its default, false. The order of the two
// fields must match deserialize_note.
void serialize_note(write_message_t *wm, const note_t &note) {
  serialize<cluster_version_t::CLUSTER>(wm, note.text);
  serialize<cluster_version_t::CLUSTER>(wm, note.may_move);
}

// Stops at the first failure, so the flag is not read from a stream that has already failed on the
// text.
archive_result_t deserialize_note(read_stream_t *s, note_t *note) {
  archive_result_t res = deserialize<cluster_version_t::CLUSTER>(s, &note->text);
  return res == archive_result_t::SUCCESS ? deserialize<cluster_version_t::CLUSTER>(s, &note->may_move) : res;
}

ARCHIVE_SAME_IN_EVERY_VERSION(note_t, serialize_note, deserialize_note)

}  // namespace mailbox_test_types

// Has to stand before the first use of a mailbox or a send with note_t: a specialization declared
// after the template was instantiated for that type is ill-formed.
template <>
struct mailbox_local_form_t<mailbox_test_types::note_t> {
  static constexpr bool enabled = true;
  // Asked of the value and not just the type, so notes sent to one mailbox can go either way, as
  // the mixed sends below do.
  static bool moves(const mailbox_test_types::note_t &note) { return note.may_move; }
  // The mark lands on the object that is delivered; the tests check that the sender's own note
  // stays unmarked.
  static void prepare(mailbox_test_types::note_t *note) { note->prepared = true; }
};

namespace {
namespace mailbox_test {

using mailbox_test_types::note_t;

using archive_test::scripted_read_stream_t;
using archive_test::serialized;
using rpc_test::raw_body_t;
using rpc_test::running_t;
using rpc_test::test_node_t;
using rpc_test::wait_for_peer;
using rpc_test::wait_for;
using test_support::le32;
using test_support::le64;

// Searches for a part of the line, so a test can name the fixed wording without spelling out
// whatever surrounds it.
bool logged(const test_support::captured_log_t &log, const std::string &text) {
  for (const auto &line : log.lines)
    if (line.second.find(text) != std::string::npos)
      return true;
  return false;
}

TEST(MailboxTest, IdsAndAddresses) {
  run_in_thread_pool(
      [] {
        // The test body starts on the pool's last thread.
        on_thread_t zero(0);
        connectivity_cluster_t cluster;
        mailbox_manager_t manager(&cluster, 'M');
        auto ignore = [](const signal_t *) {};
        mailbox_t<void()> first(&manager, ignore);
        mailbox_t<void()> second(&manager, ignore);
        // Ids on thread 0 count up from 1; 0 is left to the nil address.
        EXPECT_EQ(1u, first.get_address().addr.mailbox_id);
        EXPECT_EQ(2u, second.get_address().addr.mailbox_id);
        EXPECT_EQ(0, first.get_address().addr.thread);
        EXPECT_EQ(cluster.get_me(), first.get_address().get_peer());
        {
          on_thread_t other(1);
          mailbox_t<void()> on_one(&manager, ignore);
          // This is 2^63, half of the 64-bit range. Starting thread 1 there keeps its ids apart
          // from thread 0's 1, 2, 3 without the threads sharing a counter.
          EXPECT_EQ(9223372036854775808ull, on_one.get_address().addr.mailbox_id);
          EXPECT_EQ(1, on_one.get_address().addr.thread);
        }
        // Ids are not reused.
        { mailbox_t<void()> third(&manager, ignore);
          // The third mailbox is gone before the fourth is made, yet the fourth gets 4 and not 3.
          // An old address therefore cannot reach a newer mailbox.
          EXPECT_EQ(3u, third.get_address().addr.mailbox_id); }
        mailbox_t<void()> fourth(&manager, ignore);
        EXPECT_EQ(4u, fourth.get_address().addr.mailbox_id);

        const std::string text = first.get_address().human_readable();
        // The readable form is the peer's uuid, the thread and the id, joined by colons.
        EXPECT_EQ(uuid_to_str(cluster.get_me().get_uuid()) + ":0:1", text);
      },
      1);

  // A default-constructed address is nil and can be examined outside the thread pool. Its thread
  // is -1, which no real mailbox has.
  const mailbox_addr_t<void(int)> nil;
  EXPECT_TRUE(nil.is_nil());
  EXPECT_EQ(-1, nil.addr.thread);
  EXPECT_EQ(0u, nil.addr.mailbox_id);
  EXPECT_EQ("00000000-0000-0000-0000-000000000000:-1:0", nil.human_readable());
  // Asking a nil address for its peer stops the process instead of returning a nil peer, so
  // callers must test is_nil first.
  EXPECT_TRUE(test_support::stops_with([&] { nil.get_peer(); }, "A nil address has no peer"));
}

TEST(MailboxTest, AddressIsTwentyEightBytes) {
  // The 28 bytes are 16 for the uuid, 4 for the thread and 8 for the id. The message signature is
  // part of the C++ type alone and adds nothing to them.
  raw_mailbox_t::address_t addr(peer_id_t(generate_uuid()), 3, 0x1122334455667788ull);
  mailbox_addr_t<void(int)> typed;
  typed.addr = addr;
  const std::string bytes = serialized(typed);
  EXPECT_EQ(archive_test::uuid_bytes(addr.peer.get_uuid()) + le32(3) + le64(0x1122334455667788ull), bytes);
  // Each proper prefix, from 0 to 27 bytes, must fail to read, so a truncated address is never
  // taken for a whole one.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    mailbox_addr_t<void(int)> back;
    EXPECT_NE(archive_result_t::SUCCESS, archive_test::read_as<cluster_version_t::CLUSTER>(bytes.substr(0, cut), &back));
  }
  mailbox_addr_t<void(int)> back;
  ASSERT_EQ(archive_result_t::SUCCESS, archive_test::read_as<cluster_version_t::CLUSTER>(bytes, &back));
  EXPECT_EQ(typed, back);
}

TEST(MailboxTest, LocalDeliveryComesAfterTheSendAndOnTheMailboxThread) {
  run_in_thread_pool(
      [] {
        on_thread_t zero(0);
        test_node_t node;
        mailbox_manager_t manager(&node.cluster, 'M');
        running_t running(&node);

        std::vector<std::string> received;
        threadnum_t ran_on = -1;
        cond_t got;
        mailbox_t<void(int, std::string)> here(&manager, [&](const signal_t *, const int &n, const std::string &s) {
          received.push_back(std::to_string(n) + s);
          ran_on = get_thread_id();
          got.pulse_if_not_already_pulsed();
        });
        send_mailbox(&manager, here.get_address(), 7, std::string("seven"));
        // Nothing between the send and this check gives up the thread, so a non-empty list could
        // only mean that the function ran inside send_mailbox.
        EXPECT_TRUE(received.empty()) << "delivered inside the sender's call";
        wait_for(&got, "the local delivery");
        EXPECT_EQ(std::vector<std::string>{"7seven"}, received);
        EXPECT_EQ(0, ran_on);

        cond_t got_there;
        {
          on_thread_t other(1);
          // A mailbox belongs to the thread it is made on, so it is made, and at the end of the
          // block destroyed, while this coroutine is on thread 1.
          mailbox_t<void()> there(&manager, [&](const signal_t *) {
            ran_on = get_thread_id();
            got_there.pulse();
          });
          {
            // Goes back to thread 0 just for the send, so that the message really crosses from one
            // thread to another.
            on_thread_t back(0);
            send_mailbox(&manager, there.get_address());
          }
          wait_for(&got_there, "the delivery to another thread");
        }
        EXPECT_EQ(1, ran_on);
      },
      1);
}

// A value that may move goes to a mailbox of this process as the object, prepared on the way, and one that may not
// as its bytes, in the order they were sent; the same values go to a peer as bytes; and a message of objects whose
// address names a mailbox of another signature is dropped with a log line.
TEST(MailboxTest, ValuesThatMayMoveGoAsObjectsInLineWithTheRest) {
  run_in_thread_pool(
      [] {
        on_thread_t zero(0);
        rpc_test::mailbox_node_t a, b;
        rpc_test::connect(&a, &b);
        test_support::captured_log_t log;

        // Filled on thread 0 alone, where the mailbox lives, so it needs no lock although four of
        // the messages are sent from thread 1.
        std::vector<std::string> received;
        cond_t from_peer, got_all;
        mailbox_t<void(note_t)> here(&a.mailbox, [&](const signal_t *, const note_t &note) {
          EXPECT_EQ(0, get_thread_id());
          received.push_back(note.text + (note.prepared ? " object" : " bytes"));
          // The counts are one message from the peer and then four local ones. Waiting for the
          // first before sending the others fixes its place in the expected list.
          if (received.size() == 1)
            from_peer.pulse();
          if (received.size() == 5)
            got_all.pulse();
        });

        // This note may move, but the address names another process than the sender's, so it has
        // to be written out and arrives unprepared.
        send_mailbox(&b.mailbox, here.get_address(), note_t{"from a peer"});
        wait_for(&from_peer, "the remote delivery");
        note_t moving{"first"};
        {
          // Sending from thread 1 makes the objects and the bytes cross threads together. They
          // alternate, so objects overtaking bytes, or the reverse, would change the received
          // order.
          on_thread_t one(1);
          send_mailbox(&a.mailbox, here.get_address(), moving);
          send_mailbox(&a.mailbox, here.get_address(), note_t{"second", false});
          send_mailbox(&a.mailbox, here.get_address(), note_t{"third"});
          send_mailbox(&a.mailbox, here.get_address(), note_t{"fourth", false});
        }
        wait_for(&got_all, "the local deliveries");
        const std::vector<std::string> expected = {"from a peer bytes", "first object", "second bytes", "third object",
                                                   "fourth bytes"};
        EXPECT_EQ(expected, received);
        // `moving` was passed by name and its delivered object was marked as prepared; the
        // sender's own value staying unmarked shows that the delivered one was a separate object.
        EXPECT_FALSE(moving.prepared) << "the sender's value was changed";

        bool astray_called = false;
        mailbox_t<void(std::string)> other(&a.mailbox,
                                           [&](const signal_t *, const std::string &) { astray_called = true; });
        // Copying the raw address gets past the compile-time match of signatures: a message of
        // note_t now goes to a mailbox that takes a std::string, and the mismatch has to be caught
        // on delivery.
        mailbox_addr_t<void(note_t)> mismatched;
        mismatched.addr = other.get_address().addr;
        send_mailbox(&a.mailbox, mismatched, note_t{"astray"});
        cond_t last;
        // The marker is sent after the stray message to the same thread, so once it arrives the
        // stray one has been dealt with. Without it the checks below could run too early.
        mailbox_t<void()> marker(&a.mailbox, [&](const signal_t *) { last.pulse(); });
        send_mailbox(&a.mailbox, marker.get_address());
        wait_for(&last, "the marker delivery");
        EXPECT_FALSE(astray_called);
        EXPECT_TRUE(logged(log, "Received an invalid cluster message from a peer."));
      },
      2);
}

TEST(MailboxTest, AMailboxThatTakesItsArgumentsGetsEachMessagesOwn) {
  run_in_thread_pool(
      [] {
        on_thread_t zero(0);
        rpc_test::mailbox_node_t a, b;
        rpc_test::connect(&a, &b);

        std::vector<std::string> received;
        cond_t from_peer, got_all;
        // With mailbox_takes_args the function gets its argument as an rvalue and may empty it,
        // instead of seeing it through a const reference.
        mailbox_t<void(note_t)> here(&a.mailbox, mailbox_takes_args, [&](const signal_t *, note_t &&note) {
          // Really moves the text out, so a value shared with the sender would be left changed;
          // only the text is moved from, and `prepared` can still be read below.
          const std::string text = std::move(note.text);
          received.push_back(text + (note.prepared ? " object" : " bytes"));
          if (received.size() == 1)
            from_peer.pulse();
          if (received.size() == 3)
            got_all.pulse();
        });

        send_mailbox(&b.mailbox, here.get_address(), note_t{"from a peer"});
        wait_for(&from_peer, "the remote delivery");
        // Sent by name, not as a temporary. The function takes the text of what it receives, so
        // this note keeping its text shows that the message had a copy.
        const note_t kept{"kept"};
        {
          on_thread_t one(1);
          send_mailbox(&a.mailbox, here.get_address(), kept);
          send_mailbox(&a.mailbox, here.get_address(), note_t{"written", false});
        }
        wait_for(&got_all, "the local deliveries");
        const std::vector<std::string> expected = {"from a peer bytes", "kept object", "written bytes"};
        EXPECT_EQ(expected, received);
        EXPECT_EQ("kept", kept.text) << "the sender's value was taken";
      },
      2);
}

TEST(MailboxTest, AFunctionThatNeverWaitsRunsInTheDeliveryInTheOrderSent) {
  run_in_thread_pool(
      [] {
        on_thread_t zero(0);
        rpc_test::mailbox_node_t a, b;
        rpc_test::connect(&a, &b);

        // Each message's text, and whether its function ran outside any coroutine.
        std::vector<std::pair<std::string, bool>> received;
        cond_t from_peer, got_all;
        // The optional lets the mailbox be made and destroyed on thread 1 while the variable
        // itself lives in a scope of thread 0.
        std::optional<mailbox_t<void(note_t)>> there;
        {
          on_thread_t one(1);
          // The mailbox_never_waits tag is a promise by the function: it may run outside a
          // coroutine, where nothing can be suspended, so it must not wait. This one just appends
          // and pulses.
          there.emplace(&a.mailbox, mailbox_takes_args, mailbox_never_waits, [&](const signal_t *, note_t &&note) {
            // coro_t::self() is null when no coroutine is running, which is how the test tells the
            // two ways of delivery apart.
            received.emplace_back(std::move(note.text), coro_t::self() == nullptr);
            if (received.size() == 1)
              from_peer.pulse();
            if (received.size() == 5)
              got_all.pulse();
          });
        }

        send_mailbox(&b.mailbox, there->get_address(), note_t{"peer"});
        wait_for(&from_peer, "the remote delivery");
        // Sent before the batch exists, so the expected list covers a single send as well as a
        // group.
        send_mailbox(&a.mailbox, there->get_address(), note_t{"alone"});
        {
          // The three sends are made during the life of the batch object. The wait comes after the
          // block has closed, so it does not hold the batch open while waiting for its messages.
          const mailbox_manager_t::send_batch_t batch(&a.mailbox);
          send_mailbox(&a.mailbox, there->get_address(), note_t{"first"});
          send_mailbox(&a.mailbox, there->get_address(), note_t{"second"});
          send_mailbox(&a.mailbox, there->get_address(), note_t{"third"});
        }
        wait_for(&got_all, "the local deliveries");
        // A peer's message is read in its connection's coroutine; this process's run in the thread's own turn.
        const std::vector<std::pair<std::string, bool>> expected = {
            {"peer", false}, {"alone", true}, {"first", true}, {"second", true}, {"third", true}};
        EXPECT_EQ(expected, received);
        // Returns to thread 1 because the mailbox was made there and has to be destroyed there;
        // the optional's own destructor then finds nothing left to do.
        on_thread_t one(1);
        there.reset();
      },
      2);
}

TEST(MailboxTest, MessagesOnTheirWayToABusyThreadTakeNoCoroutine) {
  run_in_thread_pool(
      [] {
        on_thread_t zero(0);
        test_node_t node;
        mailbox_manager_t manager(&node.cluster, 'M');
        running_t running(&node);
        constexpr int count = 10000;
        int received = 0;
        cond_t all;
        std::optional<mailbox_t<void(int)>> there;
        {
          on_thread_t one(1);
          there.emplace(&manager, [&](const signal_t *, const int &n) {
            // `received` is the number of earlier deliveries, so message 0 must find 0, message 1
            // must find 1, and so on. One overtaking message would break the match.
            EXPECT_EQ(received, n) << "in the order sent";
            if (++received == count)
              all.pulse();
          });
        }
        // Both baselines are taken after the cluster and the mailbox are set up, so the
        // differences come from the sends and not from the setup.
        const size_t mappings_before = test_support::memory_mappings();
        const int64_t coroutines_before = coro_t::active_count();
        int64_t on_their_way = 0;
        size_t mappings = 0;
        {
          // Every message waits in thread 1's queue until all are sent.
          test_support::held_thread_t held(1);
          for (int i = 0; i < count; ++i) send_mailbox(&manager, there->get_address(), i);
          // Measured while thread 1 is still held. After its release the queue could drain before
          // the count was taken, and the number would say nothing about waiting messages.
          on_their_way = coro_t::active_count() - coroutines_before;
          mappings = test_support::memory_mappings();
        }
        wait_for(&all, "the deliveries");
        // With a coroutine for each waiting message this would be near 10000. The limit of 100
        // leaves room for unrelated coroutines, as the 200 below does for unrelated mappings.
        EXPECT_LT(on_their_way, 100);
        EXPECT_LT(mappings, mappings_before + 200);
        on_thread_t one(1);
        there.reset();
      },
      2);
}

TEST(MailboxTest, BodiesThatDoNotReadAreLoggedAndDropped) {
  run_in_thread_pool(
      [] {
        test_node_t node;
        mailbox_manager_t manager(&node.cluster, 'M');
        running_t running(&node);
        test_support::captured_log_t log;

        std::vector<uint64_t> received;
        cond_t got;
        mailbox_t<void(uint64_t)> here(&manager, [&](const signal_t *, const uint64_t &n) {
          received.push_back(n);
          got.pulse_if_not_already_pulsed();
        });
        // Ends inside the argument: dropped with a warning. Extra bytes after it: accepted.
        raw_body_t short_body(le64(5).substr(0, 5));
        // Five of the argument's eight bytes are sent, so reading the uint64_t runs out of input
        // and the function is not called.
        send_mailbox_message(&manager, here.get_address().addr, &short_body);
        raw_body_t long_body(le64(6) + "tail");
        send_mailbox_message(&manager, here.get_address().addr, &long_body);
        wait_for(&got, "the delivery");
        // The short message was sent first, so by the time 6 arrives the short one has been
        // handled too; a list of just {6} shows that it was dropped and that "tail" was ignored.
        EXPECT_EQ(std::vector<uint64_t>{6}, received);
        EXPECT_TRUE(logged(log, "Received an invalid cluster message from a peer."));

        // A destroyed mailbox, or a thread this process does not have: dropped without a word.
        raw_mailbox_t::address_t gone;
        {
          // Lives just long enough to give out an address. Its id is not used again, so the
          // message sent to it later finds no mailbox, and a call of this function would fail the
          // test.
          mailbox_t<void(uint64_t)> brief(&manager, [&](const signal_t *, const uint64_t &) { ADD_FAILURE(); });
          gone = brief.get_address().addr;
        }
        // Taken after the warning for the short body, so that the comparison at the end sees just
        // the lines added by the three messages below.
        const size_t lines = log.lines.size();
        raw_body_t body(le64(1));
        send_mailbox_message(&manager, gone, &body);
        raw_mailbox_t::address_t no_thread = here.get_address().addr;
        // The id still belongs to a live mailbox and only the thread is wrong. 99 is beyond the
        // pool's threads and -5 is below zero, so the check has to cover both ends.
        no_thread.thread = 99;
        send_mailbox_message(&manager, no_thread, &body);
        no_thread.thread = -5;
        send_mailbox_message(&manager, no_thread, &body);
        // A message to a live mailbox sent after them is delivered after them on this thread.
        cond_t last;
        mailbox_t<void()> marker(&manager, [&](const signal_t *) { last.pulse(); });
        send_mailbox(&manager, marker.get_address());
        wait_for(&last, "the marker delivery");
        EXPECT_EQ(lines, log.lines.size());
      },
      1);
}

// Whatever the function throws for a message, from this process or from a peer, drops that message with a log line;
// the process, the mailbox and the connection go on.
TEST(MailboxTest, AFunctionThatFailsDropsItsMessageWithALogLine) {
  run_in_thread_pool(
      [] {
        rpc_test::mailbox_node_t a, b;
        rpc_test::connect(&a, &b);
        mailbox_manager_t &ma = a.mailbox;
        mailbox_manager_t &mb = b.mailbox;
        test_support::captured_log_t log;

        const std::string query_error = "String `` (truncated) is not a UTF-8 string; Invalid initial byte seen at "
                                        "position 0.";
        // The fixed underlying type matches the int32_t the mailbox takes, and the rising values
        // let the sorted list below be written in the order of declaration.
        enum failure_t : int32_t { query, standard, unknown, none };
        std::vector<int32_t> handled;
        cond_t all_handled;
        mailbox_t<void(int32_t)> box(&mb, [&](const signal_t *, const int32_t &failure) {
          // Recorded before the throw, so failed calls count as well: two senders with four
          // messages each make 8.
          handled.push_back(failure);
          if (handled.size() == 8)
            all_handled.pulse();
          switch (failure) {
            case query:
              throw ql::datum_exc_t(ql::base_exc_t::QUERY_LOGIC, query_error);
            case standard:
              throw std::runtime_error("out of luck");
            case unknown:
              // Throws a plain int32_t, which has nothing to do with std::exception, so a handler
              // for that type alone would let it through.
              throw failure;
            default:
              return;
          }
        });
        // The mailbox lives on `mb`: messages sent through `ma` cross the connection, and those
        // sent through `mb` stay inside the process. Both ways of delivery meet each of the four
        // outcomes.
        for (mailbox_manager_t *sender : {&ma, &mb})
          for (int32_t failure : {query, standard, unknown, none})
            send_mailbox(sender, box.get_address(), failure);
        wait_for(&all_handled, "the eight calls");
        // The remote and the local messages may interleave.
        std::sort(handled.begin(), handled.end());
        EXPECT_EQ((std::vector<int32_t>{query, query, standard, standard, unknown, unknown, none, none}), handled);
        EXPECT_TRUE(logged(log, "Dropped a cluster message whose handling failed: " + query_error)) << log.lines.size();
        // The connection to the peer still carries messages.
        cond_t after;
        // Sent through `ma`, so it has to cross the same connection that carried the failing
        // messages.
        mailbox_t<void()> marker(&mb, [&](const signal_t *) { after.pulse(); });
        send_mailbox(&ma, marker.get_address());
        wait_for(&after, "a delivery after the failures");
      },
      1);
}

TEST(MailboxTest, DestroyingAMailboxInterruptsItsCallsAndWaitsForThem) {
  run_in_thread_pool(
      [] {
        test_node_t node;
        mailbox_manager_t manager(&node.cluster, 'M');
        running_t running(&node);
        cond_t waiting;
        // Both flags are declared outside the mailbox's block, so the function can still set them
        // during the destructor and the test can read them after it.
        bool interrupted = false;
        bool returned = false;
        {
          mailbox_t<void()> box(&manager, [&](const signal_t *interruptor) {
            // Tells the test that the call has begun. Destroying the mailbox before that would not
            // show what happens to a call already waiting.
            waiting.pulse();
            // Nothing pulses this, so the interruptor is the one way out of the wait.
            cond_t never;
            try {
              wait_interruptible(&never, interruptor);
            } catch (const interrupted_exc_t &) {
              interrupted = true;
              // Gives the thread away between the interruption and the end of the call. A
              // destructor that interrupted but did not wait would finish here, and `returned`
              // would still be false when it is checked.
              coro_t::yield();
              returned = true;
              throw;
            }
          });
          send_mailbox(&manager, box.get_address());
          wait_for(&waiting, "the call");
        }
        EXPECT_TRUE(interrupted);
        EXPECT_TRUE(returned);
      },
      1);
}

// A body writer that holds its send in progress until released.
class held_body_t : public mailbox_write_callback_t {
 public:
  // Takes pointers, so several sends can share one counter and one release signal.
  held_body_t(int *writing, const signal_t *release) : writing_(writing), release_(release) {}
  void write(cluster_version_t, write_message_t *) override {
    // Counted before the wait and never lowered, so it is the number of writers that have started,
    // not of those still waiting.
    ++*writing_;
    release_->wait_lazily_unordered();
  }

 private:
  int *writing_;
  const signal_t *release_;
};

TEST(MailboxTest, AThreadHasAtMostFourSendsInProgress) {
  run_in_thread_pool(
      [] {
        test_node_t node;
        mailbox_manager_t manager(&node.cluster, 'M');
        running_t running(&node);
        int delivered = 0;
        cond_t all_delivered;
        mailbox_t<void()> box(&manager, [&](const signal_t *) {
          if (++delivered == 5)
            all_delivered.pulse();
        });
        int writing = 0;
        cond_t release;
        held_body_t body(&writing, &release);
        // Five senders against a limit of four: one more than fits is enough to show that the last
        // one is held back.
        for (int i = 0; i < 5; ++i)
          coro_t::spawn_sometime([&] { send_mailbox_message(&manager, box.get_address().addr, &body); });
        // Let every sender run as far as it can.
        for (int i = 0; i < 10; ++i) coro_t::yield();
        // The fifth sender has not been asked for its body yet, so the limit applies before a
        // message is written, not after.
        EXPECT_EQ(4, writing);
        // One pulse lets the four writers go. The fifth then gets its turn and finds the signal
        // already pulsed, which brings the count to 5.
        release.pulse();
        wait_for(&all_delivered, "the five deliveries");
        EXPECT_EQ(5, writing);
      },
      1);
}

TEST(MailboxTest, SendingToTheNilAddressIsABrokenInvariant) {
  EXPECT_TRUE(test_support::stops_with(
      [] {
        run_in_thread_pool(
            [] {
              connectivity_cluster_t cluster;
              mailbox_manager_t manager(&cluster, 'M');
              // Unlike an address whose mailbox is gone, which is dropped in silence, a nil
              // address counts as a mistake of the caller and stops the process.
              send_mailbox(&manager, mailbox_addr_t<void()>());
            },
            1);
      },
      "Sending to a nil mailbox address."));
}

TEST(MailboxTest, BadFramesFromAPeerAreBadMessages) {
  run_in_thread_pool(
      [] {
        connectivity_cluster_t cluster;
        mailbox_manager_t manager(&cluster, 'M');
        // The first frame has 12 of the header's 20 bytes and the second 2 of the 3 announced body
        // bytes. The last announces 2^32, whose low 32 bits are zero: a length cut to 32 bits
        // would look like an empty body.
        const std::string frames[] = {
            le64(3) + le32(0),                                             // short header
            le64(3) + le32(0) + le64(1) + "ab",                            // short body
            le64(max_cluster_message_body_size + 1) + le32(0) + le64(1),  // over the limit
            le64(4294967296ull) + le32(0) + le64(1) + "x",
        };
        for (const std::string &frame : frames) {
          scripted_read_stream_t in({frame});
          // The frames are refused for their bytes alone, so a null connection and an empty lock
          // are enough here.
          EXPECT_THROW(manager.on_message(nullptr, auto_drainer_t::lock_t(), &in), fake_archive_exc_t);
          // The same bytes go in as a local message, so both entry points have to refuse them with
          // the same exception.
          std::vector<char> bytes(frame.begin(), frame.end());
          EXPECT_THROW(manager.on_local_message(nullptr, auto_drainer_t::lock_t(), std::move(bytes)),
                       fake_archive_exc_t);
        }
        // A local message must hold exactly its body.
        const std::string extra = le64(1) + le32(0) + le64(1) + "ab";
        EXPECT_THROW(manager.on_local_message(nullptr, auto_drainer_t::lock_t(),
                                              std::vector<char>(extra.begin(), extra.end())),
                     fake_archive_exc_t);
      },
      1);
}

// The sender is the peer of the connection, whatever the body says: a body naming a third process changes nothing.
TEST(MailboxTest, TheSenderIsThePeerOfTheConnection) {
  run_in_thread_pool(
      [] {
        test_node_t a, b;
        mailbox_manager_t ma(&a.cluster, 'M');
        mailbox_manager_t mb(&b.cluster, 'M');
        running_t running_a(&a);
        running_t running_b(&b);
        a.join(b);
        wait_for_peer(&a.cluster, b.cluster.get_me());
        wait_for_peer(&b.cluster, a.cluster.get_me());

        std::vector<std::pair<peer_id_t, peer_id_t>> received;  // (sender, peer named in the body)
        cond_t got_one, got_two;
        // A function that takes a peer_id_t ahead of the message's arguments is told the sender.
        // The argument has the same type here, so swapping the two would show in the expected
        // pairs.
        mailbox_t<void(peer_id_t)> box(&mb, [&](const signal_t *, const peer_id_t &sender, const peer_id_t &named) {
          received.emplace_back(sender, named);
          (received.size() == 1 ? got_one : got_two).pulse();
        });
        const peer_id_t third(generate_uuid());
        send_mailbox(&ma, box.get_address(), third);
        // Waiting before the second send fixes the order of the two pairs and makes sure the first
        // delivery pulses `got_one`.
        wait_for(&got_one, "the remote delivery");
        // For a message from the same process the sender is that process itself, so `b` is
        // expected and not a nil id.
        send_mailbox(&mb, box.get_address(), third);
        wait_for(&got_two, "the local delivery");
        const std::vector<std::pair<peer_id_t, peer_id_t>> expected = {{a.cluster.get_me(), third},
                                                                       {b.cluster.get_me(), third}};
        EXPECT_EQ(expected, received);
      },
      1);
}

TEST(MailboxTest, RequestAndReplyBetweenTwoProcessesAndTheDisconnectWatcher) {
  run_in_thread_pool(
      [] {
        test_node_t a, b;
        mailbox_manager_t ma(&a.cluster, 'M');
        mailbox_manager_t mb(&b.cluster, 'M');
        running_t running_a(&a);
        // Held in an optional so that `b` can be taken off the network in the middle of the test
        // while its manager and mailbox still exist.
        std::optional<running_t> running_b(&b);

        // Not connected yet: the watcher is pulsed at once, and a message is dropped.
        {
          // A watcher for a peer that is not connected must not wait for a disconnection that will
          // never come, so it starts out pulsed.
          disconnect_watcher_t before(&ma, b.cluster.get_me());
          EXPECT_TRUE(before.is_pulsed());
        }

        typedef mailbox_t<void(std::string)> reply_box_t;
        // The request carries the address of the mailbox for the answer, so the responder needs to
        // know nothing else about who asked.
        mailbox_t<void(std::string, reply_box_t::address_t)> doubler(
            &mb, [&](const signal_t *, const std::string &s, const reply_box_t::address_t &reply) {
              // The reply goes out through `mb` to an address on `a`, so it crosses the connection
              // in the other direction.
              send_mailbox(&mb, reply, s + s);
            });

        a.join(b);
        wait_for_peer(&a.cluster, b.cluster.get_me());
        wait_for_peer(&b.cluster, a.cluster.get_me());

        std::string answer;
        cond_t replied;
        reply_box_t reply(&ma, [&](const signal_t *, const std::string &s) {
          answer = s;
          replied.pulse_if_not_already_pulsed();
        });
        // Made once both sides see each other, so it starts unpulsed; the check below makes sure
        // that the later wait ends because of the disconnection.
        disconnect_watcher_t watcher(&ma, b.cluster.get_me());
        EXPECT_FALSE(watcher.is_pulsed());
        // The request has 100000 characters and the reply 200000, so bodies much larger than the
        // header travel whole in both directions.
        send_mailbox(&ma, doubler.get_address(), std::string(100000, 'q'), reply.get_address());
        wait_for(&replied, "the reply");
        EXPECT_EQ(std::string(200000, 'q'), answer);

        // Ends the run of `b`, which closes its connection. `a` keeps running and learns of the
        // loss through the watcher.
        running_b.reset();
        wait_for(&watcher, "the disconnection");
      },
      2);
}

}  // namespace mailbox_test
}  // namespace
