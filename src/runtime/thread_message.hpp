#pragma once
// The base of everything that travels between the threads of the pool: coroutines, function calls run on another
// thread, console events. Delivering a message means calling its on_thread_switch() on the target thread. A message
// belongs to its sender until it runs; nobody frees it on the way.

#include "base/containers/intrusive_list.hpp"

// Priorities order the messages a thread has received; ordered sends always run at the default priority.
constexpr int min_message_priority = -2;
constexpr int default_message_priority = 0;
constexpr int max_message_priority = 2;

class linux_message_hub_t;

class linux_thread_message_t : public intrusive_list_node_t<linux_thread_message_t> {
 public:
  linux_thread_message_t() : priority_(default_message_priority), is_ordered_(false) {}
  linux_thread_message_t(const linux_thread_message_t &) = delete;
  linux_thread_message_t &operator=(const linux_thread_message_t &) = delete;

  virtual void on_thread_switch() = 0;

  int get_priority() const { return priority_; }
  // min_message_priority .. max_message_priority.
  void set_priority(int priority) {
    guarantee(priority >= min_message_priority && priority <= max_message_priority);
    priority_ = priority;
  }

  // The list node's own check refuses to destroy a message that is still queued.
  virtual ~linux_thread_message_t() {}

 private:
  friend class linux_message_hub_t;

  int priority_;
  // Set by the ordered send path, cleared by the receiving hub when the message runs.
  bool is_ordered_;
  // The next message in the receiving hub's stack of received messages, while the message is on it.
  linux_thread_message_t *received_next_ = nullptr;
};
