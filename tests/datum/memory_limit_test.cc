// The memory limit of query requests as datums see it: a large string, array or object whose room the work's
// account cannot take is refused before it is made, with the resource error of the limit; without an account, and
// within the limit, the same values are made.
#include "datum/memory_limit.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/containers/printf_buffer.hpp"
#include "datum/datum.hpp"
#include "datum/datum_builder.hpp"
#include "query/datum_test_util.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/memory_account.hpp"
#include "runtime/thread_pool.hpp"

namespace {
namespace memory_limit_test {

using ql::datum_t;

constexpr size_t limit = size_t{4} << 20;
// Twice the limit, in bytes or elements.
constexpr size_t over = 2 * limit;

TEST(MemoryLimit, LargeValuesPastTheLimitAreRefused) {
  const std::string long_text(over, 'x');
  const std::vector<std::function<datum_t()>> makers = {
      [&] { return datum_t(long_text); },
      [&] {
        return datum_t(datum_string_t::concat(datum_string_t(long_text.substr(0, limit)),
                                              datum_string_t(long_text.substr(0, limit))));
      },
      [] {
        return datum_t(std::vector<datum_t>(over / sizeof(datum_t), datum_t::null()),
                       ql::configured_limits_t::unlimited);
      },
      [] {
        ql::array_builder_t builder(ql::configured_limits_t::unlimited);
        for (size_t i = 0; i < over / sizeof(datum_t); ++i) builder.add(datum_t::null());
        return std::move(builder).to_datum();
      },
  };
  run_in_thread_pool(
      [&] {
        for (size_t i = 0; i < makers.size(); ++i) {
          SCOPED_TRACE(i);
          EXPECT_TRUE(makers[i]().has());
          memory_account_t account(limit);
          with_memory_account_t accounted(&account);
          test_support::expect_query_error([&] { makers[i](); }, ql::base_exc_t::RESOURCE_LIMIT,
                                           strprintf("Query memory limit of %zu bytes exceeded.", limit));
          memory_account_t roomy(4 * over);
          with_memory_account_t accounted_roomily(&roomy);
          EXPECT_TRUE(makers[i]().has());
        }
      },
      1);
}

}  // namespace memory_limit_test
}  // namespace
