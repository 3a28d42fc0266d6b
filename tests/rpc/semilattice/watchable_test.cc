// The watchable over a semilattice read view: reads, clones and subscriptions all go to the shared view.
#include "rpc/semilattice/watchable.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/concurrency/cond_var.hpp"

namespace {
namespace watchable_test {

// A read view over a number the test sets.
class number_view_t : public semilattice_read_view_t<int> {
 public:
  int get() override { return value_; }
  void sync_from(peer_id_t, const signal_t *) override {}
  publisher_t *get_publisher() override { return &publisher_; }

  void set(int value) {
    value_ = value;
    publisher_.publish();
  }
  uint32_t subscriptions() const { return publisher_.subscription_count(); }

 private:
  int value_ = 0;
  publisher_t publisher_;
};

TEST(SemilatticeWatchableTest, ClonesShareTheView) {
  auto view = std::make_shared<number_view_t>();
  view->set(4);
  semilattice_watchable_t<int> watchable(view);
  std::unique_ptr<watchable_t<int>> copy = watchable.clone();
  EXPECT_EQ(watchable.get_publisher(), copy->get_publisher());
  EXPECT_EQ(3, view.use_count());

  // The watchables keep the view alive after its maker has let go of it.
  number_view_t *raw = view.get();
  view.reset();
  raw->set(9);
  EXPECT_EQ(9, watchable.get());
  EXPECT_EQ(9, copy->get());
}

TEST(SemilatticeWatchableTest, SubscribersHearEveryChangeOfTheView) {
  auto view = std::make_shared<number_view_t>();
  std::unique_ptr<watchable_t<int>> watchable = std::make_unique<semilattice_watchable_t<int>>(view);
  std::unique_ptr<watchable_t<int>> copy = watchable->clone();

  std::vector<int> seen;
  {
    watchable_subscription_t sub([&] { seen.push_back(copy->get()); }, copy.get(), initial_call_t::NO);
    EXPECT_EQ(1u, view->subscriptions());
    view->set(3);
    view->set(5);
    int read = 0;
    watchable->apply_read([&](const int *v) { read = *v; });
    EXPECT_EQ(5, read);
    EXPECT_EQ(5, copy->get());
  }
  EXPECT_EQ(0u, view->subscriptions());
  EXPECT_EQ((std::vector<int>{3, 5}), seen);

  // A wait ends once the view's value holds.
  cond_t never;
  view->set(7);
  watchable->run_until_satisfied([](const int &v) { return v == 7; }, &never);
}

}  // namespace watchable_test
}  // namespace
