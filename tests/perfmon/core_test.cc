// Collections and memberships: the shape of a collection's value, gathering the root over every thread, what a
// gathering in progress holds back, and what a failing member leaves behind.

#include "perfmon/core.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "core/concurrency/cond_var.hpp"
#include "datum/error.hpp"
#include "perfmon/counter.hpp"
#include "perfmon/stddev.hpp"
#include "perfmon_test_util.hpp"
#include "runtime/coroutines.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace core_test {

using perfmon_test::gather_json;
using perfmon_test::on_thread;

// A counter preset to a value, so that every member of a tree can be told apart.
struct preset_counter_t : public perfmon_counter_t {
  // get() gives the calling thread's own share of the count, so the value is stored on the thread
  // that builds the counter. A gathering adds up the shares of the threads, and the others are
  // still zero, so the total is the value itself.
  explicit preset_counter_t(int64_t value) { get() = value; }
};

TEST(PerfmonCollectionTest, TheValueFollowsTheMembersInOrder) {
  struct case_t {
    const char *what;
    // Builds the members under the collection; everything it makes lives in the keeper.
    std::function<void(perfmon_collection_t *, std::vector<std::shared_ptr<void>> *)> build;
    // The JSON text lists fields sorted by name, whatever the order of the members, so an expected
    // text must be written with its keys in that order.
    const char *expected;
  };
  // The keeper owns the counter and the caller gets a bare pointer, valid until the keeper drops
  // it. A shared_ptr<void> remembers how to destroy the type it was made from, so counters,
  // collections and memberships can share one vector.
  auto counter = [](std::vector<std::shared_ptr<void>> *keep, int64_t value) {
    auto c = std::make_shared<preset_counter_t>(value);
    keep->push_back(c);
    return c.get();
  };
  // The perfmon and the parent are arguments, so they are already in the keeper when the
  // membership is pushed behind them. Taking entries off the back therefore ends a membership
  // before its perfmon and before the collection it belongs to.
  auto member = [](std::vector<std::shared_ptr<void>> *keep, perfmon_collection_t *parent, perfmon_t *p,
                   const char *name) { keep->push_back(std::make_shared<perfmon_membership_t>(parent, p, name)); };
  auto collection = [](std::vector<std::shared_ptr<void>> *keep) {
    auto c = std::make_shared<perfmon_collection_t>();
    keep->push_back(c);
    return c.get();
  };
  const std::vector<case_t> cases = {
      {"empty collection", [](perfmon_collection_t *, std::vector<std::shared_ptr<void>> *) {}, "{}"},
      {"named counter beside a spliced collection",
       [&](perfmon_collection_t *root, std::vector<std::shared_ptr<void>> *keep) {
         member(keep, root, counter(keep, 1), "a");
         perfmon_collection_t *inner = collection(keep);
         member(keep, root, inner, "");
         member(keep, inner, counter(keep, 2), "x");
         member(keep, inner, counter(keep, 3), "y");
       },
       R"({"a":1,"x":2,"y":3})"},
      {"null name splices too",
       [&](perfmon_collection_t *root, std::vector<std::shared_ptr<void>> *keep) {
         perfmon_collection_t *inner = collection(keep);
         member(keep, root, inner, nullptr);
         member(keep, inner, counter(keep, 2), "x");
       },
       R"({"x":2})"},
      {"the later of two same names wins",
       [&](perfmon_collection_t *root, std::vector<std::shared_ptr<void>> *keep) {
         member(keep, root, counter(keep, 1), "a");
         member(keep, root, counter(keep, 2), "a");
       },
       R"({"a":2})"},
      {"a spliced field replaces an earlier named one, and a later named one replaces it",
       [&](perfmon_collection_t *root, std::vector<std::shared_ptr<void>> *keep) {
         // Members apply in order: x is 1, then the spliced collection sets x to 2 and y to 3,
         // then the last counter sets y to 4. That leaves x at 2 and y at 4.
         member(keep, root, counter(keep, 1), "x");
         perfmon_collection_t *inner = collection(keep);
         member(keep, root, inner, "");
         member(keep, inner, counter(keep, 2), "x");
         member(keep, inner, counter(keep, 3), "y");
         member(keep, root, counter(keep, 4), "y");
       },
       R"({"x":2,"y":4})"},
      {"named collections nest, empty ones stay",
       [&](perfmon_collection_t *root, std::vector<std::shared_ptr<void>> *keep) {
         perfmon_collection_t *inner = collection(keep);
         member(keep, root, inner, "inner");
         member(keep, inner, counter(keep, 5), "z");
         member(keep, root, collection(keep), "none");
       },
       R"({"inner":{"z":5},"none":{}})"},
  };
  run_in_thread_pool(
      [&] {
        for (const case_t &c : cases) {
          perfmon_collection_t root;
          {
            // The keeper is emptied by hand below because a vector's own destructor promises no
            // order for its elements. The root is declared outside this block, so it outlives the
            // memberships that point at it.
            std::vector<std::shared_ptr<void>> keep;
            c.build(&root, &keep);
            EXPECT_EQ(c.expected, gather_json(&root)) << c.what;
            // Memberships go before what they point at: destroy in reverse order of making.
            while (!keep.empty()) keep.pop_back();
          }
          // Ending a membership takes its field out of the collection. The root must be empty here
          // anyway, since destroying a collection that still has members stops the process.
          EXPECT_EQ("{}", gather_json(&root)) << c.what;
        }
      },
      2);
}

TEST(PerfmonCollectionTest, TheRootGathersEveryThreadIntoOneValue) {
  run_in_thread_pool(
      [] {
        const int threads = get_thread_count();
        // One value for each thread. They sum to 40, so the mean is 5; the squared deviations 9,
        // 1, 1, 1, 0, 0, 4 and 16 sum to 32, and 32 / 8 = 4 gives a standard deviation of 2.
        const double spread_values[] = {2, 4, 4, 4, 5, 5, 7, 9};
        // A pool asked for 7 threads counts 8. The loop below indexes spread_values by thread
        // number, and a failed ASSERT returns from the body before that could read past the array.
        ASSERT_EQ(8, threads);
        perfmon_collection_t *root = get_global_perfmon_collection();
        EXPECT_EQ(0, root->home_thread());

        // Members made on another thread than the root's; the coroutine comes back where it was.
        on_thread(2, [&] {
          // The memberships are declared after the perfmons and so are destroyed before them,
          // which leaves the group empty by the time it goes.
          perfmon_counter_t counter;
          perfmon_collection_t group;
          perfmon_stddev_t spread;
          perfmon_membership_t counter_membership(root, &counter, "test_counter");
          perfmon_membership_t group_membership(root, &group, "test_group");
          perfmon_membership_t spread_membership(&group, &spread, "spread");
          EXPECT_EQ(2, get_thread_id());

          for (int t = 0; t < threads; ++t) {
            on_thread(t, [&] {
              // Each thread adds to its own share, 1 on thread 0 up to 8 on thread 7, so the
              // gathered sum is 36 only if no thread is left out.
              counter.get() += t + 1;
              spread.record(spread_values[t]);
            });
          }
          ql::datum_t stats = perfmon_get_stats();
          EXPECT_EQ(2, get_thread_id());
          EXPECT_EQ(threads * (threads + 1) / 2, stats.get_field("test_counter").as_num());
          ql::datum_t spread_stats = stats.get_field("test_group").get_field("spread");
          EXPECT_EQ(8, spread_stats.get_field("count").as_num());
          EXPECT_DOUBLE_EQ(5, spread_stats.get_field("mean").as_num());
          EXPECT_DOUBLE_EQ(2, spread_stats.get_field("std_dev").as_num());
          // The runtime's coroutine counts: at least the gathering coroutine itself is running.
          EXPECT_GE(stats.get_field("active_coroutines").as_num(), 1);
          EXPECT_GE(stats.get_field("allocated_coroutines").as_num(), stats.get_field("active_coroutines").as_num());
        });
        // The root outlives the memberships made above, so their fields must be gone from it now.
        // With NOTHROW a missing field comes back as a datum without a value instead of an error.
        ql::datum_t after = perfmon_get_stats();
        EXPECT_FALSE(after.get_field("test_counter", ql::NOTHROW).has());
        EXPECT_FALSE(after.get_field("test_group", ql::NOTHROW).has());
      },
      7);
}

// A perfmon whose visit on one thread waits until it is let go.
class held_visit_perfmon_t : public perfmon_t {
 public:
  explicit held_visit_perfmon_t(threadnum_t thread) : thread_(thread) {}
  void *begin_stats() override { return nullptr; }
  // Threads other than the chosen one return at once. The chosen one announces that the gathering
  // has begun and then stays inside its visit until the test pulses release.
  void visit_stats(void *) override {
    if (get_thread_id() != thread_)
      return;
    entered.pulse();
    release.wait_lazily_unordered();
  }
  // A null value is still a value: the field stays in the result as "held":null.
  ql::datum_t end_stats(void *) override { return ql::datum_t::null(); }

  cond_t entered;
  cond_t release;

 private:
  threadnum_t thread_;
};

TEST(PerfmonCollectionTest, MembersCannotGoWhileAGatheringIsInProgress) {
  run_in_thread_pool(
      [] {
        perfmon_collection_t collection;
        held_visit_perfmon_t held(get_thread_id());
        perfmon_membership_t held_membership(&collection, &held, "held");
        preset_counter_t counter(7);
        auto counter_membership = std::make_unique<perfmon_membership_t>(&collection, &counter, "counter");

        std::string gathered;
        cond_t gathering_done;
        // The coroutine may start only later, so the test has to wait for entered before it tries
        // the removal; otherwise the removal could come before the gathering.
        coro_t::spawn_sometime([&] {
          gathered = gather_json(&collection);
          gathering_done.pulse();
        });
        held.entered.wait_lazily_unordered();

        bool removed = false;
        cond_t removal_done;
        // This spawn runs the new coroutine at once, up to its first wait. If removed is still
        // false when it returns, the reset is blocked; with a later start the check would pass
        // without proving anything.
        coro_t::spawn_now_dangerously([&] {
          counter_membership.reset();
          removed = true;
          removal_done.pulse();
        });
        EXPECT_FALSE(removed);

        held.release.pulse();
        // Both coroutines use locals of this body by reference, so both must be done with them
        // before the scope ends.
        gathering_done.wait_lazily_unordered();
        removal_done.wait_lazily_unordered();
        // The counter is in the result although its removal was requested halfway through the
        // gathering; the next gathering no longer has it.
        EXPECT_EQ(R"({"counter":7,"held":null})", gathered);
        EXPECT_EQ(R"({"held":null})", gather_json(&collection));
      },
      1);
}

// A perfmon whose value cannot be made: its number is not finite.
class non_finite_perfmon_t : public perfmon_t {
 public:
  void *begin_stats() override { return nullptr; }
  void visit_stats(void *) override {}
  // Building a datum from NaN throws, so the failure comes at the last stage, after the members
  // have been begun and visited.
  ql::datum_t end_stats(void *) override { return ql::datum_t(std::numeric_limits<double>::quiet_NaN()); }
};

TEST(PerfmonCollectionTest, AFailingMemberEndsTheGatheringAndReleasesEveryCollection) {
  run_in_thread_pool(
      [] {
        perfmon_collection_t outer;
        perfmon_collection_t inner;
        perfmon_collection_t tail;
        non_finite_perfmon_t broken;
        preset_counter_t before(1);
        preset_counter_t after(2);
        perfmon_membership_t inner_membership(&outer, &inner, "inner");
        perfmon_membership_t before_membership(&inner, &before, "before");
        // Held by pointer, like the membership in the tail, so that it can be ended later while
        // the rest of the tree stays.
        auto broken_membership = std::make_unique<perfmon_membership_t>(&inner, &broken, "broken");
        // A collection after the failing member: its context must still be ended.
        perfmon_membership_t tail_membership(&inner, &tail, "tail");
        auto after_membership = std::make_unique<perfmon_membership_t>(&tail, &after, "after");

        test_support::expect_query_error([&] { perfmon_test::gather(&outer); }, ql::base_exc_t::QUERY_LOGIC,
                                         "Non-finite number: nan");

        // Another coroutine can change the collections at once: no mutex was left held.
        bool removed = false;
        // The coroutine runs at once up to its first wait, so removed is true afterwards only if
        // neither reset had to wait. The first changes the inner collection and the second the
        // tail; the gathering at the end passes through the outer one again.
        coro_t::spawn_now_dangerously([&] {
          broken_membership.reset();
          after_membership.reset();
          removed = true;
        });
        ASSERT_TRUE(removed);
        EXPECT_EQ(R"({"inner":{"before":1,"tail":{}}})", gather_json(&outer));
      },
      1);
}

TEST(PerfmonCollectionTest, MembershipsDeleteOnlyThePerfmonsTheyOwn) {
  struct counted_perfmon_t : public perfmon_counter_t {
    explicit counted_perfmon_t(int *deleted) : deleted_(deleted) {}
    // An owned perfmon is deleted through its membership, and this destructor counts that as well
    // as the ordinary end of a local.
    ~counted_perfmon_t() override { ++*deleted_; }
    int *deleted_;
  };
  run_in_thread_pool(
      [] {
        int deleted = 0;
        perfmon_collection_t collection;
        {
          // The last argument hands ownership to the membership. The one for the lent counter
          // leaves it out, so its end must not touch the counter, and the count is still 0 after
          // it.
          perfmon_membership_t owning(&collection, new counted_perfmon_t(&deleted), "owned", true);
          counted_perfmon_t kept(&deleted);
          { perfmon_membership_t lending(&collection, &kept, std::string("lent")); }
          EXPECT_EQ(0, deleted);
        }
        // The owned one when its membership went, the lent one at the end of its own scope.
        EXPECT_EQ(2, deleted);

        preset_counter_t one(1), two(2), three(3);
        {
          // One object holds three memberships and ends them together.
          perfmon_multi_membership_t several(&collection, {{&three, "c"}, {&one, "a"}, {&two, "b"}});
          EXPECT_EQ(R"({"a":1,"b":2,"c":3})", gather_json(&collection));
        }
        EXPECT_EQ("{}", gather_json(&collection));
      },
      1);
}

TEST(PerfmonCollectionTest, DestroyingACollectionThatHasMembersCrashes) {
  EXPECT_TRUE(test_support::stops_with(
      [] {
        perfmon_counter_t counter;
        auto collection = std::make_unique<perfmon_collection_t>();
        // Nothing deletes this membership, so it is still in the collection's list when the reset
        // destroys the collection, and the list's own check stops the process.
        new perfmon_membership_t(collection.get(), &counter, "left");
        collection.reset();
      },
      "non-empty intrusive list destroyed"));
}

}  // namespace core_test
}  // namespace
