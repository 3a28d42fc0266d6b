// The namespace repository: one interface per table and thread, shared by the requests of that thread and built
// once however many wait for it; kept while handles are held and through the idle time after the last one, which
// the test's own timers stand for; requests on other threads, interrupted requests, handle assignment, and the
// destruction of every cached interface with the repository.

#include "table_client/namespace_interface_repository.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/concurrency/pmap.hpp"
#include "runtime/coroutines.hpp"
#include "table_client/table_query_fixture.hpp"

namespace {
namespace namespace_interface_repository_test {

using namespace routing_test;

void run(const std::function<void()> &body) { run_in_thread_pool(body, 2); }

class repo_fixture_t;

// An idle timer that rings when the test says; the fixture counts the live ones.
class test_timer_t : public namespace_repo_t::idle_timer_t {
 public:
  test_timer_t(repo_fixture_t *fixture, std::shared_ptr<cond_t> ring);
  ~test_timer_t() override;
  const signal_t *expired() const override { return ring_.get(); }

 private:
  repo_fixture_t *fixture_;
  std::shared_ptr<cond_t> ring_;
};

// A repository over the fixture's servers, whose idle timers are the test's, on a directory of every table's cards.
// An interface whose entry has settled has a live timer except while a handle it had when its last timer rang is
// still held.
class repo_fixture_t : public table_fixture_t {
 public:
  explicit repo_fixture_t(size_t server_count) : table_fixture_t(server_count) {
    repo = std::make_unique<namespace_repo_t>(&servers[0].mailbox, &directory, nullptr, &ctx, &meta_client, [this]() {
      // Made on the interface's thread, where the interfaces of other threads may make theirs at once; rung there.
      auto ring = std::make_shared<cond_t>();
      {
        const std::lock_guard<std::mutex> hold(timers_lock);
        timers.emplace_back(get_thread_id(), ring);
      }
      return std::make_unique<test_timer_t>(this, ring);
    });
  }
  ~repo_fixture_t() { repo.reset(); }

  void publish_in_directory(const uuid_u &table, size_t server, const fake_primary_t &primary) {
    table_query_bcard_t card;
    card.region = region_t::universe();
    card.primary = primary.bcard();
    directory.set_key(std::make_pair(servers[server].me(), std::make_pair(table, generate_uuid())), card);
  }

  // Rings the latest idle timer on its own thread.
  void ring_latest_timer() {
    std::pair<threadnum_t, std::shared_ptr<cond_t>> latest;
    {
      const std::lock_guard<std::mutex> hold(timers_lock);
      latest = timers.back();
    }
    on_thread_t there(latest.first);
    latest.second->pulse();
  }

  namespace_interface_access_t get(const uuid_u &table) {
    cond_t never;
    return repo->get_namespace_interface(table, &never);
  }

  void count_live_timer(int change) {
    on_thread_t there(home_thread_);
    live = static_cast<size_t>(static_cast<int64_t>(live) + change);
    live_timers.set_value(live);
    if (change > 0)
      made_timers.set_value(++made);
  }

  // Waits until exactly n idle timers are live.
  void wait_for_live_timers(size_t n) {
    signal_timer_t limit(rpc_test::wait_limit_ms);
    try {
      live_timers.get_watchable()->run_until_satisfied([n](size_t live) { return live == n; }, &limit);
    } catch (const interrupted_exc_t &) {
      ADD_FAILURE() << n << " live idle timers did not come";
      throw;
    }
  }
  // Waits until n idle timers have been made in all.
  void wait_for_made_timers(size_t n) { wait_for_count(&made_timers, n, "the making of an idle timer"); }

  const threadnum_t home_thread_ = get_thread_id();
  watchable_map_var_t<std::pair<peer_id_t, std::pair<uuid_u, uuid_u>>, table_query_bcard_t> directory;
  std::mutex timers_lock;
  std::vector<std::pair<threadnum_t, std::shared_ptr<cond_t>>> timers;
  size_t live = 0;
  watchable_variable_t<size_t> live_timers{0};
  size_t made = 0;
  watchable_variable_t<size_t> made_timers{0};
  std::unique_ptr<namespace_repo_t> repo;
};

test_timer_t::test_timer_t(repo_fixture_t *fixture, std::shared_ptr<cond_t> ring)
    : fixture_(fixture), ring_(std::move(ring)) {
  fixture_->count_live_timer(1);
}

test_timer_t::~test_timer_t() { fixture_->count_live_timer(-1); }

TEST(NamespaceRepoTest, RequestsOfOneThreadShareOneInterfaceBuiltOnce) {
  run([] {
    repo_fixture_t r(2);
    fake_primary_t primary(&r.servers[1].mailbox, region_t::universe());
    r.publish_in_directory(r.table_id, 1, primary);

    // Both requests wait while the interface is being built.
    std::optional<namespace_interface_access_t> first, second;
    cond_t first_done, second_done;
    coro_t::spawn_now_dangerously([&] {
      first.emplace(r.get(r.table_id));
      first_done.pulse();
    });
    coro_t::spawn_now_dangerously([&] {
      second.emplace(r.get(r.table_id));
      second_done.pulse();
    });
    EXPECT_FALSE(first_done.is_pulsed());
    wait_for(&first_done, "the first request");
    wait_for(&second_done, "the second request");
    EXPECT_EQ(first->get(), second->get());
    EXPECT_EQ(get_thread_id(), first->thread());
    EXPECT_EQ(1u, primary.registered.size());

    // The interface routes to the table's cards only.
    fake_primary_t other(&r.servers[1].mailbox, region_t::universe());
    other.name = "other";
    r.publish_in_directory(r.other_table, 1, other);
    read_response_t response;
    first->get()->read(user("reader"), point_read("k"), &response, order_token_t(), nullptr);
    EXPECT_EQ("primary", answered_by(response));
    namespace_interface_access_t other_access = r.get(r.other_table);
    EXPECT_NE(first->get(), other_access.get());
    other_access.get()->read(user("reader"), point_read("k"), &response, order_token_t(), nullptr);
    EXPECT_EQ("other", answered_by(response));
  });
}

TEST(NamespaceRepoTest, AnIdleInterfaceLivesUntilAnIdleTimeEndsWithoutANewHandle) {
  run([] {
    repo_fixture_t r(2);
    fake_primary_t primary(&r.servers[1].mailbox, region_t::universe());
    r.publish_in_directory(r.table_id, 1, primary);
    namespace_interface_t *interface;
    {
      namespace_interface_access_t access = r.get(r.table_id);
      interface = access.get();
      r.wait_for_live_timers(0);
    }
    // The last handle went: the idle time starts. A handle taken and given back before it is over keeps the same
    // interface, and a fresh idle time follows.
    r.wait_for_live_timers(1);
    {
      namespace_interface_access_t again = r.get(r.table_id);
      EXPECT_EQ(interface, again.get());
    }
    r.ring_latest_timer();
    r.wait_for_made_timers(2);
    r.wait_for_live_timers(1);
    EXPECT_EQ(0u, primary.unregistered.size());

    // A handle still held when the timer rings keeps the interface, and the next idle time starts once it goes.
    {
      namespace_interface_access_t again = r.get(r.table_id);
      r.ring_latest_timer();
      r.wait_for_live_timers(0);
      EXPECT_EQ(interface, again.get());
    }
    r.wait_for_made_timers(3);
    r.wait_for_live_timers(1);
    EXPECT_EQ(1u, primary.registered.size());

    // An idle time over without a handle: the interface goes, and the next request builds a new one.
    r.ring_latest_timer();
    wait_for_count(&primary.unregister_count, 1, "the interface's destruction");
    namespace_interface_access_t rebuilt = r.get(r.table_id);
    EXPECT_EQ(2u, primary.registered.size());

    // A timer that rings after a handle was taken keeps the interface: the decision is taken when the entry's
    // coroutine runs again.
    namespace_interface_t *const kept = rebuilt.get();
    r.wait_for_live_timers(0);
    rebuilt = namespace_interface_access_t();
    r.wait_for_made_timers(4);
    r.wait_for_live_timers(1);
    {
      namespace_interface_access_t again = r.get(r.table_id);
      r.ring_latest_timer();
      EXPECT_EQ(kept, again.get());
      r.wait_for_live_timers(0);
    }
    r.wait_for_made_timers(5);
    r.wait_for_live_timers(1);
    EXPECT_EQ(2u, primary.registered.size());
    EXPECT_EQ(1u, primary.unregistered.size());
  });
}

TEST(NamespaceRepoTest, AnInterruptedRequestLeavesTheEntryForLaterRequests) {
  run([] {
    repo_fixture_t r(2);
    fake_primary_t mute(&r.servers[1].mailbox, region_t::universe());
    mute.introduce = false;
    r.publish_in_directory(r.table_id, 1, mute);
    {
      cond_t interruptor;
      bool interrupted = false;
      cond_t done;
      coro_t::spawn_now_dangerously([&] {
        try {
          r.repo->get_namespace_interface(r.table_id, &interruptor);
        } catch (const interrupted_exc_t &) {
          interrupted = true;
        }
        done.pulse();
      });
      wait_for_count(&mute.register_count, 1, "the client's registration");
      interruptor.pulse();
      wait_for(&done, "the interrupted request");
      EXPECT_TRUE(interrupted);
    }
    // The mute primary's card is replaced: the same client becomes ready and serves the next request.
    fake_primary_t primary(&r.servers[1].mailbox, region_t::universe());
    r.directory.delete_key(r.directory.get_all().begin()->first);
    r.publish_in_directory(r.table_id, 1, primary);
    namespace_interface_access_t access = r.get(r.table_id);
    wait_for_count(&primary.register_count, 1, "registration with the new card");
    EXPECT_EQ(1u, mute.registered.size());
  });
}

TEST(NamespaceRepoTest, EachThreadBuildsItsOwnInterface) {
  run([] {
    repo_fixture_t r(2);
    fake_primary_t primary(&r.servers[1].mailbox, region_t::universe());
    r.publish_in_directory(r.table_id, 1, primary);
    std::vector<namespace_interface_t *> interfaces(get_thread_count());
    pmap(get_thread_count(), [&](int64_t thread) {
      on_thread_t there(static_cast<threadnum_t>(thread));
      namespace_interface_access_t access = r.get(r.table_id);
      EXPECT_EQ(static_cast<threadnum_t>(thread), access.thread());
      interfaces[thread] = access.get();
      read_response_t response;
      access.get()->read(user("reader"), point_read("k"), &response, order_token_t(), nullptr);
      EXPECT_EQ("primary", answered_by(response));
    });
    EXPECT_EQ(static_cast<size_t>(get_thread_count()), primary.registered.size());
    for (size_t i = 1; i < interfaces.size(); ++i) EXPECT_NE(interfaces[0], interfaces[i]);

    // Destroying the repository destroys every cached interface, each on its own thread.
    r.repo.reset();
    wait_for_count(&primary.unregister_count, get_thread_count(), "every interface's destruction");
  });
}

TEST(NamespaceRepoTest, AssigningHandlesMovesTheirReferences) {
  run([] {
    repo_fixture_t r(1);
    namespace_interface_access_t a = r.get(r.table_id);
    namespace_interface_access_t b = r.get(r.other_table);
    r.wait_for_live_timers(0);
    // Self-assignment changes nothing: the first table still has its handle and no idle time starts.
    a = *&a;
    namespace_interface_access_t copy(a);
    copy = namespace_interface_access_t();
    for (int i = 0; i < 10; ++i) coro_t::yield();
    EXPECT_EQ(0u, r.live);
    // Assigning the second table's handle gives back the first table's last one.
    a = b;
    r.wait_for_live_timers(1);
    EXPECT_EQ(b.get(), a.get());
    a = namespace_interface_access_t();
    b = namespace_interface_access_t();
    r.wait_for_live_timers(2);
  });
}

}  // namespace namespace_interface_repository_test
}  // namespace
