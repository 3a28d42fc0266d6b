// The timer heap of an event-loop thread.

#include "runtime/timer.hpp"

#include <algorithm>
#include <limits>

#include "base/errors.hpp"
#include "runtime/thread_pool.hpp"

// Keeps a thread's timers in a binary heap with the earliest deadline at index 0 and has the event
// queue armed for that entry. Adding a timer re-arms the queue only when the new entry becomes the
// earliest; when the queue rings, on_timer runs what is due and arms it for what is left. Each
// entry stores its heap position, so cancelling needs no search.
timer_handler_t::timer_handler_t(iocp_event_queue_t *queue) : timer_provider_(queue) {}

timer_handler_t::~timer_handler_t() {
  const std::vector<timer_token_t *> &token_queue = token_queue_;
  guarantee(token_queue.empty());
  timer_provider_.unschedule();
}

// Entries move together with their heap_index_, which cancel_timer trusts to find its entry.
void timer_handler_t::swap_entries(uint32_t i, uint32_t j) {
  std::swap(token_queue_[i], token_queue_[j]);
  token_queue_[i]->heap_index_ = i;
  token_queue_[j]->heap_index_ = j;
}

void timer_handler_t::sift_up(uint32_t i) {
  while (i > 0) {
    uint32_t parent = (i - 1) / 2;
    if (!earlier(token_queue_[i], token_queue_[parent])) break;
    swap_entries(i, parent);
    i = parent;
  }
}

void timer_handler_t::sift_down(uint32_t i) {
  const uint32_t size = token_queue_.size();
  for (;;) {
    uint32_t left = 2 * i + 1, right = 2 * i + 2;
    uint32_t choice = i;
    // The earlier child must rise, or it would end up below its later sibling: with 9 over 5 and
    // 3, choice goes from 5 to 3.
    if (left < size && earlier(token_queue_[left], token_queue_[choice])) choice = left;
    if (right < size && earlier(token_queue_[right], token_queue_[choice])) choice = right;
    if (choice == i) break;
    swap_entries(i, choice);
    i = choice;
  }
}

void timer_handler_t::push(timer_token_t *token) {
  token_queue_.push_back(token);
  token->heap_index_ = token_queue_.size() - 1;
  sift_up(token->heap_index_);
}

timer_token_t *timer_handler_t::pop_root() {
  timer_token_t *root = token_queue_[0];
  timer_token_t *last = token_queue_.back();
  token_queue_.pop_back();
  if (last != root) {
    token_queue_[0] = last;
    last->heap_index_ = 0;
    sift_down(0);
  }
  return root;
}

timer_token_t *timer_handler_t::add_timer_internal(int64_t ms, timer_callback_t *callback, bool once) {
  // A longer wait (about 146 years) is taken as this one: its nanoseconds, added to the clock, still fit.
  constexpr int64_t max_ms = std::numeric_limits<int64_t>::max() / 2 / 1000000;
  const int64_t ns = std::min(ms, max_ms) * 1000000;
  timer_token_t *token = new timer_token_t(once ? 0 : ns, get_ticks() + ns, callback);
  // Read before push, which may put the new entry at the root. An equal deadline needs no new
  // arming.
  timer_token_t *earliest = token_queue_.empty() ? nullptr : token_queue_[0];
  push(token);
  if (earliest == nullptr || earlier(token, earliest)) {
    timer_provider_.schedule(token->next_deadline_, this);
  }
  return token;
}

void timer_handler_t::cancel_timer(timer_token_t *token) {
  const uint32_t i = token->heap_index_;
  timer_token_t *last = token_queue_.back();
  token_queue_.pop_back();
  if (last != token) {
    token_queue_[i] = last;
    last->heap_index_ = i;
    // The moved entry may come from another branch, so it can be too early for its new parent or
    // too late for its children. In the heap 1, 10, 2, 11, 12, 3, 4, cancelling 11 puts 4 under
    // 10, and it has to rise.
    sift_up(i);
    sift_down(last->heap_index_);
  }
  delete token;
  // Removing the earliest entry does not re-arm the queue: the loop wakes at the old deadline, finds nothing due
  // and arms itself for the new earliest one.
  if (token_queue_.empty()) timer_provider_.unschedule();
}

void timer_handler_t::on_timer() {
  const ticks_t now = get_ticks();
  while (!token_queue_.empty() && token_queue_[0]->next_deadline_ <= now) {
    timer_token_t *token = pop_root();
    // Copied now because the callback may cancel a repeating entry, which frees the token.
    const bool repeats = token->interval_ != 0;
    if (repeats) {
      // A 100 ms timer due at 100 but handled at 130 rings next at 230. It is back in the heap
      // before its callback runs, so the callback can cancel it.
      token->next_deadline_ = now + token->interval_;
      push(token);
    }
    token->callback_->on_timer();
    if (!repeats) delete token;
  }
  if (!token_queue_.empty()) timer_provider_.schedule(token_queue_[0]->next_deadline_, this);
}

timer_token_t *add_timer(int64_t ms, timer_callback_t *callback) {
  return linux_thread_pool_t::get_thread()->timer_handler.add_timer_internal(ms, callback, false);
}

timer_token_t *fire_timer_once(int64_t ms, timer_callback_t *callback) {
  return linux_thread_pool_t::get_thread()->timer_handler.add_timer_internal(ms, callback, true);
}

// The token's index refers to the heap of the thread that created it, so cancel it on that thread.
void cancel_timer(timer_token_t *timer) { linux_thread_pool_t::get_thread()->timer_handler.cancel_timer(timer); }
