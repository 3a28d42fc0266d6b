#include "core/concurrency/cross_thread_watchable.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/cross_thread_watchable_map.hpp"
#include "core/concurrency/watchable_map_var.hpp"
#include "core/concurrency/watchable_variable.hpp"
#include "core/timing.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"
#include "runtime/threading.hpp"

namespace {
namespace cross_thread_watchable_test {

// Both tests: the source lives on thread 0, the copy is read on thread 1.
constexpr threadnum_t input_thread = 0;
constexpr threadnum_t output_thread = 1;

TEST(CrossThreadWatchableTest, CopyOnAnotherThreadFollowsTheSourceInOrder) {
  run_in_thread_pool(
      [] {
        on_thread_t start(input_thread);
        watchable_variable_t<int> var(7);
        std::unique_ptr<watchable_t<int>> input = var.get_watchable();
        auto copy = std::make_unique<cross_thread_watchable_variable_t<int>>(input.get(), output_thread);
        signal_timer_t give_up(10000);

        std::vector<int> seen;  // touched on the output thread only
        std::unique_ptr<watchable_t<int>> output;
        std::unique_ptr<watchable_subscription_t> sub;
        {
          on_thread_t there(output_thread);
          output = copy->get_watchable();
          EXPECT_EQ(output_thread, output->home_thread());
          EXPECT_EQ(7, output->get());  // the value at construction
          sub = std::make_unique<watchable_subscription_t>([&] { seen.push_back(output->get()); }, output.get(),
                                                           initial_call_t::NO);
        }

        // A burst of changes: the copy may skip values but ends at the last one, never out of order.
        for (int i = 1; i <= 5; ++i) {
          var.set_value(i);
          if (i == 1)
            coro_t::yield();  // let the first delivery set off, so the rest arrive while it runs
        }
        {
          on_thread_t there(output_thread);
          output->run_until_satisfied([](const int &v) { return v == 5; }, &give_up);
          EXPECT_LE(seen.size(), 2u);
          EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
          EXPECT_EQ(5, seen.back());
          seen.clear();
        }

        // Destroying the copy right after a change waits for the delivery on its way.
        var.set_value(6);
        {
          on_thread_t there(output_thread);
          sub.reset();
          output.reset();
        }
        copy.reset();
        EXPECT_FALSE(give_up.is_pulsed());
      },
      2);
}

TEST(CrossThreadWatchableTest, MapCopyOnAnotherThreadFollowsTheSource) {
  run_in_thread_pool(
      [] {
        on_thread_t start(input_thread);
        typedef std::map<int, std::string> contents_t;
        watchable_map_var_t<int, std::string> input(contents_t{{1, "a"}, {2, "b"}});
        auto copy = std::make_unique<cross_thread_watchable_map_var_t<int, std::string>>(&input, output_thread);
        signal_timer_t give_up(10000);

        std::vector<std::string> seen;  // touched on the output thread only
        std::unique_ptr<watchable_map_t<int, std::string>::all_keys_subscription_t> sub;
        {
          on_thread_t there(output_thread);
          EXPECT_EQ((contents_t{{1, "a"}, {2, "b"}}), copy->get_watchable()->get_all());
          sub = std::make_unique<watchable_map_t<int, std::string>::all_keys_subscription_t>(
              copy->get_watchable(),
              [&](const int &k, const std::string *v) {
                seen.push_back(std::to_string(k) + "=" + (v != nullptr ? *v : "null"));
              },
              initial_call_t::NO);
        }

        // Several changes of one key in a row reach the copy as its latest state only; keys go in key order.
        input.set_key(3, "c");
        input.set_key(1, "x");
        input.set_key(1, "y");
        input.delete_key(2);
        input.set_key(4, "d");
        input.delete_key(4);
        input.set_key(3, "done");
        {
          on_thread_t there(output_thread);
          copy->get_watchable()->run_key_until_satisfied(
              3, [](const std::string *v) { return v != nullptr && *v == "done"; }, &give_up);
          EXPECT_EQ((contents_t{{1, "y"}, {3, "done"}}), copy->get_watchable()->get_all());
          // Key 4 came and went before a delivery: the copy's delete of an absent key tells nobody.
          EXPECT_EQ((std::vector<std::string>{"1=y", "2=null", "3=done"}), seen);
          sub.reset();
        }
        input.set_key(5, "e");
        copy.reset();  // waits for the delivery on its way
        EXPECT_FALSE(give_up.is_pulsed());
      },
      2);
}

// flush() returns only once the copy holds every change made before it, the latest ones included, also when a
// delivery is already on its way; with nothing pending it returns at once.
TEST(CrossThreadWatchableTest, MapCopyFlushWaitsForEveryEarlierChange) {
  run_in_thread_pool(
      [] {
        on_thread_t start(input_thread);
        typedef std::map<int, std::string> contents_t;
        watchable_map_var_t<int, std::string> input(contents_t{{1, "a"}});
        cross_thread_watchable_map_var_t<int, std::string> copy(&input, output_thread);
        copy.flush();
        for (int round = 0; round < 3; ++round) {
          input.set_key(2, "b" + std::to_string(round));
          input.delete_key(1);
          // A delivery has started with the changes above when these come.
          coro_t::yield();
          input.set_key(3, "c" + std::to_string(round));
          input.set_key(1, "a" + std::to_string(round));
          copy.flush();
          contents_t expected = {{1, "a" + std::to_string(round)}, {2, "b" + std::to_string(round)},
                                 {3, "c" + std::to_string(round)}};
          on_thread_t there(output_thread);
          EXPECT_EQ(expected, copy.get_watchable()->get_all());
        }
      },
      2);
}

}  // namespace cross_thread_watchable_test
}  // namespace
