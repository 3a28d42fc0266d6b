// Coroutines on our own stacks, resumed through the message hubs.

#include "arch/runtime/coroutines.hpp"

#include <atomic>

#include "arch/runtime/runtime_utils.hpp"
#include "arch/runtime/thread_pool.hpp"
#include "errors.hpp"

namespace {

thread_local coro_globals_t *cglobals = nullptr;

std::atomic<int64_t> active_coroutines(0);
std::atomic<int64_t> allocated_coroutines(0);

// Finished coroutines kept per thread.
constexpr uint32_t max_free_coros = 64;
// Entries of the recently-run lists of all threads together.
constexpr uint32_t recently_run_total = 16384;

linux_message_hub_t *current_hub() { return &linux_thread_pool_t::get_thread()->message_hub; }

}  // namespace

coro_globals_t::coro_globals_t()
    : current_coro(nullptr), prev_coro(nullptr), max_recently_run(recently_run_total / get_thread_count()) {
  guarantee(cglobals == nullptr);
  cglobals = this;
}

coro_globals_t::~coro_globals_t() {
  while (coro_t *coro = free_coros.pop_back()) delete coro;
  cglobals = nullptr;
}

coro_t::coro_t()
    : stack_(get_coro_stack_size()),
      current_thread_(get_thread_id()),
      notified_(false),
      waiting_(false),
      action_on_heap_(false),
      action_(nullptr),
      recent_node_(this) {
  context_.make(&stack_, &coro_t::run_coroutine, this);
  ++allocated_coroutines;
}

coro_t::~coro_t() {
  if (action_ != nullptr) destroy_action();
  --allocated_coroutines;
}

int64_t coro_t::active_count() { return active_coroutines.load(); }

int64_t coro_t::allocated_count() { return allocated_coroutines.load(); }

coro_t *coro_t::self() { return cglobals == nullptr ? nullptr : cglobals->current_coro; }

coro_t *coro_t::acquire_coro() {
  coro_t *coro = cglobals->free_coros.pop_back();
  if (coro == nullptr) coro = new coro_t();
  coro->current_thread_ = get_thread_id();
  coro->notified_ = false;
  coro->waiting_ = true;
  ++active_coroutines;
  return coro;
}

void coro_t::destroy_action() {
  if (action_on_heap_) {
    delete action_;
  } else {
    action_->~callable_action_t();
  }
  action_ = nullptr;
}

void coro_t::return_to_free_list() {
  coro_globals_t *globals = cglobals;
  if (globals->free_coros.size() >= max_free_coros) delete globals->free_coros.pop_back();
  globals->free_coros.push_back(this);
}

void coro_t::run_coroutine(void *arg) {
  coro_t *coro = static_cast<coro_t *>(arg);
  for (;;) {
    coro->waiting_ = false;
    coro->action_->run_action();
    coro->destroy_action();

    coro_globals_t *globals = cglobals;
    if (coro->recent_node_.in_a_list()) globals->recently_run.remove(&coro->recent_node_);
    // From another thread this travels as a message, which leaves only after this coroutine has switched away.
    do_on_thread(coro->home_thread(), [coro]() { coro->return_to_free_list(); });
    --active_coroutines;

    if (globals->prev_coro != nullptr) {
      switch_to_coro(globals, &coro->context_, globals->prev_coro);
    } else {
      coro->context_.switch_to(&globals->scheduler);
    }
    // Handed out again: the next action is in place.
  }
}

void coro_t::switch_to_coro(coro_globals_t *globals, fiber_context_t *current_context, coro_t *target) {
  if (target->recent_node_.in_a_list()) globals->recently_run.remove(&target->recent_node_);
  globals->recently_run.push_back(&target->recent_node_);
  while (globals->recently_run.size() > globals->max_recently_run) globals->recently_run.pop_front();
  current_context->switch_to(&target->context_);
}

void coro_t::notify_now() {
  coro_globals_t *globals = cglobals;
  coro_t *saved_prev = globals->prev_coro;
  globals->prev_coro = globals->current_coro;
  globals->current_coro = this;
  switch_to_coro(globals, globals->prev_coro != nullptr ? &globals->prev_coro->context_ : &globals->scheduler, this);
  // This coroutine waited or finished; whoever called is back on the same thread.
  globals->current_coro = globals->prev_coro;
  globals->prev_coro = saved_prev;
}

void coro_t::notify_sometime() {
  notified_ = true;
  current_hub()->store_message_sometime(current_thread_, this);
}

void coro_t::notify_later_ordered() {
  notified_ = true;
  current_hub()->store_message_ordered(current_thread_, this);
}

void coro_t::on_thread_switch() {
  notified_ = false;
  notify_now();
}

void coro_t::wait() {
  coro_globals_t *globals = cglobals;
  coro_t *self = globals->current_coro;
  guarantee(self != nullptr, "coro_t::wait() outside a coroutine");
  self->waiting_ = true;
  if (globals->prev_coro != nullptr) {
    switch_to_coro(globals, &self->context_, globals->prev_coro);
  } else {
    self->context_.switch_to(&globals->scheduler);
  }
  self->waiting_ = false;
}

void coro_t::yield() {
  self()->notify_sometime();
  wait();
}

void coro_t::move_to_thread(threadnum_t thread) {
  if (thread == get_thread_id()) return;
  coro_globals_t *globals = cglobals;
  coro_t *self = globals->current_coro;
  if (self->recent_node_.in_a_list()) globals->recently_run.remove(&self->recent_node_);
  self->current_thread_ = thread;
  self->notified_ = true;
  current_hub()->store_message_ordered(thread, self);
  wait();
}

bool coro_t::has_free_stack_space(size_t space) {
  coro_t *current_coro = self();
  guarantee(current_coro != nullptr);
  // The frame address, not a local's: under AddressSanitizer locals may live on a separate fake stack.
  return current_coro->stack_space_at_least(static_cast<const char *>(__builtin_frame_address(0)), space);
}

bool coro_t::stack_space_at_least(const char *addr, size_t space) const {
  guarantee(address_in_stack(addr));
  return static_cast<size_t>(addr - stack_.limit()) >= space;
}

with_priority_t::with_priority_t(int priority) {
  coro_t *self = coro_t::self();
  guarantee(self != nullptr, "with_priority_t outside a coroutine");
  previous_priority_ = self->get_priority();
  self->set_priority(priority);
}

with_priority_t::~with_priority_t() { coro_t::self()->set_priority(previous_priority_); }
