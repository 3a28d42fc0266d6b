// Coroutine stacks and the bare context switch beneath coroutines.

#include "arch/runtime/context_switching.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace {

// Checks the memory bounds of a coroutine stack, then switches between two contexts by hand. The
// stack grows down, so base() is one past the highest byte and counts as inside, while limit()
// does not. A write just below limit() has to kill a child process.
TEST(CoroStackTest, BoundsCoverTheUsableStackAndAGuardPageLiesBelow) {
  coro_stack_t stack(100000);
  EXPECT_GE(stack.size(), 100000u);
  EXPECT_EQ(stack.limit() + stack.size(), stack.base());
  EXPECT_TRUE(stack.address_in_stack(stack.base()));
  EXPECT_TRUE(stack.address_in_stack(stack.limit() + 1));
  EXPECT_FALSE(stack.address_in_stack(stack.limit()));
  EXPECT_FALSE(stack.address_in_stack(stack.base() + 1));
  // The whole usable range can be written.
  stack.limit()[0] = 1;
  stack.base()[-1] = 1;

  test_support::child_result_t r = test_support::run_in_child([] {
    coro_stack_t doomed(65536);
    // Volatile keeps the compiler from dropping a write whose value is never read.
    volatile char *below = doomed.limit() - 1;
    *below = 1;
  });
  EXPECT_FALSE(r.exited && r.exit_code == 0) << "writing into the guard page went through";
}

struct ping_pong_t {
  fiber_context_t main_context, fiber_context;
  std::vector<std::string> log;
  static void entry(void *arg) {
    ping_pong_t *self = static_cast<ping_pong_t *>(arg);
    // The loop never ends, so entry never returns. The counter lives on the fiber's own stack and
    // keeps its value across switches.
    for (int i = 0;; ++i) {
      self->log.push_back("fiber " + std::to_string(i));
      self->fiber_context.switch_to(&self->main_context);
    }
  }
};

TEST(FiberContextTest, SwitchesResumeWhereEachSideLeftOff) {
  coro_stack_t stack(get_coro_stack_size());
  ping_pong_t p;
  p.fiber_context.make(&stack, &ping_pong_t::entry, &p);
  for (int i = 0; i < 3; ++i) {
    p.main_context.switch_to(&p.fiber_context);
    EXPECT_FALSE(p.fiber_context.is_nothing());
    p.log.push_back("main " + std::to_string(i));
  }
  EXPECT_EQ((std::vector<std::string>{"fiber 0", "main 0", "fiber 1", "main 1", "fiber 2", "main 2"}), p.log);
}

}  // namespace
