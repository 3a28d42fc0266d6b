// Send batches: the messages of objects a thread sends while one is open go at its close, one thread message for
// those of each destination thread, each still delivered alone and in the order sent, with messages of bytes kept in
// line; the replies that a batch's deliveries send before they wait go back as one message; and a pause lets the
// messages of the coroutines that run during a wait go at once.

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/cond_var.hpp"
#include "rpc/mailbox/mailbox_manager.hpp"
#include "rpc/mailbox/typed.hpp"
#include "rpc/test_cluster.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"
#include "runtime/work_counts.hpp"

namespace send_batch_test_types {

// A text that goes between threads as an object, or as bytes when it says it may not move.
struct word_t {
  std::string text;
  bool may_move = true;
};

}  // namespace send_batch_test_types

using send_batch_test_types::word_t;

template <cluster_version_t W>
void serialize(write_message_t *wm, const word_t &word) {
  serialize<W>(wm, word.text);
  serialize<W>(wm, word.may_move);
}

template <cluster_version_t W>
archive_result_t deserialize(read_stream_t *s, word_t *word) {
  const archive_result_t res = deserialize<W>(s, &word->text);
  return res == archive_result_t::SUCCESS ? deserialize<W>(s, &word->may_move) : res;
}

template <>
struct mailbox_local_form_t<word_t> {
  static constexpr bool enabled = true;
  static bool moves(const word_t &word) { return word.may_move; }
  static void prepare(word_t *) {}
};

namespace {

using rpc_test::running_t;
using rpc_test::test_node_t;
using rpc_test::wait_for;

// The thread messages sent from one event-loop thread to another since it was made.
class thread_messages_t {
 public:
  thread_messages_t() : before_(work_counts::total(work_counts::count_t::thread_messages)) {
    work_counts::counting.store(true);
  }
  ~thread_messages_t() { work_counts::counting.store(false); }
  int64_t sent() const { return work_counts::total(work_counts::count_t::thread_messages) - before_; }

 private:
  const int64_t before_;
};

// Words received on one thread, by mailboxes of that thread, each noted as mailbox name and text.
class receiver_t {
 public:
  receiver_t(mailbox_manager_t *manager, threadnum_t thread, const std::vector<std::string> &names) {
    on_thread_t there(thread);
    for (const std::string &name : names)
      boxes_.emplace_back(manager, [this, name](const signal_t *, const word_t &word) {
        received_.push_back(name + ":" + word.text);
        if (arrived_ != nullptr && received_.size() == expected_)
          arrived_->pulse();
      });
    thread_ = thread;
  }
  ~receiver_t() {
    on_thread_t there(thread_);
    boxes_.clear();
  }

  mailbox_addr_t<void(word_t)> address(size_t box) const { return boxes_[box].get_address(); }
  // Waits until `count` words in all have come, and gives them.
  std::vector<std::string> wait_for_words(size_t count) {
    on_thread_t there(thread_);
    cond_t arrived;
    if (received_.size() < count) {
      expected_ = count;
      arrived_ = &arrived;
      wait_for(&arrived, "the words' delivery");
      arrived_ = nullptr;
    }
    return received_;
  }

 private:
  threadnum_t thread_ = 0;
  std::vector<std::string> received_;
  size_t expected_ = 0;
  cond_t *arrived_ = nullptr;
  std::deque<mailbox_t<void(word_t)>> boxes_;
};

TEST(SendBatchTest, MessagesGoAtTheCloseAsOneThreadMessagePerThreadInTheOrderSent) {
  run_in_thread_pool(
      [] {
        on_thread_t zero(0);
        test_node_t node;
        mailbox_manager_t manager(&node.cluster, 'M');
        running_t running(&node);
        receiver_t one(&manager, 1, {"a", "b"});
        receiver_t two(&manager, 2, {"c"});
        {
          const thread_messages_t messages;
          {
            const mailbox_manager_t::send_batch_t batch(&manager);
            send_mailbox(&manager, one.address(0), word_t{"1"});
            send_mailbox(&manager, two.address(0), word_t{"2"});
            send_mailbox(&manager, one.address(1), word_t{"3"});
            send_mailbox(&manager, one.address(0), word_t{"4"});
            EXPECT_LE(messages.sent(), 1) << "a message left before the batch closed";
          }
          EXPECT_EQ((std::vector<std::string>{"a:1", "b:3", "a:4"}), one.wait_for_words(3));
          EXPECT_EQ(std::vector<std::string>{"c:2"}, two.wait_for_words(1));
          const int64_t sent = messages.sent();
          // What the waits themselves sent, going to the receivers' threads and back.
          const thread_messages_t waits;
          one.wait_for_words(3);
          two.wait_for_words(1);
          // Four alone; one more is room for a message of the node's own.
          EXPECT_LE(sent - waits.sent(), 3);
        }

        // A message of bytes goes after the objects sent before it, and those sent after it wait in the batch.
        {
          const mailbox_manager_t::send_batch_t batch(&manager);
          send_mailbox(&manager, one.address(0), word_t{"5"});
          send_mailbox(&manager, one.address(1), word_t{"6", false});
          send_mailbox(&manager, one.address(0), word_t{"7"});
          // A batch opened inside the open one sends what waits when it closes.
          { const mailbox_manager_t::send_batch_t inner(&manager); }
          send_mailbox(&manager, one.address(1), word_t{"8"});
        }
        EXPECT_EQ((std::vector<std::string>{"a:1", "b:3", "a:4", "a:5", "b:6", "a:7", "b:8"}), one.wait_for_words(7));
      },
      3);
}

TEST(SendBatchTest, RepliesSentBeforeTheDeliveriesWaitGoBackAsOneMessage) {
  run_in_thread_pool(
      [] {
        on_thread_t zero(0);
        test_node_t node;
        mailbox_manager_t manager(&node.cluster, 'M');
        running_t running(&node);
        receiver_t back(&manager, 0, {"back"});
        cond_t release;
        std::optional<mailbox_t<void(word_t)>> echo, late;
        {
          on_thread_t one(1);
          echo.emplace(&manager, [&](const signal_t *, const word_t &word) {
            send_mailbox(&manager, back.address(0), word_t{"echo " + word.text});
          });
          // Answers after a wait, on its own.
          late.emplace(&manager, [&](const signal_t *, const word_t &word) {
            release.wait_lazily_unordered();
            send_mailbox(&manager, back.address(0), word_t{"late " + word.text});
          });
        }
        const thread_messages_t messages;
        {
          const mailbox_manager_t::send_batch_t batch(&manager);
          send_mailbox(&manager, echo->get_address(), word_t{"w"});
          send_mailbox(&manager, late->get_address(), word_t{"x"});
          send_mailbox(&manager, echo->get_address(), word_t{"y"});
          send_mailbox(&manager, echo->get_address(), word_t{"z"});
        }
        const std::vector<std::string> echoed = {"back:echo w", "back:echo y", "back:echo z"};
        EXPECT_EQ(echoed, back.wait_for_words(3));
        // Seven alone: four requests and three replies; one more is room for a message of the node's own.
        EXPECT_LE(messages.sent(), 3);
        {
          on_thread_t one(1);
          release.pulse();
        }
        EXPECT_EQ((std::vector<std::string>{"back:echo w", "back:echo y", "back:echo z", "back:late x"}),
                  back.wait_for_words(4));
        on_thread_t one(1);
        echo.reset();
        late.reset();
      },
      2);
}

TEST(SendBatchTest, APauseSendsWhatWaitsAndLetsOthersMessagesGoDuringTheWait) {
  run_in_thread_pool(
      [] {
        on_thread_t zero(0);
        test_node_t node;
        mailbox_manager_t manager(&node.cluster, 'M');
        running_t running(&node);
        receiver_t one(&manager, 1, {"a"});
        cond_t others_sent;
        // Runs while the batch's owner waits, and would never be answered if its message waited in the batch.
        coro_t::spawn_sometime([&] {
          send_mailbox(&manager, one.address(0), word_t{"other"});
          one.wait_for_words(2);
          others_sent.pulse();
        });
        {
          const mailbox_manager_t::send_batch_t batch(&manager);
          send_mailbox(&manager, one.address(0), word_t{"before"});
          {
            const mailbox_manager_t::send_batch_t::pause_t pause(&manager);
            wait_for(&others_sent, "the other coroutine's message");
          }
          send_mailbox(&manager, one.address(0), word_t{"after"});
        }
        EXPECT_EQ((std::vector<std::string>{"a:before", "a:other", "a:after"}), one.wait_for_words(3));
      },
      2);
}

}  // namespace
