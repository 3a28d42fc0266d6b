// Coroutines on our own stacks, resumed through the message hubs.

#include "runtime/coroutines.hpp"

#include "base/errors.hpp"
#include "base/os/free_memory.hpp"
#include "runtime/at_once.hpp"
#include "runtime/sharded_count.hpp"
#include "runtime/system_info.hpp"
#include "runtime/thread_pool.hpp"
#include "runtime/work_counts.hpp"

namespace {

thread_local coro_globals_t *cglobals = nullptr;

sharded_count_t active_coroutines;
sharded_count_t allocated_coroutines;

// Finished coroutines kept per thread.
constexpr uint32_t max_free_coros = 64;

linux_message_hub_t *current_hub() { return &linux_thread_pool_t::get_thread()->message_hub; }

// The stacks the process may hold before a stack that may be refused is: a quarter of the memory mappings the
// kernel allows it (each stack takes two, its guard page and the rest), so that work that may fail never takes the
// mappings the rest of the process needs.
int64_t spare_stack_limit() {
  static const int64_t limit = [] {
    // The kernel's default, when it does not say.
    uint64_t mappings = 65530;
    (void)os_max_memory_mappings(&mappings);
    return static_cast<int64_t>(mappings / 4);
  }();
  return limit;
}

// Below the frame that gives the pages back, what the calls after it may still use.
constexpr size_t stack_kept_below_frame = 8192;

}  // namespace

coro_globals_t::coro_globals_t() : current_coro(nullptr), prev_coro(nullptr) {
  guarantee(cglobals == nullptr);
  cglobals = this;
}

coro_globals_t::~coro_globals_t() {
  while (coro_t *coro = free_coros.pop_back()) delete coro;
  cglobals = nullptr;
}

coro_t::coro_t(bool may_fail)
    : stack_(get_coro_stack_size(), may_fail),
      current_thread_(get_thread_id()),
      notified_(false),
      waiting_(false),
      returning_home_(false),
      account_(nullptr),
      extension_depth_(0),
      action_on_heap_(false),
      action_(nullptr) {
  if (stack_.mapped()) {
    context_.make(&stack_, &coro_t::run_coroutine, this);
  }
  allocated_coroutines.add(1);
}

coro_t::~coro_t() {
  if (action_ != nullptr) destroy_action();
  allocated_coroutines.add(-1);
}

int64_t coro_t::active_count() { return active_coroutines.total(); }

int64_t coro_t::allocated_count() { return allocated_coroutines.total(); }

coro_t *coro_t::self() { return cglobals == nullptr ? nullptr : cglobals->current_coro; }

memory_account_t *coro_t::current_account() {
  coro_t *coro = self();
  return coro == nullptr ? nullptr : coro->account_;
}

uint32_t coro_t::extension_depth() {
  coro_t *coro = self();
  return coro == nullptr ? 0 : coro->extension_depth_;
}

size_t coro_t::stack_bytes() { return coro_stack_t::mapping_bytes(get_coro_stack_size()); }

coro_t *coro_t::acquire_coro(bool may_fail) {
  coro_t *coro = cglobals->free_coros.pop_back();
  if (coro == nullptr) {
    if (may_fail && allocated_coroutines.total() >= spare_stack_limit()) {
      return nullptr;
    }
    coro = new coro_t(may_fail);
    if (!coro->stack_.mapped()) {
      delete coro;
      return nullptr;
    }
  }
  coro->account_ = nullptr;
  coro->extension_depth_ = 0;
  coro->current_thread_ = get_thread_id();
  coro->notified_ = false;
  coro->waiting_ = true;
  active_coroutines.add(1);
  work_counts::add(work_counts::count_t::coroutines);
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
    coro->resume_account();
    coro->action_->run_action();
    coro->destroy_action();
    coro->suspend_account();
    coro->account_ = nullptr;

    coro_globals_t *globals = cglobals;
    if (coro->home_thread() == get_thread_id()) {
      coro->return_to_free_list();
    } else {
      // The coroutine travels home as a message, which leaves only after it has switched away.
      coro->returning_home_ = true;
      current_hub()->store_message_ordered(coro->home_thread(), coro);
    }
    active_coroutines.add(-1);

    if (globals->prev_coro != nullptr) {
      coro->context_.switch_to(&globals->prev_coro->context_);
    } else {
      coro->context_.switch_to(&globals->scheduler);
    }
    // Handed out again: the next action is in place.
  }
}

void coro_t::notify_now() {
  coro_globals_t *globals = cglobals;
  coro_t *saved_prev = globals->prev_coro;
  coro_t *caller = globals->current_coro;
  if (caller != nullptr)
    caller->suspend_account();
  globals->prev_coro = caller;
  globals->current_coro = this;
  (caller != nullptr ? &caller->context_ : &globals->scheduler)->switch_to(&context_);
  // This coroutine waited or finished; whoever called is back on the same thread.
  globals->current_coro = globals->prev_coro;
  globals->prev_coro = saved_prev;
  if (caller != nullptr)
    caller->resume_account();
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
  if (returning_home_) {
    returning_home_ = false;
    return_to_free_list();
    return;
  }
  notified_ = false;
  notify_now();
}

void coro_t::wait() {
  coro_globals_t *globals = cglobals;
  coro_t *self = globals->current_coro;
  guarantee(self != nullptr, "coro_t::wait() outside a coroutine");
  guarantee(!at_once_t::active(), "coro_t::wait() in code that must not wait");
  self->waiting_ = true;
  self->suspend_account();
  if (globals->prev_coro != nullptr) {
    self->context_.switch_to(&globals->prev_coro->context_);
  } else {
    self->context_.switch_to(&globals->scheduler);
  }
  self->resume_account();
  self->waiting_ = false;
}

void coro_t::yield() {
  at_once_t::refuse_wait();
  self()->notify_sometime();
  wait();
}

void coro_t::move_to_thread(threadnum_t thread) {
  if (thread == get_thread_id()) return;
  coro_t *self = cglobals->current_coro;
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

void coro_t::give_back_unused_stack() {
  coro_t *current_coro = self();
  const char *frame = static_cast<const char *>(__builtin_frame_address(0));
  guarantee(current_coro->address_in_stack(frame));
  char *limit = current_coro->stack_.limit();
  const size_t below = static_cast<size_t>(frame - limit);
  if (below > stack_kept_below_frame) {
    give_back_pages(limit, below - stack_kept_below_frame);
  }
}

bool coro_t::stack_space_at_least(const char *addr, size_t space) const {
  guarantee(address_in_stack(addr));
  return static_cast<size_t>(addr - stack_.limit()) >= space;
}

with_memory_account_t::with_memory_account_t(memory_account_t *account) {
  coro_t *self = coro_t::self();
  guarantee(self != nullptr, "with_memory_account_t outside a coroutine");
  previous_ = self->account_;
  self->suspend_account();
  self->account_ = account;
  self->resume_account();
}

with_memory_account_t::~with_memory_account_t() {
  coro_t *self = coro_t::self();
  self->suspend_account();
  self->account_ = previous_;
  self->resume_account();
}

with_priority_t::with_priority_t(int priority) {
  coro_t *self = coro_t::self();
  guarantee(self != nullptr, "with_priority_t outside a coroutine");
  previous_priority_ = self->get_priority();
  self->set_priority(priority);
}

with_priority_t::~with_priority_t() { coro_t::self()->set_priority(previous_priority_); }
