// Tests of one_per_thread_t: every thread's object is built, used and destroyed on that thread.

#include "core/concurrency/one_per_thread.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <utility>

#include "core/concurrency/pmap.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"
#include "runtime/threading.hpp"

namespace {
namespace one_per_thread_test {

// Records on which thread each object was built and destroyed.
struct events_t {
  std::mutex lock;
  std::multiset<std::pair<int, int>> built, destroyed;  // (thread of the event, thread the object says it is on)
};
events_t *events = nullptr;

class recorder_t {
 public:
  recorder_t() : built_on_(get_thread_id()) {
    std::lock_guard<std::mutex> guard(events->lock);
    events->built.insert({get_thread_id(), built_on_});
  }
  ~recorder_t() {
    std::lock_guard<std::mutex> guard(events->lock);
    events->destroyed.insert({get_thread_id(), built_on_});
  }
  int built_on() const { return built_on_; }
  int uses = 0;

 private:
  int built_on_;
};

TEST(OnePerThreadTest, BuildsUsesAndDestroysEachObjectOnItsOwnThread) {
  events_t recorded;
  events = &recorded;
  run_in_thread_pool(
      [] {
        {
          one_per_thread_t<recorder_t> objects;
          EXPECT_EQ(3u, events->built.size());
          EXPECT_TRUE(events->destroyed.empty());
          pmap(get_thread_count(), [&](int64_t i) {
            on_thread_t on_thread(static_cast<threadnum_t>(i));
            EXPECT_EQ(i, objects.get()->built_on());
            ++objects.get()->uses;
          });
          EXPECT_EQ(1, objects.get()->uses);
        }
        EXPECT_EQ(3u, events->destroyed.size());
      },
      2);
  events = nullptr;
  const std::multiset<std::pair<int, int>> expected{{0, 0}, {1, 1}, {2, 2}};
  EXPECT_EQ(expected, recorded.built);
  EXPECT_EQ(expected, recorded.destroyed);
}

}  // namespace one_per_thread_test
}  // namespace
