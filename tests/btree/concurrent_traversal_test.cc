// The concurrent traversal over real trees: pair work that finishes out of order while results come out in key
// order, the pipeline width tuning itself between its bounds, stopping on ABORT or on an interrupted turn wait once
// the running pair coroutines have ended, and pairs that need no wait run on the traversal's coroutine among those
// that wait.

#include "btree/concurrent_traversal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "btree/btree_test_fixture.hpp"
#include "btree/key_helpers.hpp"
#include "btree/superblock.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/timing.hpp"
#include "runtime/coroutines.hpp"

namespace {
namespace concurrent_traversal_test {

using btree_test::key_string;
using btree_test::make_range;
using btree_test::tree_env_t;
using btree_test::tree_options_t;
using btree_test::with_tree;

const traversal_direction_t fwd = traversal_direction_t::forward;
const traversal_direction_t bwd = traversal_direction_t::backward;

// The model's keys inside the range, in the direction's order.
std::vector<std::string> model_keys(const std::map<std::string, std::string> &model, const key_range_t &range,
                                    traversal_direction_t direction) {
  std::vector<std::string> out;
  for (const auto &[key, value] : model) {
    if (range.contains_key(store_key_t(key))) {
      out.push_back(key);
    }
  }
  if (direction == bwd) {
    std::reverse(out.begin(), out.end());
  }
  return out;
}

// Waits until the condition holds, for ten seconds at most; false when it never did.
bool wait_for(const std::function<bool()> &condition) {
  cond_t never;
  for (int waited_ms = 0; !condition(); ++waited_ms) {
    if (waited_ms == 10000)
      return false;
    sleep_interruptible(1, &never);
  }
  return true;
}

// Keys of a few leaves' worth.
void fill(tree_env_t *tree, int count) {
  for (int i = 0; i < count; ++i) {
    tree->set("key" + std::to_string(10000 + i * 7 % count) + std::string(30, 'x'), "v" + std::to_string(i));
  }
}

tree_options_t small_nodes() {
  tree_options_t options;
  options.sizer_block_size = 1024;
  return options;
}

// Counts the pair coroutines running at once.
struct in_flight_t {
  int now = 0;
  int most = 0;
  int started = 0;
  int ended = 0;
  void start() {
    ++started;
    most = std::max(most, ++now);
  }
  void end() {
    --now;
    ++ended;
  }
};

// How a pair waits for its turn.
enum class turn_wait_t { wait, wait_or_fail, wait_interruptible, never };

// Each pair does some work of a random length, then (unless told never to) waits for its turn and records its key.
class out_of_order_callback_t : public concurrent_traversal_callback_t {
 public:
  explicit out_of_order_callback_t(uint32_t seed) : rng_(seed) {}

  std::function<turn_wait_t(int index)> wait_kind = [](int) { return turn_wait_t::wait; };
  std::function<bool(const btree_key_t *, const btree_key_t *)> skip;
  std::vector<std::string> work_done;
  std::vector<std::string> in_turn;
  std::vector<std::string> visited;
  in_flight_t flight;

  void filter_child_range(const btree_key_t *left, const btree_key_t *right, bool *skip_out) override {
    *skip_out = skip && skip(left, right);
  }

  continue_bool_t visit_pair(scoped_key_value_t &&keyvalue, concurrent_traversal_turn_signal_t turn) override {
    flight.start();
    const int index = static_cast<int>(visited.size());
    const std::string key = key_string(keyvalue.key());
    visited.push_back(key);
    // Every fifth pair is slow, so that later pairs finish their work before it.
    if (index % 5 == 0) {
      sleep_interruptible(1 + rng_() % 3, &never_);
    }
    for (uint32_t i = rng_() % 4; i > 0; --i) {
      coro_t::yield();
    }
    EXPECT_EQ(test_value_sizer_t::read(keyvalue.value()).substr(0, 1), "v");
    work_done.push_back(key);
    switch (wait_kind(index)) {
      case turn_wait_t::wait:
        turn.wait();
        break;
      case turn_wait_t::wait_or_fail:
        turn.wait_or_fail();
        break;
      case turn_wait_t::wait_interruptible:
        turn.wait_interruptible(&never_);
        break;
      case turn_wait_t::never:
        flight.end();
        return continue_bool_t::CONTINUE;
    }
    in_turn.push_back(key);
    flight.end();
    return continue_bool_t::CONTINUE;
  }

 private:
  std::mt19937 rng_;
  cond_t never_;
};

continue_bool_t run_concurrent(tree_env_t *tree, const key_range_t &range, concurrent_traversal_callback_t *cb,
                               traversal_direction_t direction) {
  std::unique_ptr<real_superblock_t> sb;
  std::unique_ptr<txn_t> txn;
  acquire_superblock_for_reading(tree->conn(), false, &sb, &txn);
  return btree_concurrent_traversal(sb.get(), range, cb, direction, release_superblock_t::RELEASE);
}

TEST(ConcurrentTraversalTest, ResultsComeInKeyOrderWhileTheWorkFinishesOutOfOrder) {
  struct case_t {
    const char *name;
    std::function<turn_wait_t(int)> wait_kind;
    // Children whose bounds contain this key are skipped.
    std::optional<std::string> skipped_key;
  };
  const std::vector<case_t> cases = {
      {"wait", [](int) { return turn_wait_t::wait; }, std::nullopt},
      {"mixed waits",
       [](int i) {
         return i % 3 == 0   ? turn_wait_t::wait_or_fail
                : i % 3 == 1 ? turn_wait_t::wait_interruptible
                             : turn_wait_t::wait;
       },
       std::nullopt},
      // Pairs that never wait for their turn hold nobody up.
      {"some never wait", [](int i) { return i % 4 == 3 ? turn_wait_t::never : turn_wait_t::wait; }, std::nullopt},
      {"skipping a subtree", [](int) { return turn_wait_t::wait; }, "key10100" + std::string(30, 'x')},
  };
  with_tree(
      [&cases](tree_env_t *tree) {
        fill(tree, 400);
        const std::vector<key_range_t> ranges = {key_range_t::universe(),
                                                 make_range("key10050", std::string("key10300"))};
        uint32_t seed = 1;
        for (const case_t &c : cases) {
          for (const key_range_t &range : ranges) {
            for (traversal_direction_t direction : {fwd, bwd}) {
              SCOPED_TRACE(std::string(c.name) + " " + key_range_to_string(range) +
                           (direction == fwd ? " fwd" : " bwd"));
              out_of_order_callback_t cb(seed++);
              cb.wait_kind = c.wait_kind;
              std::vector<std::pair<std::optional<std::string>, std::string>> skipped;
              if (c.skipped_key.has_value()) {
                const std::string skipped_key = *c.skipped_key;
                cb.skip = [&skipped, skipped_key](const btree_key_t *left, const btree_key_t *right) {
                  const bool skip =
                      (left == nullptr || key_string(left) < skipped_key) && skipped_key <= key_string(right);
                  if (skip) {
                    skipped.emplace_back(left == nullptr ? std::optional<std::string>() : key_string(left),
                                         key_string(right));
                  }
                  return skip;
                };
              }
              EXPECT_EQ(run_concurrent(tree, range, &cb, direction), continue_bool_t::CONTINUE);
              EXPECT_EQ(cb.flight.ended, cb.flight.started);

              std::vector<std::string> expected = model_keys(tree->model, range, direction);
              std::erase_if(expected, [&skipped](const std::string &key) {
                return std::any_of(skipped.begin(), skipped.end(), [&key](const auto &b) {
                  return (!b.first.has_value() || *b.first < key) && key <= b.second;
                });
              });
              if (c.skipped_key.has_value()) {
                EXPECT_FALSE(skipped.empty());
                EXPECT_EQ(std::count(expected.begin(), expected.end(), *c.skipped_key), 0);
              }
              EXPECT_EQ(cb.visited, expected);
              std::vector<std::string> expected_in_turn;
              for (size_t i = 0; i < expected.size(); ++i) {
                if (c.wait_kind(static_cast<int>(i)) != turn_wait_t::never) {
                  expected_in_turn.push_back(expected[i]);
                }
              }
              EXPECT_EQ(cb.in_turn, expected_in_turn);
              // The work itself did finish out of order, several pairs at a time.
              std::vector<std::string> work_sorted = cb.work_done;
              std::vector<std::string> visited_sorted = cb.visited;
              std::sort(work_sorted.begin(), work_sorted.end());
              std::sort(visited_sorted.begin(), visited_sorted.end());
              EXPECT_EQ(work_sorted, visited_sorted);
              EXPECT_NE(cb.work_done, cb.visited);
              EXPECT_GT(cb.flight.most, 1);
              EXPECT_LE(cb.flight.most, 30);
            }
          }
        }
      },
      small_nodes());
}

// Records the adapter's capacity after every turn wait. Pairs chosen by `slow` block, before they wait, until the
// traversal has as many pairs in flight as the capacity allows.
class capacity_callback_t : public concurrent_traversal_callback_t {
 public:
  concurrent_traversal_adapter_t *adapter = nullptr;
  std::function<bool(int index)> slow;
  std::vector<int64_t> capacities;
  std::vector<std::string> in_turn;
  in_flight_t flight;
  int visits = 0;
  // For each slow pair, when it is done with its work: the pairs in flight and the capacity.
  std::vector<int> in_flight_after_slow_work;
  std::vector<int64_t> capacity_after_slow_work;

  continue_bool_t visit_pair(scoped_key_value_t &&keyvalue, concurrent_traversal_turn_signal_t turn) override {
    flight.start();
    const int index = visits++;
    const std::string key = key_string(keyvalue.key());
    if (slow && slow(index)) {
      // Slow until the traversal can start no more pairs behind this one.
      EXPECT_TRUE(wait_for([&] { return flight.now >= adapter->capacity(); })) << "the pipeline never filled";
      in_flight_after_slow_work.push_back(flight.now);
      capacity_after_slow_work.push_back(adapter->capacity());
    }
    turn.wait();
    capacities.push_back(adapter->capacity());
    in_turn.push_back(key);
    flight.end();
    return continue_bool_t::CONTINUE;
  }
};

// Runs the adapter over a read-only depth-first traversal of the whole tree, as btree_concurrent_traversal does.
void run_adapter(tree_env_t *tree, capacity_callback_t *cb) {
  std::unique_ptr<real_superblock_t> sb;
  std::unique_ptr<txn_t> txn;
  acquire_superblock_for_reading(tree->conn(), false, &sb, &txn);
  cond_t failure_cond;
  {
    concurrent_traversal_adapter_t adapter(cb, &failure_cond);
    cb->adapter = &adapter;
    EXPECT_EQ(adapter.capacity(), 3);
    cond_t non_interruptor;
    EXPECT_EQ(btree_depth_first_traversal(sb.get(), key_range_t::universe(), &adapter, access_t::read, fwd,
                                          release_superblock_t::RELEASE, &non_interruptor),
              continue_bool_t::CONTINUE);
  }
  EXPECT_FALSE(failure_cond.is_pulsed());
  EXPECT_EQ(cb->flight.ended, cb->flight.started);
}

TEST(ConcurrentTraversalTest, CapacityClimbsForLoneWaitersAndFallsForQueuedOnesWithinTwoToThirty) {
  with_tree(
      [](tree_env_t *tree) {
        fill(tree, 200);
        const std::vector<std::string> all = model_keys(tree->model, key_range_t::universe(), fwd);

        // Each waiter is alone: one more per pair, up to 30.
        capacity_callback_t lone;
        run_adapter(tree, &lone);
        ASSERT_EQ(lone.capacities.size(), all.size());
        for (size_t i = 0; i < lone.capacities.size(); ++i) {
          EXPECT_EQ(lone.capacities[i], std::min<int64_t>(4 + i, 30)) << i;
        }
        EXPECT_EQ(lone.in_turn, all);

        // The first pair blocks while the next ones queue at their turns: every wait that finds another waiter
        // narrows the pipeline, never below 2.
        capacity_callback_t queued;
        queued.slow = [](int index) { return index == 0; };
        run_adapter(tree, &queued);
        ASSERT_EQ(queued.capacities.size(), all.size());
        // The second pair waited alone (4), the third found it waiting (3); the traversal then stalled with three
        // pairs in flight, and the first pair's wait, finding two waiters, brought the width to 2.
        EXPECT_EQ(queued.in_flight_after_slow_work, std::vector<int>{3});
        EXPECT_EQ(queued.capacity_after_slow_work, std::vector<int64_t>{3});
        EXPECT_EQ(queued.capacities.front(), 2);
        for (int64_t capacity : queued.capacities) {
          EXPECT_GE(capacity, 2);
          EXPECT_LE(capacity, 30);
        }
        EXPECT_EQ(queued.in_turn, all);

        // Slow pairs now and then: the width goes up and down and stays within its bounds, and never more pairs
        // are in flight than the widest it has been.
        capacity_callback_t mixed;
        mixed.slow = [](int index) { return index % 40 == 0; };
        run_adapter(tree, &mixed);
        ASSERT_EQ(mixed.capacities.size(), all.size());
        EXPECT_EQ(*std::min_element(mixed.capacities.begin(), mixed.capacities.end()), 2);
        EXPECT_EQ(*std::max_element(mixed.capacities.begin(), mixed.capacities.end()), 30);
        // Behind a slow pair the pipeline fills up to a width that its queued waiters have narrowed from 30.
        EXPECT_GT(mixed.flight.most, 3);
        EXPECT_LT(mixed.flight.most, 30);
        EXPECT_EQ(mixed.in_turn, all);
      },
      small_nodes());
}

// Waits for the turn with wait_or_fail, counting the waits that fail.
void wait_or_fail_counting(const concurrent_traversal_turn_signal_t &turn, int *failed_waits) {
  try {
    turn.wait_or_fail();
  } catch (const interrupted_exc_t &) {
    ++*failed_waits;
    throw;
  }
}

// Pair number `failing` fails in the given way; the pairs around it wait with wait_or_fail.
class failing_callback_t : public concurrent_traversal_callback_t {
 public:
  enum class how_t { abort_before_turn, abort_in_turn, interrupted_turn_wait };
  failing_callback_t(int failing, how_t how) : failing_(failing), how_(how) { pulsed_.pulse(); }

  in_flight_t flight;
  std::vector<int> in_turn;
  int failed_waits = 0;

  continue_bool_t visit_pair(scoped_key_value_t &&, concurrent_traversal_turn_signal_t turn) override {
    flight.start();
    const int index = flight.started - 1;
    struct end_t {
      in_flight_t *flight;
      ~end_t() { flight->end(); }
    } end{&flight};
    if (index == failing_) {
      switch (how_) {
        case how_t::abort_before_turn:
          return continue_bool_t::ABORT;
        case how_t::abort_in_turn:
          turn.wait();
          in_turn.push_back(index);
          return continue_bool_t::ABORT;
        case how_t::interrupted_turn_wait:
          turn.wait_interruptible(&pulsed_);
          ADD_FAILURE() << "the turn wait was not interrupted";
          return continue_bool_t::CONTINUE;
      }
    }
    // The pair before the failing one waits until a later one is in flight, so that the failure meets it.
    if (index == failing_ - 1 && how_ == how_t::abort_in_turn) {
      EXPECT_TRUE(wait_for([&] { return flight.started > failing_ + 1; })) << "no pair after the failing one started";
    }
    wait_or_fail_counting(turn, &failed_waits);
    in_turn.push_back(index);
    return continue_bool_t::CONTINUE;
  }

 private:
  int failing_;
  how_t how_;
  cond_t pulsed_;
};

TEST(ConcurrentTraversalTest, AFailingPairStopsTheTraversalAfterTheRunningPairsEnd) {
  typedef failing_callback_t::how_t how_t;
  struct case_t {
    int failing;
    how_t how;
  };
  const std::vector<case_t> cases = {
      {0, how_t::abort_before_turn},      {1, how_t::abort_before_turn}, {57, how_t::abort_before_turn},
      {1, how_t::abort_in_turn},          {20, how_t::abort_in_turn},    {0, how_t::interrupted_turn_wait},
      {33, how_t::interrupted_turn_wait},
  };
  with_tree(
      [&cases](tree_env_t *tree) {
        fill(tree, 200);
        for (const case_t &c : cases) {
          for (traversal_direction_t direction : {fwd, bwd}) {
            SCOPED_TRACE(std::to_string(c.failing) + " " + std::to_string(static_cast<int>(c.how)));
            failing_callback_t cb(c.failing, c.how);
            EXPECT_EQ(run_concurrent(tree, key_range_t::universe(), &cb, direction), continue_bool_t::ABORT);
            // Every pair coroutine had ended when the call returned.
            EXPECT_EQ(cb.flight.ended, cb.flight.started);
            if (c.how == how_t::abort_in_turn) {
              // The pairs after the failing one were in flight, and none of them got its turn.
              EXPECT_GT(cb.flight.started, c.failing + 1);
              EXPECT_LE(cb.flight.started, c.failing + 1 + 30);
              EXPECT_EQ(cb.failed_waits, cb.flight.started - c.failing - 1);
            } else {
              // The failure is known before the failing pair's hand-over returns: no later pair is handed over.
              EXPECT_EQ(cb.flight.started, c.failing + 1);
              EXPECT_EQ(cb.failed_waits, 0);
            }
            std::vector<int> expected_in_turn;
            for (int i = 0; i < c.failing + (c.how == how_t::abort_in_turn ? 1 : 0); ++i) {
              expected_in_turn.push_back(i);
            }
            EXPECT_EQ(cb.in_turn, expected_in_turn);
          }
        }
      },
      small_nodes());
}

// Pairs chosen by `waits` say they may wait and then do (before their turn); the others say they will not and do
// not. Pairs are numbered in traversal order (`order`, their keys). Each records whether the traversal asked it
// and whether it ran on the traversal's coroutine, and pair `failing` fails in its turn as `how` says.
class mixed_waits_callback_t : public concurrent_traversal_callback_t {
 public:
  enum class how_t { none, abort_in_turn, interrupted_turn_wait };
  mixed_waits_callback_t(const std::vector<std::string> &order, std::function<bool(int)> waits, int failing, how_t how)
      : asked(order.size(), false),
        ran_on_traversal(order.size(), false),
        waits_(std::move(waits)),
        failing_(failing),
        how_(how) {
    for (size_t i = 0; i < order.size(); ++i) indexes_[order[i]] = static_cast<int>(i);
    pulsed_.pulse();
  }

  coro_t *traversal = nullptr;
  in_flight_t flight;
  std::vector<int> in_turn;
  int failed_waits = 0;
  std::vector<bool> asked;
  std::vector<bool> ran_on_traversal;

  bool pair_may_wait(scoped_key_value_t *keyvalue) override {
    const int index = indexes_.at(key_string(keyvalue->key()));
    // Only a pair with none in flight before it could go without a coroutine of its own.
    EXPECT_EQ(flight.now, 0) << index;
    asked[index] = true;
    return waits_(index);
  }

  continue_bool_t visit_pair(scoped_key_value_t &&keyvalue, concurrent_traversal_turn_signal_t turn) override {
    flight.start();
    struct end_t {
      in_flight_t *flight;
      ~end_t() { flight->end(); }
    } end{&flight};
    const int index = indexes_.at(key_string(keyvalue.key()));
    ran_on_traversal[index] = coro_t::self() == traversal;
    if (waits_(index)) {
      sleep_interruptible(1, &never_);
    }
    if (index == failing_ && how_ == how_t::interrupted_turn_wait) {
      turn.wait_interruptible(&pulsed_);
      ADD_FAILURE() << "the turn wait was not interrupted";
    }
    wait_or_fail_counting(turn, &failed_waits);
    in_turn.push_back(index);
    return index == failing_ && how_ == how_t::abort_in_turn ? continue_bool_t::ABORT : continue_bool_t::CONTINUE;
  }

 private:
  std::function<bool(int)> waits_;
  int failing_;
  how_t how_;
  std::map<std::string, int> indexes_;
  cond_t never_;
  cond_t pulsed_;
};

TEST(ConcurrentTraversalTest, PairsThatNeedNoWaitRunOnTheTraversalsCoroutineInOrderWithTheOthers) {
  typedef mixed_waits_callback_t::how_t how_t;
  struct case_t {
    const char *name;
    std::function<bool(int)> waits;
    int failing;
    how_t how;
    // How many pairs from the first run on the traversal's coroutine, and whether some that need no wait run in
    // coroutines of their own (behind a waiting pair).
    int leading_on_traversal;
    bool spawns_pairs_without_waits;
  };
  const auto none = [](int) { return false; };
  const auto every_fourth = [](int i) { return i % 4 == 0; };
  const auto after_ten = [](int i) { return i >= 10 && i % 4 == 0; };
  const std::vector<case_t> cases = {
      {"none waits", none, -1, how_t::none, 200, false},
      {"all wait", [](int) { return true; }, -1, how_t::none, 0, false},
      {"every fourth waits", every_fourth, -1, how_t::none, 0, true},
      {"waits after ten", after_ten, -1, how_t::none, 10, true},
      {"a pair behind a waiting one aborts", every_fourth, 6, how_t::abort_in_turn, 0, true},
      {"a waiting pair aborts", every_fourth, 8, how_t::abort_in_turn, 0, true},
      {"a pair on the traversal aborts", after_ten, 5, how_t::abort_in_turn, 6, false},
      {"a pair behind a waiting one is interrupted", every_fourth, 13, how_t::interrupted_turn_wait, 0, true},
      {"a pair on the traversal is interrupted", after_ten, 3, how_t::interrupted_turn_wait, 4, false},
  };
  with_tree(
      [&cases](tree_env_t *tree) {
        fill(tree, 200);
        for (const case_t &c : cases) {
          for (traversal_direction_t direction : {fwd, bwd}) {
            SCOPED_TRACE(std::string(c.name) + (direction == fwd ? " fwd" : " bwd"));
            mixed_waits_callback_t cb(model_keys(tree->model, key_range_t::universe(), direction), c.waits, c.failing,
                                      c.how);
            cb.traversal = coro_t::self();
            const continue_bool_t result = run_concurrent(tree, key_range_t::universe(), &cb, direction);
            EXPECT_EQ(result, c.how == how_t::none ? continue_bool_t::CONTINUE : continue_bool_t::ABORT);
            EXPECT_EQ(cb.flight.ended, cb.flight.started);
            EXPECT_LE(cb.flight.most, 30);

            // A pair ran on the traversal's coroutine exactly when it needed no wait and none was in flight.
            bool spawned_without_waiting = false;
            for (int i = 0; i < cb.flight.started; ++i) {
              EXPECT_EQ(cb.ran_on_traversal[i], !c.waits(i) && cb.asked[i]) << i;
              EXPECT_EQ(cb.ran_on_traversal[i] || i >= c.leading_on_traversal, true) << i;
              spawned_without_waiting = spawned_without_waiting || (!c.waits(i) && !cb.ran_on_traversal[i]);
            }
            EXPECT_EQ(spawned_without_waiting, c.spawns_pairs_without_waits);

            // The turns came in traversal order: all of them, or up to a pair aborting in its turn, or some before
            // an interrupted pair (those still waiting then fail, as do the pairs after the failing one that had
            // started). A failure on the traversal's coroutine lets no later pair start.
            int turns = cb.flight.started;
            switch (c.how) {
              case how_t::none:
                EXPECT_EQ(cb.flight.started, static_cast<int>(tree->model.size()));
                break;
              case how_t::abort_in_turn:
                turns = c.failing + 1;
                EXPECT_EQ(cb.failed_waits, cb.flight.started - turns);
                break;
              case how_t::interrupted_turn_wait:
                turns = static_cast<int>(cb.in_turn.size());
                EXPECT_LE(turns, c.failing);
                if (c.failing < c.leading_on_traversal) {
                  EXPECT_EQ(turns, c.failing);
                }
                EXPECT_EQ(cb.failed_waits, cb.flight.started - turns - 1);
                break;
            }
            if (c.how != how_t::none && c.failing < c.leading_on_traversal) {
              EXPECT_EQ(cb.flight.started, c.failing + 1);
            }
            std::vector<int> expected_in_turn;
            for (int i = 0; i < turns; ++i) expected_in_turn.push_back(i);
            EXPECT_EQ(cb.in_turn, expected_in_turn);
          }
        }
      },
      small_nodes());
}

TEST(ConcurrentTraversalTest, EmptyRangeOrEmptyTreeStartsNoPair) {
  with_tree([](tree_env_t *tree) {
    out_of_order_callback_t cb(1);
    EXPECT_EQ(run_concurrent(tree, key_range_t::universe(), &cb, fwd), continue_bool_t::CONTINUE);
    fill(tree, 20);
    EXPECT_EQ(run_concurrent(tree, make_range("key10005", std::string("key10005")), &cb, bwd),
              continue_bool_t::CONTINUE);
    EXPECT_EQ(cb.flight.started, 0);
  });
}

}  // namespace concurrent_traversal_test
}  // namespace
