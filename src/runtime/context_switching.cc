// Coroutine stacks over mmap (recycled through the stack pool) and context switches over Boost.Context's fcontext.

#include "runtime/context_switching.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <boost/context/detail/fcontext.hpp>

#include "base/errors.hpp"
#include "runtime/coro_stack_pool.hpp"

#ifdef QM_SANITIZED
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#endif

namespace bcd = boost::context::detail;

namespace {

#ifdef QM_SANITIZED
size_t coro_stack_size = 4 * 131072;
#else
size_t coro_stack_size = 131072;
#endif

size_t page_size() {
  static const size_t size = sysconf(_SC_PAGESIZE);
  return size;
}

size_t rounded_to_pages(size_t size) {
  const size_t page = page_size();
  return (size + page - 1) / page * page;
}

// What a switch hands to the resumed side.
struct switch_data_t {
  // Where to store the context that switched away.
  fiber_context_t *from;
  // The resumed context, for a first start.
  fiber_context_t *to;
  // AddressSanitizer's fake stack of the context that switched away, kept while it is suspended.
  void *fake_stack;
};

}  // namespace

size_t get_coro_stack_size() { return coro_stack_size; }

void set_coro_stack_size(size_t bytes) { coro_stack_size = bytes; }

size_t coro_stack_t::mapping_bytes(size_t size) { return rounded_to_pages(size) + page_size(); }

coro_stack_t::coro_stack_t(size_t size, bool may_fail) : mapping_(nullptr), limit_(nullptr) {
  const size_t page = page_size();
  size_ = rounded_to_pages(size);
  mapping_size_ = mapping_bytes(size);
  char *mapping = take_pooled_coro_stack(mapping_size_);
  if (mapping == nullptr) {
    void *mem = mmap(nullptr, mapping_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mem == MAP_FAILED && may_fail) {
      return;
    }
    guarantee_err(mem != MAP_FAILED, "could not allocate a coroutine stack");
    mapping = static_cast<char *>(mem);
    int res = mprotect(mapping, page, PROT_NONE);
    if (res != 0 && may_fail) {
      res = munmap(mapping, mapping_size_);
      guarantee_err(res == 0, "could not free a coroutine stack");
      return;
    }
    guarantee_err(res == 0, "could not protect the guard page of a coroutine stack");
  }
  mapping_ = mapping;
  limit_ = mapping_ + page;
#ifdef QM_SANITIZED
  // The leak check scans the stacks of threads, not those of suspended coroutines: what only a waiting coroutine
  // points at would be taken for a leak.
  __lsan_register_root_region(limit_, size_);
#endif
}

coro_stack_t::~coro_stack_t() {
  if (mapping_ == nullptr)
    return;
#ifdef QM_SANITIZED
  // Frames left on the stack of a coroutine that never resumes keep their poisoned red zones; the memory is about
  // to be given back and may be mapped again for anything.
  ASAN_UNPOISON_MEMORY_REGION(limit_, size_);
  __lsan_unregister_root_region(limit_, size_);
#endif
  // Only stacks of the usual size are kept: the odd one would take the pool's size from them.
  if (size_ == rounded_to_pages(coro_stack_size) && give_pooled_coro_stack(mapping_, mapping_size_))
    return;
  int res = munmap(mapping_, mapping_size_);
  guarantee_err(res == 0, "could not free a coroutine stack");
}

bool coro_stack_t::address_in_stack(const void *addr) const {
  const char *p = static_cast<const char *>(addr);
  return p > limit_ && p <= base();
}

void fiber_context_t::on_resumed(const bcd::transfer_t &transfer, void *own_fake_stack) {
  switch_data_t *data = static_cast<switch_data_t *>(transfer.data);
#ifdef QM_SANITIZED
  const void *from_bottom;
  size_t from_size;
  __sanitizer_finish_switch_fiber(own_fake_stack, &from_bottom, &from_size);
  data->from->stack_bottom_ = from_bottom;
  data->from->stack_size_ = from_size;
#else
  (void)own_fake_stack;
#endif
  data->from->fctx_ = transfer.fctx;
}

void fiber_context_start(bcd::transfer_t transfer) {
  fiber_context_t *self = static_cast<switch_data_t *>(transfer.data)->to;
  fiber_context_t::on_resumed(transfer, nullptr);
  self->entry_(self->entry_arg_);
  crash("A coroutine's start routine returned.");
}

void fiber_context_t::make(coro_stack_t *stack, void (*entry)(void *), void *arg) {
  fctx_ = bcd::make_fcontext(stack->base(), stack->size(), &fiber_context_start);
  stack_bottom_ = stack->limit();
  stack_size_ = stack->size();
  entry_ = entry;
  entry_arg_ = arg;
}

void fiber_context_t::switch_to(fiber_context_t *dest) {
  guarantee(!dest->is_nothing());
  switch_data_t data = {this, dest, nullptr};
  bcd::fcontext_t target = dest->fctx_;
  dest->fctx_ = nullptr;
#ifdef QM_SANITIZED
  __sanitizer_start_switch_fiber(&data.fake_stack, dest->stack_bottom_, dest->stack_size_);
#endif
  bcd::transfer_t transfer = bcd::jump_fcontext(target, &data);
  on_resumed(transfer, data.fake_stack);
}
