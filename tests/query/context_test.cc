// Tests of the query context: its handles, the per-thread copies of the users and permissions, the per-thread sets
// of query caches and the query engine's statistics.
#include "query/context.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/timing.hpp"
#include "perfmon/perfmon_test_util.hpp"
#include "rpc/semilattice/view.hpp"
#include "runtime/thread_pool.hpp"

namespace {
namespace context_test {

constexpr int n_threads = 4;

// The cluster's users as a view that the test changes on the context's thread.
class auth_view_t : public semilattice_read_view_t<auth_semilattice_metadata_t> {
 public:
  auth_semilattice_metadata_t get() override { return value_; }
  void sync_from(peer_id_t, const signal_t *) override {}
  publisher_t *get_publisher() override { return &publisher_; }

  void add_user(const std::string &name) {
    value_.users.emplace(auth::username_t(name),
                         versioned_t<std::optional<auth::user_t>>(std::optional<auth::user_t>(auth::user_t())));
    publisher_.publish();
  }

 private:
  auth_semilattice_metadata_t value_;
  publisher_t publisher_;
};

std::set<std::string> user_names(const auth_semilattice_metadata_t &metadata) {
  std::set<std::string> names;
  for (const auto &user : metadata.users) names.insert(user.first.to_string());
  return names;
}

// The names in this thread's copy, as the permission checks read it.
std::set<std::string> names_read_in_place(const query_context_t &context) {
  std::set<std::string> names;
  context.read_auth([&](const auth_semilattice_metadata_t *metadata) { names = user_names(*metadata); });
  return names;
}

// A context over a fresh view with no handles, in a collection of the test's own.
struct context_fixture_t {
  context_fixture_t() : view(std::make_shared<auth_view_t>()), context(nullptr, nullptr, nullptr, view, &parent, "") {}
  perfmon_collection_t parent;
  std::shared_ptr<auth_view_t> view;
  query_context_t context;
};

template <class callable_t>
void on_every_thread(const callable_t &callable) {
  pmap(get_thread_count(), [&](int64_t thread) {
    on_thread_t there(static_cast<threadnum_t>(thread));
    callable(static_cast<threadnum_t>(thread));
  });
}

TEST(QueryContextTest, KeepsItsHandles) {
  run_in_thread_pool(
      [] {
        perfmon_collection_t parent;
        auto view = std::make_shared<auth_view_t>();
        // The context only keeps these pointers; nothing is called through them here.
        auto *pool = reinterpret_cast<js_job_source_t *>(0x10);
        auto *manager = reinterpret_cast<mailbox_manager_t *>(0x20);
        query_context_t context(pool, manager, nullptr, view, &parent, "http://proxy:3128");
        EXPECT_EQ(pool, context.extproc_pool);
        EXPECT_EQ(manager, context.manager);
        EXPECT_EQ(nullptr, context.cluster_interface);
        EXPECT_EQ("http://proxy:3128", context.http_proxy);
      },
      n_threads - 1);
}

TEST(QueryContextTest, OneCopyOfTheUsersOnEveryThread) {
  run_in_thread_pool(
      [] {
        perfmon_collection_t parent;
        auto view = std::make_shared<auth_view_t>();
        view->add_user("before");
        // Every copy starts from the view's value when the context is made.
        query_context_t context(nullptr, nullptr, nullptr, view, &parent, "");
        on_every_thread([&](threadnum_t thread) {
          std::unique_ptr<watchable_t<auth_semilattice_metadata_t>> users = context.get_auth_watchable();
          EXPECT_EQ(thread, users->home_thread());
          EXPECT_EQ(std::set<std::string>{"before"}, user_names(users->get()));
          EXPECT_EQ(std::set<std::string>{"before"}, names_read_in_place(context));
        });

        // A change of the cluster's users reaches every thread's copy.
        view->add_user("alice");
        on_every_thread([&](threadnum_t) {
          // A signal is waited on only on its own thread.
          signal_timer_t give_up(60000);
          std::unique_ptr<watchable_t<auth_semilattice_metadata_t>> users = context.get_auth_watchable();
          users->run_until_satisfied([](const auth_semilattice_metadata_t &m) { return m.users.size() == 2; },
                                     &give_up);
          EXPECT_FALSE(give_up.is_pulsed());
          EXPECT_EQ((std::set<std::string>{"alice", "before"}), user_names(users->get()));
          // The permission checks read through the context's own view of the thread's copy: it follows too.
          EXPECT_EQ((std::set<std::string>{"alice", "before"}), names_read_in_place(context));
        });
      },
      n_threads - 1);
}

TEST(QueryContextTest, OneSetOfQueryCachesOnEveryThread) {
  run_in_thread_pool(
      [] {
        context_fixture_t f;
        // Every thread gets a set of its own: each registers a different (never followed) cache pointer.
        std::vector<query_context_t::query_cache_set_t *> sets(get_thread_count());
        on_every_thread([&](threadnum_t thread) {
          query_context_t::query_cache_set_t &caches = f.context.query_caches_of_this_thread();
          EXPECT_TRUE(caches.empty());
          caches.insert(reinterpret_cast<ql::query_cache_t *>(static_cast<uintptr_t>(thread + 1) * 16));
          sets[thread] = &caches;
        });
        EXPECT_EQ(n_threads,
                  static_cast<int>(std::set<query_context_t::query_cache_set_t *>(sets.begin(), sets.end()).size()));
        on_every_thread([&](threadnum_t thread) {
          query_context_t::query_cache_set_t &caches = f.context.query_caches_of_this_thread();
          EXPECT_EQ(sets[thread], &caches);
          ASSERT_EQ(1u, caches.size());
          EXPECT_EQ(reinterpret_cast<ql::query_cache_t *>(static_cast<uintptr_t>(thread + 1) * 16), *caches.begin());
          caches.clear();
        });
      },
      n_threads - 1);
}

TEST(QueryContextTest, StatisticsOfTheQueryEngine) {
  run_in_thread_pool(
      [] {
        context_fixture_t f;
        query_context_stats_t &stats = f.context.stats;
        EXPECT_EQ(
            R"js({"query_engine":{"client_connections":0,"clients_active":0,"queries_per_sec":0,"queries_total":0}})js",
            perfmon_test::gather_json(&f.parent));

        // The running counts go up for as long as a step lives, on whichever thread it was taken; handled requests
        // add up over the threads.
        std::unique_ptr<perfmon_counter_step_t> connection;
        std::vector<std::unique_ptr<perfmon_counter_step_t>> active(get_thread_count());
        on_every_thread([&](threadnum_t thread) {
          if (thread == 0)
            connection = std::make_unique<perfmon_counter_step_t>(&stats.client_connections);
          active[thread] = std::make_unique<perfmon_counter_step_t>(&stats.clients_active);
          ++stats.queries_total.get();
        });
        const ql::datum_t during = perfmon_test::gather(&f.parent).get_field("query_engine");
        EXPECT_EQ("1", test_support::to_json(during.get_field("client_connections")));
        EXPECT_EQ(std::to_string(n_threads), test_support::to_json(during.get_field("clients_active")));
        EXPECT_EQ(std::to_string(n_threads), test_support::to_json(during.get_field("queries_total")));

        on_every_thread([&](threadnum_t thread) {
          if (thread == 0)
            connection.reset();
          active[thread].reset();
        });
        const ql::datum_t after = perfmon_test::gather(&f.parent).get_field("query_engine");
        EXPECT_EQ("0", test_support::to_json(after.get_field("client_connections")));
        EXPECT_EQ("0", test_support::to_json(after.get_field("clients_active")));
        EXPECT_EQ(std::to_string(n_threads), test_support::to_json(after.get_field("queries_total")));
      },
      n_threads - 1);
}

TEST(QueryContextTest, StatisticsLeaveTheParentWithTheContext) {
  run_in_thread_pool(
      [] {
        perfmon_collection_t parent;
        {
          query_context_t context(nullptr, nullptr, nullptr, std::make_shared<auth_view_t>(), &parent, "");
          EXPECT_EQ(R"js({"query_engine":{"client_connections":0,"clients_active":0,"queries_per_sec":0,)js"
                    R"js("queries_total":0}})js",
                    perfmon_test::gather_json(&parent));
        }
        EXPECT_EQ("{}", perfmon_test::gather_json(&parent));
      },
      n_threads - 1);
}

}  // namespace context_test
}  // namespace
