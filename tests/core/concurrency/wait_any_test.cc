#include "core/concurrency/wait_any.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/concurrency/cond_var.hpp"

namespace {
namespace wait_any_test {

class counting_subscription_t : public signal_t::subscription_t {
 public:
  void run() override { ++runs; }
  int runs = 0;
};

TEST(WaitAnyTest, FirstOfFiveSignalsPulsesItOnce) {
  // Five signals: three inline subscriptions and two allocated ones.
  std::vector<std::unique_ptr<cond_t>> conds;
  for (int i = 0; i < 5; ++i) conds.push_back(std::make_unique<cond_t>());
  {
    wait_any_t waiter(conds[0].get(), conds[1].get(), conds[2].get());
    waiter.add(conds[3].get());
    waiter.add(conds[4].get());
    counting_subscription_t sub;
    sub.reset(&waiter);
    EXPECT_FALSE(waiter.is_pulsed());
    conds[4]->pulse();
    EXPECT_TRUE(waiter.is_pulsed());
    conds[1]->pulse();
    conds[3]->pulse();
    EXPECT_EQ(1, sub.runs);
  }
  // Every subscription left its signal: pulsing them reaches nothing, and each can be destroyed.
  for (auto &c : conds) {
    c->reset();
    c->pulse();
  }
  conds.clear();
}

TEST(WaitAnyTest, PulsedAndNullSignals) {
  cond_t pulsed, later;
  pulsed.pulse();
  {
    wait_any_t waiter(&later, &pulsed);
    EXPECT_TRUE(waiter.is_pulsed());
  }
  const signal_t *none = nullptr;
  wait_any_t empty;
  EXPECT_FALSE(empty.is_pulsed());
  wait_any_t waiter(none, &later);
  EXPECT_FALSE(waiter.is_pulsed());
  later.pulse();
  EXPECT_TRUE(waiter.is_pulsed());
  // Adding an already pulsed signal to a pulsed wait_any_t changes nothing.
  waiter.add(&pulsed);
  EXPECT_TRUE(waiter.is_pulsed());
}

}  // namespace wait_any_test
}  // namespace
