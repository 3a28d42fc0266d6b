// The per-thread message hub.

#include "runtime/message_hub.hpp"

#include <algorithm>

#include "base/errors.hpp"
#include "base/logger.hpp"
#include "runtime/thread_pool.hpp"
#include "runtime/work_counts.hpp"

linux_message_hub_t::linux_message_hub_t(iocp_event_queue_t *queue, linux_thread_pool_t *thread_pool,
                                         int current_thread)
    : queue_(queue),
      thread_pool_(thread_pool),
      target_count_(0),
      is_notified_(false),
      received_(nullptr),
      running_own_(false),
      wakeup_event_(queue, this),
      current_thread_(current_thread) {}

linux_message_hub_t::~linux_message_hub_t() {
  for (int i = 0; i < thread_pool_->thread_count(); ++i) {
    guarantee(queues_[i].msg_local_list.empty());
  }
  for (int p = min_message_priority; p <= max_message_priority; ++p) {
    guarantee(get_priority_msg_list(p).empty());
  }
  guarantee(received_.load() == nullptr);
}

void linux_message_hub_t::store_message(int thread, linux_thread_message_t *msg, int priority) {
  outgoing_t *outgoing = &queues_[thread];
  if (outgoing->msg_local_list.empty())
    targets_[target_count_++] = static_cast<uint8_t>(thread);
  outgoing->msg_local_list.push_back(msg);
  outgoing->priorities |= priority_bit(priority);
}

void linux_message_hub_t::store_message_sometime(int thread, linux_thread_message_t *msg) {
  store_message(thread, msg, msg->priority_);
}

void linux_message_hub_t::store_message_ordered(int thread, linux_thread_message_t *msg) {
  msg->is_ordered_ = true;
  store_message(thread, msg, default_message_priority);
}

void linux_message_hub_t::notify_self() {
  if (!is_notified_.exchange(true))
    wakeup_event_.post();
}

void linux_message_hub_t::receive(msg_list_t *messages) {
  // The chain runs newest first, as the stack does; its oldest message links to what the stack held.
  linux_thread_message_t *newest = nullptr;
  linux_thread_message_t *oldest = nullptr;
  while (linux_thread_message_t *msg = messages->pop_front()) {
    msg->received_next_ = newest;
    if (oldest == nullptr)
      oldest = msg;
    newest = msg;
  }
  if (newest == nullptr)
    return;
  linux_thread_message_t *head = received_.load();
  do {
    oldest->received_next_ = head;
  } while (!received_.compare_exchange_weak(head, newest));
  // After the push: a wake-up that cleared the flag before this exchange takes the stack after it, and so sees
  // these messages or leaves them to the wake-up posted here.
  notify_self();
}

void linux_message_hub_t::insert_external_message(linux_thread_message_t *msg) {
  msg_list_t one;
  one.push_back(msg);
  receive(&one);
}

bool linux_message_hub_t::run_own_messages_at_once(outgoing_t *own) {
  if (running_own_ || own->priorities != priority_bit(default_message_priority) || own->msg_local_list.size() > 32)
    return false;
  for (int p = min_message_priority; p <= max_message_priority; ++p) {
    if (!get_priority_msg_list(p).empty())
      return false;
  }
  if (is_notified_.load())
    return false;
  if (queue_->has_posted())
    return false;
  msg_list_t batch;
  batch.append_and_clear(&own->msg_local_list);
  own->priorities = 0;
  running_own_ = true;
  while (linux_thread_message_t *msg = batch.pop_front()) {
    msg->is_ordered_ = false;
    msg->on_thread_switch();
  }
  return true;
}

void linux_message_hub_t::push_messages() {
  for (int t = 0; t < target_count_; ++t) {
    const int i = targets_[t];
    outgoing_t *outgoing = &queues_[i];
    if (i == current_thread_ && run_own_messages_at_once(outgoing))
      continue;
    linux_message_hub_t *target = &thread_pool_->thread(i)->message_hub;
    work_counts::add(work_counts::count_t::thread_messages, outgoing->msg_local_list.size());
    outgoing->priorities = 0;
    target->receive(&outgoing->msg_local_list);
  }
  target_count_ = 0;
  running_own_ = false;
}

void linux_message_hub_t::sort_incoming_messages_by_priority() {
  // Cleared before the stack is taken: a message pushed after the take finds it clear and posts a wake-up.
  is_notified_.store(false);
  linux_thread_message_t *newest = received_.exchange(nullptr);
  linux_thread_message_t *oldest = nullptr;
  while (newest != nullptr) {
    linux_thread_message_t *next = newest->received_next_;
    newest->received_next_ = oldest;
    oldest = newest;
    newest = next;
  }
  while (oldest != nullptr) {
    linux_thread_message_t *msg = oldest;
    oldest = msg->received_next_;
    msg->received_next_ = nullptr;
    get_priority_msg_list(msg->is_ordered_ ? default_message_priority : msg->priority_).push_back(msg);
  }
}

void linux_message_hub_t::on_event(int event_mask) {
  if (event_mask != poll_event_in)
    logERR("Unexpected event mask: %d", event_mask);

  sort_incoming_messages_by_priority();

  uint32_t queued = 0;
  for (int p = min_message_priority; p <= max_message_priority; ++p) queued += get_priority_msg_list(p).size();
  const uint32_t budget = std::min<uint32_t>(queued, 32);

  for (int i = 0; i <= max_message_priority - min_message_priority; ++i) {
    msg_list_t *list = &get_priority_msg_list(max_message_priority - i);
    const uint32_t limit = std::max<uint32_t>(1, budget >> i);
    for (uint32_t n = 0; n < limit; ++n) {
      linux_thread_message_t *msg = list->pop_front();
      if (msg == nullptr)
        break;
      msg->is_ordered_ = false;
      msg->on_thread_switch();
    }
  }

  for (int p = min_message_priority; p <= max_message_priority; ++p) {
    if (!get_priority_msg_list(p).empty()) {
      notify_self();
      break;
    }
  }
}
