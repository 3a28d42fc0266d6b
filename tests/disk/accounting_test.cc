// Fair queuing of disk actions: the weighted round robin over accounts, the per-account limit on actions in
// progress, and the destruction of an account that still has an action below it.

#include "disk/accounting.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/concurrency/queue/unlimited_fifo.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"

namespace {
namespace accounting_test {

// A source of `count` copies of its name.
std::unique_ptr<unlimited_fifo_queue_t<char>> source_of(char name, int count) {
  // The caller owns the source and declares it before the account that draws on it, so that the
  // account goes first.
  std::unique_ptr<unlimited_fifo_queue_t<char>> source(new unlimited_fifo_queue_t<char>);
  for (int i = 0; i < count; ++i) source->push(name);
  return source;
}

// Stops early once nothing is available, so pop is not called on an empty queue and a result
// shorter than n shows that the queue ran dry.
std::string pop_times(accounting_queue_t<char> *queue, int n) {
  std::string result;
  for (int i = 0; i < n && queue->availability()->get(); ++i) result += queue->pop();
  return result;
}

// An account's turn lasts its shares times the batch factor. With factor 2, A (1 share) gets 2
// pops and B (3 shares) gets 6, hence AABBBBBB repeated; with factor 3 the turns are 3 and 9, and
// the 16 pops end one B into the second round. With 100 items each, neither source runs out and
// upsets the pattern.
TEST(AccountingQueueTest, SharesAndBatchFactorShapeTheRoundRobin) {
  struct case_t {
    int batch_factor;
    const char *expected;
  };
  const case_t cases[] = {
      {1, "ABBBABBBABBB"},
      {2, "AABBBBBBAABBBBBB"},
      {3, "AAABBBBBBBBBAAAB"},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.batch_factor);
    accounting_queue_t<char> queue(c.batch_factor);
    auto a = source_of('A', 100);
    auto b = source_of('B', 100);
    accounting_queue_t<char>::account_t account_a(&queue, a.get(), 1);
    accounting_queue_t<char>::account_t account_b(&queue, b.get(), 3);
    EXPECT_EQ(c.expected, pop_times(&queue, static_cast<int>(std::string(c.expected).size())));
  }
}

// Items are pushed to the sources directly, after the accounts exist, so the queue has to follow
// its sources' availability by itself.
TEST(AccountingQueueTest, AccountsComeAndGoWithTheirItems) {
  accounting_queue_t<char> queue(1);
  unlimited_fifo_queue_t<char> a, b;
  accounting_queue_t<char>::account_t account_a(&queue, &a, 1);
  accounting_queue_t<char>::account_t account_b(&queue, &b, 1);
  EXPECT_FALSE(queue.availability()->get());

  a.push('A');
  for (int i = 0; i < 4; ++i) b.push('B');
  EXPECT_TRUE(queue.availability()->get());
  // A empties after one pop and leaves the round robin; B takes every pop meanwhile.
  EXPECT_EQ("ABB", pop_times(&queue, 3));
  // A comes back behind B: with the selector at 1 of 2 shares, the second active account is chosen.
  a.push('A');
  a.push('A');
  // Two B are left of the four and A has two again, so these four pops empty both sources.
  EXPECT_EQ("ABAB", pop_times(&queue, 4));
  EXPECT_FALSE(queue.availability()->get());
}

TEST(AccountingQueueTest, LeavingAccountChangesTheShares) {
  accounting_queue_t<char> queue(1);
  auto a = source_of('A', 100);
  auto b = source_of('B', 100);
  auto c = source_of('C', 100);
  accounting_queue_t<char>::account_t account_a(&queue, a.get(), 1);
  // Held by pointer so that this account can leave in the middle of the test, while its source
  // lives on.
  std::unique_ptr<accounting_queue_t<char>::account_t> account_b(
      new accounting_queue_t<char>::account_t(&queue, b.get(), 2));
  accounting_queue_t<char>::account_t account_c(&queue, c.get(), 1);
  // The shares 1, 2 and 1 make a round of four pops, ABBC, and eight pops end exactly on a round.
  EXPECT_EQ("ABBCABBC", pop_times(&queue, 8));
  account_b.reset();
  // B's source still holds 96 items, but without an account they are no longer offered; A and C
  // alternate with one share each.
  EXPECT_EQ("ACAC", pop_times(&queue, 4));
}

// The stage below: pops what the accounting stage offers and keeps it "in progress" until the test ends it.
class fake_disk_t : private availability_callback_t {
 public:
  // Registers itself with the accounter's producer and takes over done_fun, which captures this
  // object. Actions must therefore not be completed after the fake disk is gone.
  explicit fake_disk_t(accounting_diskmgr_t *accounter) : accounter_(accounter) {
    accounter_->producer->availability()->set_callback(this);
    accounter_->done_fun = [this](accounting_diskmgr_action_t *action) { finished.push_back(action); };
  }
  ~fake_disk_t() override { accounter_->producer->availability()->unset_callback(); }

  // Takes up to n actions, as many as are admitted.
  std::vector<accounting_diskmgr_action_t *> take(int n) {
    std::vector<accounting_diskmgr_action_t *> taken;
    while (static_cast<int>(taken.size()) < n && accounter_->producer->availability()->get()) {
      // The cast down holds because the fixture submits nothing but accounting_diskmgr_action_t.
      // The pointers stay owned by the fixture.
      taken.push_back(static_cast<accounting_diskmgr_action_t *>(accounter_->producer->pop()));
    }
    return taken;
  }
  // Reports the action to the accounter, which calls done_fun, so the action ends up in
  // `finished`; it also frees a place under its account's limit.
  void finish(accounting_diskmgr_action_t *action) { accounter_->done(action); }

  std::vector<accounting_diskmgr_action_t *> finished;

 private:
  // Nothing to do on a change: the tests pull actions through take() when they want them.
  void on_source_availability_changed() override {}
  accounting_diskmgr_t *accounter_;
};

struct accounting_fixture_t {
  accounting_fixture_t() : disk(&accounter) {}
  // Runs before the members are destroyed, so the actions can still be looked at. A test has to
  // finish the actions it took, or a drain lock still held fails it here.
  ~accounting_fixture_t() {
    for (auto &action : actions) EXPECT_FALSE(action->drain_lock.has_lock());
  }

  // The vector holds pointers, so the address returned stays valid when later submissions make it
  // grow.
  accounting_diskmgr_action_t *submit(lazy_disk_account_t *account) {
    actions.emplace_back(new accounting_diskmgr_action_t);
    actions.back()->account = account;
    accounter.submit(actions.back().get());
    return actions.back().get();
  }

  // Declared before the disk, which uses it in both its constructor and its destructor.
  accounting_diskmgr_t accounter{1};
  fake_disk_t disk;
  std::vector<std::unique_ptr<accounting_diskmgr_action_t>> actions;
};

TEST(AccountingDiskmgrTest, LimitHoldsActionsBackUntilEarlierOnesAreDone) {
  run_in_thread_pool(
      [] {
        accounting_fixture_t f;
        {
          // The last argument is the limit on actions in progress, here 1; the -1 used further
          // down sets none.
          lazy_disk_account_t limited(&f.accounter, 1, 1);
          accounting_diskmgr_action_t *first = f.submit(&limited);
          accounting_diskmgr_action_t *second = f.submit(&limited);
          std::vector<accounting_diskmgr_action_t *> taken = f.disk.take(10);
          ASSERT_EQ(1u, taken.size());
          EXPECT_EQ(first, taken[0]);
          f.disk.finish(first);
          ASSERT_EQ(1u, f.disk.finished.size());
          EXPECT_EQ(first, f.disk.finished[0]);
          // The second one was admitted the moment the first was done.
          taken = f.disk.take(10);
          ASSERT_EQ(1u, taken.size());
          EXPECT_EQ(second, taken[0]);
          // Needed before the scope ends: destroying the account waits for its actions in
          // progress, and nothing else would end this one.
          f.disk.finish(second);
        }
        {
          lazy_disk_account_t unlimited(&f.accounter, 1, -1);
          for (int i = 0; i < 5; ++i) f.submit(&unlimited);
          std::vector<accounting_diskmgr_action_t *> taken = f.disk.take(10);
          EXPECT_EQ(5u, taken.size());
          for (accounting_diskmgr_action_t *action : taken) f.disk.finish(action);
        }
      },
      1);
}

TEST(AccountingDiskmgrTest, BusyAccountsSharePopsByPriority) {
  run_in_thread_pool(
      [] {
        accounting_fixture_t f;
        lazy_disk_account_t default_account(&f.accounter, 1, -1);
        lazy_disk_account_t busy_account(&f.accounter, 5, -1);
        for (int i = 0; i < 30; ++i) {
          f.submit(&default_account);
          f.submit(&busy_account);
        }
        std::vector<accounting_diskmgr_action_t *> taken = f.disk.take(24);
        ASSERT_EQ(24u, taken.size());
        int from_default = 0;
        for (accounting_diskmgr_action_t *action : taken) from_default += action->account == &default_account;
        // Priorities 1 and 5 make a round of six pops, one of them from the default account, so 24
        // pops are four rounds: 4 from the default account and 20 from the busy one. Both had 30
        // queued, so neither ran dry on the way.
        EXPECT_EQ(4, from_default);
        // Whatever is left drains too.
        std::vector<accounting_diskmgr_action_t *> rest = f.disk.take(100);
        // 60 submitted less 24 taken: 26 of the default account and 10 of the busy one.
        EXPECT_EQ(36u, rest.size());
        for (accounting_diskmgr_action_t *action : taken) f.disk.finish(action);
        for (accounting_diskmgr_action_t *action : rest) f.disk.finish(action);
      },
      1);
}

TEST(AccountingDiskmgrTest, DestroyingAnAccountWaitsForItsActionInProgress) {
  run_in_thread_pool(
      [] {
        accounting_fixture_t f;
        lazy_disk_account_t *account = new lazy_disk_account_t(&f.accounter, 1, -1);
        f.submit(account);
        std::vector<accounting_diskmgr_action_t *> taken = f.disk.take(1);
        ASSERT_EQ(1u, taken.size());

        bool destroyed = false;
        // The deletion blocks until the action is done, so it gets a coroutine of its own; done
        // here, it would keep this one from ever reaching finish().
        coro_t::spawn_sometime([account, &destroyed] {
          delete account;
          destroyed = true;
        });
        // Lets the spawned coroutine start and get into the destructor. Without these yields the
        // check below would hold merely because the deletion had not begun.
        for (int i = 0; i < 10; ++i) coro_t::yield();
        EXPECT_FALSE(destroyed);

        f.disk.finish(taken[0]);
        // Bounded, so that a destructor that never wakes fails the expectation below instead of
        // looping forever.
        for (int i = 0; i < 10 && !destroyed; ++i) coro_t::yield();
        EXPECT_TRUE(destroyed);
      },
      1);
}

}  // namespace accounting_test
}  // namespace
