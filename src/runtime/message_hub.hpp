#pragma once
// The message hub of one event-loop thread. Messages sent during a pass of the loop collect in one outgoing list per
// target thread and move to their targets at the end of the pass (push_messages), at most one wake-up per target, for
// the targets this pass sent to. A target receives them on a stack without a lock: a sender pushes its list as one
// chain with a single compare-and-swap, and the target takes the whole stack with one exchange, so that a sender
// never waits on another thread that holds a lock (and may have been preempted holding it). Received
// messages run by priority, at most 32 per wake-up: the budget is halved from one priority to the next lower one, and
// every priority gets at least one. A pass whose thread has nothing else waiting (no received message, no post in its
// event queue) runs the messages it sent to itself, all of the default priority, at its end, where the next
// wake-up would have run them first, without that round through the lists and the event queue.

#include <stdint.h>

#include <atomic>

#include "runtime/event_callback.hpp"
#include "runtime/event_queue.hpp"
#include "runtime/thread_id.hpp"
#include "runtime/thread_message.hpp"

class linux_thread_pool_t;

class linux_message_hub_t : public linux_event_callback_t {
 public:
  typedef intrusive_list_t<linux_thread_message_t> msg_list_t;

  linux_message_hub_t(iocp_event_queue_t *queue, linux_thread_pool_t *thread_pool, int current_thread);
  // Everything must have been delivered.
  ~linux_message_hub_t();
  linux_message_hub_t(const linux_message_hub_t &) = delete;
  linux_message_hub_t &operator=(const linux_message_hub_t &) = delete;

  // On the owning thread: queue the message for `thread`; it reaches it at the end of this pass. The ordered form
  // runs the message at the default priority, in the order of all ordered sends from this thread to `thread`.
  void store_message_sometime(int thread, linux_thread_message_t *msg);
  void store_message_ordered(int thread, linux_thread_message_t *msg);

  // The entry for code that does not run on an event-loop thread of this pool; callable from any thread.
  void insert_external_message(linux_thread_message_t *msg);

  // The thread's pump: moves this pass's messages to their targets. Called once at the end of every pass.
  void push_messages();

  // The wake-up: files the received messages by priority and runs them within the budget.
  void on_event(int event_mask) override;

 private:
  // A set of priorities, one bit each.
  typedef uint8_t priority_set_t;
  static constexpr priority_set_t priority_bit(int priority) {
    return static_cast<priority_set_t>(1u << (priority - min_message_priority));
  }

  struct outgoing_t {
    msg_list_t msg_local_list;
    priority_set_t priorities = 0;
  };

  // Queues the message for `thread`, to run at `priority`.
  void store_message(int thread, linux_thread_message_t *msg, int priority);
  // Called by any thread: puts the list's messages, in their order, on this hub's received stack and empties the
  // list; posts the wake-up unless one is pending.
  void receive(msg_list_t *messages);
  msg_list_t &get_priority_msg_list(int priority) { return priority_msg_lists_[priority - min_message_priority]; }
  void sort_incoming_messages_by_priority();
  // Sets is-notified and posts the wake-up when it was not set yet.
  void notify_self();
  // At the end of a pass: runs the messages this pass sent to this thread when they are what the next wake-up would
  // run first, in the order sent; answers false, having run nothing, otherwise.
  bool run_own_messages_at_once(outgoing_t *own);

  // The thread's event queue and its index; the work reaches the queue through the wake-up event.
  iocp_event_queue_t *queue_;
  linux_thread_pool_t *thread_pool_;
  // Indexed by thread number.
  outgoing_t queues_[max_threads];
  // The threads whose outgoing lists are not empty, in the order they were first sent to in this pass; this thread
  // may come twice, when the messages it runs at once send to it again.
  uint8_t targets_[max_threads + 1];
  int target_count_;

  // Set from the post of the wake-up until the wake-up takes the received messages.
  std::atomic<bool> is_notified_;
  // The received messages, newest first, linked through received_next_.
  std::atomic<linux_thread_message_t *> received_;

  msg_list_t priority_msg_lists_[max_message_priority - min_message_priority + 1];

  // Set once run_own_messages_at_once ran them, until the end of the pass: what this pass sends to this thread
  // afterwards goes the usual way.
  bool running_own_;

  posted_event_t wakeup_event_;
  int current_thread_;
};
