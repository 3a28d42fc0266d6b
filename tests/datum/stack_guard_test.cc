// The stack guard under a memory account: a recursion continues on fresh stacks that its account pays for, and
// fails with a resource error, leaving nothing taken, once it would pass the most stacks one recursion may take or
// the account's limit; a release takes what it needs whatever the account; work without an account is not bounded.
#include "datum/stack_guard.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/containers/printf_buffer.hpp"
#include "query/datum_test_util.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/memory_account.hpp"
#include "runtime/thread_pool.hpp"

namespace {
namespace stack_guard_test {

// Stack a level takes: a few levels fill a stack, so that a recursion reaches many stacks with few levels.
constexpr size_t frame_bytes = 8192;

// A recursion `depth` levels deep through the guard; each level takes frame_bytes of stack.
size_t guarded_depth(size_t depth) {
  if (depth == 0) {
    return 0;
  }
  volatile char frame[frame_bytes];
  frame[0] = 1;
  return ql::call_with_enough_stack([&] { return guarded_depth(depth - 1) + frame[0]; });
}

// The same through the release guard.
size_t released_depth(size_t depth) {
  if (depth == 0) {
    return 0;
  }
  volatile char frame[frame_bytes];
  frame[0] = 1;
  size_t below = 0;
  ql::release_with_enough_stack([&] { below = released_depth(depth - 1); });
  return below + frame[0];
}

// Levels that surely need more stacks than one recursion may take.
size_t too_deep() { return (ql::max_stack_extensions + 1) * (coro_t::stack_bytes() / frame_bytes + 1); }

TEST(StackGuard, AccountedRecursionIsBounded) {
  const std::string too_many_stacks = strprintf("Query nested too deeply: it needs more than %zu bytes of stack.",
                                                static_cast<size_t>(ql::max_stack_extensions) * coro_t::stack_bytes());
  struct case_t {
    size_t limit;
    std::string message;
  };
  const case_t cases[] = {
      {size_t{1} << 40, too_many_stacks},
      // Room for ten stacks.
      {10 * coro_t::stack_bytes() + coro_t::stack_bytes() / 2,
       strprintf("Query memory limit of %zu bytes exceeded.", 10 * coro_t::stack_bytes() + coro_t::stack_bytes() / 2)},
  };
  run_in_thread_pool(
      [&] {
        for (const case_t &c : cases) {
          SCOPED_TRACE(c.message);
          memory_account_t account(c.limit);
          const int64_t active = coro_t::active_count();
          {
            with_memory_account_t accounted(&account);
            test_support::expect_query_error([] { guarded_depth(too_deep()); }, ql::base_exc_t::RESOURCE_LIMIT,
                                             c.message);
            // A recursion within the bounds, on about four stacks, runs as before.
            const size_t within = 4 * (coro_t::stack_bytes() / frame_bytes);
            EXPECT_EQ(within, guarded_depth(within));
          }
          // The stacks went back, and so did what the account paid for them.
          EXPECT_EQ(active, coro_t::active_count());
          EXPECT_EQ(0u, account.used());
        }
      },
      1);
}

TEST(StackGuard, ReleasesAndWorkWithoutAccountTakeWhatTheyNeed) {
  run_in_thread_pool(
      [] {
        const size_t depth = too_deep();
        EXPECT_EQ(depth, guarded_depth(depth));
        memory_account_t account(10 * coro_t::stack_bytes());
        with_memory_account_t accounted(&account);
        EXPECT_EQ(depth, released_depth(depth));
      },
      1);
}

}  // namespace stack_guard_test
}  // namespace
