// Coroutine stacks and the bare context switch beneath coroutines.

#include "runtime/context_switching.hpp"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/coro_stack_pool.hpp"
#include "runtime/crash_signals.hpp"
#include "support/child_process.hpp"

namespace {
namespace context_switching_test {

TEST(CoroStackTest, BoundsCoverTheUsableStackAndAGuardPageLiesBelow) {
  coro_stack_t stack(100000);
  EXPECT_GE(stack.size(), 100000u);
  EXPECT_EQ(stack.limit() + stack.size(), stack.base());
  EXPECT_TRUE(stack.address_in_stack(stack.base()));
  EXPECT_TRUE(stack.address_in_stack(stack.limit() + 1));
  // The two ends are treated as stack pointer values: an empty stack points at base(), which
  // counts as inside, while limit() itself counts as outside.
  EXPECT_FALSE(stack.address_in_stack(stack.limit()));
  EXPECT_FALSE(stack.address_in_stack(stack.base() + 1));
  // The whole usable range can be written.
  stack.limit()[0] = 1;
  stack.base()[-1] = 1;

  // The write is expected to kill the process, so it runs in a child; volatile keeps the compiler
  // from dropping a store that nobody reads.
  test_support::child_result_t r = test_support::run_in_child([] {
    coro_stack_t doomed(65536);
    volatile char *below = doomed.limit() - 1;
    *below = 1;
  });
  EXPECT_FALSE(r.exited && r.exit_code == 0) << "writing into the guard page went through";
}

// A fiber that writes just below its stack, as a runaway recursion would.
void write_below_own_stack(void *arg) {
  volatile char *below = static_cast<coro_stack_t *>(arg)->limit() - 1;
  *below = 1;
}

void report_fault(int, const char *description) {
  fprintf(stderr, "%s\n", description);
}

TEST(CoroStackTest, AStackGoneIsReusedWithItsGuardPageAndOverflowsStillReachTheCrashHandler) {
  const size_t size = get_coro_stack_size();
  char *first_limit;
  {
    coro_stack_t first(size);
    // Kept only to compare addresses; the memory behind it must not be touched once first is gone.
    first_limit = first.limit();
    memset(first.limit(), 1, first.size());
  }
  // Read after first was destroyed, so the count includes its stack, and taking second from the
  // pool lowers it by exactly one.
  const size_t pooled = pooled_coro_stack_count();
  ASSERT_GE(pooled, 1u);
  {
    coro_stack_t second(size);
    EXPECT_EQ(first_limit, second.limit());
    EXPECT_EQ(pooled - 1, pooled_coro_stack_count());
  }

  // A reused stack still faults below its end, and the fault is reported from the alternate signal stack.
  test_support::child_result_t r = test_support::run_in_child([size] {
    // The handler cannot run on the stack that has just overflowed, so without a stack of its own
    // the fault would end the child with no report.
    install_alternate_signal_stack();
    install_processor_exception_handlers(&report_fault);
    { coro_stack_t gone(size); }
    coro_stack_t reused(size);
    fiber_context_t main_context, fiber;
    fiber.make(&reused, &write_below_own_stack, &reused);
    main_context.switch_to(&fiber);
  });
  EXPECT_TRUE(r.crashed());
  EXPECT_NE(std::string::npos, r.err.find("ACCESS_VIOLATION")) << r.err;
}

TEST(CoroStackTest, ThePoolOfStacksIsBounded) {
  // More stacks than the pool keeps (256 MiB of them); the pages are never touched.
  const size_t size = get_coro_stack_size();
  // With stacks of 128 KiB, for example, this makes 2400, of which 256 MiB has room for 2048.
  const size_t count = (size_t(300) << 20) / size;
  {
    // All stacks are alive together, so none can be a reuse of another, and they are all given
    // back when the block ends.
    std::vector<std::unique_ptr<coro_stack_t>> stacks;
    for (size_t i = 0; i < count; ++i) stacks.push_back(std::make_unique<coro_stack_t>(size));
  }
  EXPECT_LT(pooled_coro_stack_count(), count);
  EXPECT_LE(pooled_coro_stack_count() * size, size_t(256) << 20);
}

struct ping_pong_t {
  fiber_context_t main_context, fiber_context;
  std::vector<std::string> log;
  static void entry(void *arg) {
    ping_pong_t *self = static_cast<ping_pong_t *>(arg);
    // The entry function never returns. The counter lives on the fiber's own stack, so it goes on
    // from its old value after each switch back.
    for (int i = 0;; ++i) {
      self->log.push_back("fiber " + std::to_string(i));
      self->fiber_context.switch_to(&self->main_context);
    }
  }
};

TEST(FiberContextTest, SwitchesResumeWhereEachSideLeftOff) {
  coro_stack_t stack(get_coro_stack_size());
  ping_pong_t p;
  // This only prepares the fiber; entry starts at the first switch to it, so the log is still
  // empty here.
  p.fiber_context.make(&stack, &ping_pong_t::entry, &p);
  for (int i = 0; i < 3; ++i) {
    p.main_context.switch_to(&p.fiber_context);
    EXPECT_FALSE(p.fiber_context.is_nothing());
    p.log.push_back("main " + std::to_string(i));
  }
  EXPECT_EQ((std::vector<std::string>{"fiber 0", "main 0", "fiber 1", "main 1", "fiber 2", "main 2"}), p.log);
}

}  // namespace context_switching_test
}  // namespace
