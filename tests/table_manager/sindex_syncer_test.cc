// The secondary-index syncer over real stores on several threads: indexes created, renamed instead of rebuilt,
// exchanged, dropped and made anew as the configuration changes, and the status summed over the stores.

#include "table_manager/sindex_syncer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/concurrency/watchable_variable.hpp"
#include "runtime/thread_pool.hpp"
#include "runtime/threading.hpp"
#include "store/store_test_fixture.hpp"

namespace {
namespace sindex_syncer_test {

using shard_store_test::constant_index;
using shard_store_test::store_env_t;
using shard_store_test::yield_until;

// One store in a folder of its own, made and destroyed on a thread of its own.
class shard_t {
 public:
  // The initialisers run on the calling thread in the order the members are declared: the folder
  // first, then the thread number, and last, in the body, the store. The thread is n modulo the
  // thread count, so with two threads shards 0, 1 and 2 go to threads 0, 1 and 0.
  shard_t(serializer_test::disk_env_t *env, int n)
      : dir_env_(make_dir(env, n), env->io()), thread_(static_cast<threadnum_t>(n % get_thread_count())) {
    on_thread_t switcher(thread_);
    env_ = std::make_unique<store_env_t>(&dir_env_);
  }
  // The store is released here by hand because members are destroyed only after this body ends,
  // when the switcher has already gone back to the calling thread. Without the reset the store
  // would be destroyed on the wrong thread.
  ~shard_t() {
    on_thread_t switcher(thread_);
    env_.reset();
  }

  store_t *store() const { return env_->store(); }

  // The index ids by name (the deleted ones left out), read on the store's thread.
  std::map<std::string, uuid_u> index_ids() {
    on_thread_t switcher(thread_);
    std::map<std::string, uuid_u> out;
    for (const auto &[name, index] : env_->sindex_entries(false)) {
      if (!name.being_deleted)
        out[name.name] = index.id;
    }
    return out;
  }

  std::map<std::string, std::pair<sindex_definition_t, sindex_status_t>> list() {
    on_thread_t switcher(thread_);
    return env_->store()->sindex_list(env_->never());
  }

 private:
  // Static because it runs while the first member is being initialised, when no other member
  // exists yet. The number in the folder name keeps the stores' files apart.
  static std::string make_dir(serializer_test::disk_env_t *env, int n) {
    const std::string dir = env->path("shard" + std::to_string(n));
    std::filesystem::create_directory(dir);
    return dir;
  }

  // Must stay declared before env_, which is built with a pointer to it and so has to be destroyed
  // first.
  serializer_test::disk_env_t dir_env_;
  threadnum_t thread_;
  std::unique_ptr<store_env_t> env_;
};

// At least 3 is needed: StatusOverAllStores changes shards 1 and 2 and relies on shard 0 staying
// as it was.
constexpr int NUM_SHARDS = 3;

class stores_t {
 public:
  explicit stores_t(serializer_test::disk_env_t *env) {
    for (int i = 0; i < NUM_SHARDS; ++i) shards_.push_back(std::make_unique<shard_t>(env, i));
  }

  // The pointers are borrowed and stay valid only while this object lives, so a syncer given them
  // has to be destroyed before it.
  std::vector<store_t *> stores() const {
    std::vector<store_t *> out;
    for (const auto &s : shards_) out.push_back(s->store());
    return out;
  }
  shard_t *shard(int i) { return shards_[i].get(); }

  // Every store lists exactly these indexes with these definitions.
  bool hold(const std::map<std::string, sindex_definition_t> &wanted) {
    // Equal sizes plus every listed name found in wanted make the two sets equal, so an index too
    // many fails as surely as a missing one. The stores are read one after another, so the answer
    // is not a snapshot of a single moment.
    for (const auto &s : shards_) {
      const auto listed = s->list();
      if (listed.size() != wanted.size())
        return false;
      for (const auto &[name, entry] : listed) {
        const auto it = wanted.find(name);
        if (it == wanted.end() || !(it->second == entry.first))
          return false;
      }
    }
    return true;
  }

  // Also true when a store lists no index, so a caller that expects certain indexes has to check
  // hold as well.
  bool all_ready() {
    for (const auto &s : shards_) {
      for (const auto &[name, entry] : s->list()) {
        if (!entry.second.ready)
          return false;
      }
    }
    return true;
  }

  // Position i belongs to shard i, which lets two results be compared store by store.
  std::vector<std::map<std::string, uuid_u>> ids() {
    std::vector<std::map<std::string, uuid_u>> out;
    for (const auto &s : shards_) out.push_back(s->index_ids());
    return out;
  }

 private:
  std::vector<std::unique_ptr<shard_t>> shards_;
};

table_config_t config_with(const std::map<std::string, sindex_definition_t> &indexes) {
  table_config_t config;
  config.basic.primary_key = "id";
  config.sindexes = indexes;
  return config;
}

sindex_definition_t index_of(double n) { return constant_index(ql::datum_t(n)); }

void run_with_stores(const std::function<void(stores_t *)> &fn) {
  serializer_test::run_with_disk(
      [&](serializer_test::disk_env_t *env) {
        // Made inside the callback, so the stores are gone before the disk environment they use.
        // Whatever fn creates locally, such as a syncer, is gone before the stores.
        stores_t stores(env);
        fn(&stores);
      },
      NUM_SHARDS - 1);
}

TEST(SindexSyncerTest, FollowsTheConfiguration) {
  run_with_stores([](stores_t *stores) {
    const sindex_definition_t one = index_of(1), two = index_of(2), three = index_of(3);
    // Declared before the syncer that watches it, so it outlives the syncer.
    watchable_variable_t<table_config_t> config(config_with({{"a", one}, {"b", two}}));
    sindex_syncer_t syncer(stores->stores(), config.get_watchable().get());
    // The first pass creates what the stores lack.
    ASSERT_TRUE(yield_until([&] { return stores->hold({{"a", one}, {"b", two}}); }));
    const auto created = stores->ids();

    struct step_t {
      const char *what;
      std::map<std::string, sindex_definition_t> wanted;
      // For each index after the step, the index (by its name before the step) whose tree it took over; empty
      // for one made anew.
      std::map<std::string, std::string> kept_from;
    };
    // Each step starts from what the previous one left. The index made for two is b at first,
    // becomes c in the exchange, keeps that name while b is redefined, and ends as d. The index
    // made for one goes from a to c to b and is lost when b's definition changes.
    const step_t steps[] = {
        {"a renamed to c", {{"c", one}, {"b", two}}, {{"c", "a"}, {"b", "b"}}},
        {"b and c exchange definitions", {{"c", two}, {"b", one}}, {{"c", "b"}, {"b", "c"}}},
        {"b's definition changed", {{"c", two}, {"b", three}}, {{"c", "c"}, {"b", ""}}},
        {"c dropped, d added with c's definition", {{"b", three}, {"d", two}}, {{"b", "b"}, {"d", "c"}}},
        {"everything dropped", {}, {}},
    };
    auto before = created;
    for (const step_t &step : steps) {
      SCOPED_TRACE(step.what);
      config.set_value(config_with(step.wanted));
      // The change is applied in the background, so the test polls until every store shows it.
      ASSERT_TRUE(yield_until([&] { return stores->hold(step.wanted); }));
      const auto after = stores->ids();
      for (int i = 0; i < NUM_SHARDS; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(step.wanted.size(), after[i].size());
        for (const auto &[name, from] : step.kept_from) {
          if (from.empty()) {
            // The id must differ from every id this store held before, not just the one under the
            // same name; otherwise an old index taken over by mistake would pass.
            for (const auto &[old_name, old_id] : before[i]) EXPECT_NE(old_id, after[i].at(name)) << old_name;
          } else {
            // Only the id tells a rename from a rebuild, as hold sees the same names and
            // definitions in both cases.
            EXPECT_EQ(before[i].at(from), after[i].at(name)) << name;
          }
        }
      }
      before = after;
    }
  });
}

TEST(SindexSyncerTest, StatusOverAllStores) {
  run_with_stores([](stores_t *stores) {
    const sindex_definition_t one = index_of(1);
    sindex_definition_t old_version = index_of(2);
    old_version.func_version = quql_version_t::v2_0;
    // A constant string is a simple selector, which no version changed.
    sindex_definition_t old_selector = constant_index(ql::datum_t("x"));
    old_selector.func_version = quql_version_t::v2_0;
    const std::map<std::string, sindex_definition_t> wanted{{"a", one}, {"old", old_version}, {"sel", old_selector}};
    watchable_variable_t<table_config_t> config(config_with(wanted));
    sindex_syncer_t syncer(stores->stores(), config.get_watchable().get());
    // Both conditions are needed: an index can be listed with its definition before it is ready.
    ASSERT_TRUE(yield_until([&] { return stores->hold(wanted) && stores->all_ready(); }));

    cond_t never;
    auto status = syncer.collect_status(&never);
    ASSERT_EQ(3u, status.size());
    EXPECT_EQ(one, status.at("a").first);
    const sindex_build_status_t &a = status.at("a").second;
    EXPECT_TRUE(a.ready);
    // With every store ready there is no progress to report: the counts are zero and the start
    // time is the largest 64-bit value.
    EXPECT_EQ(0.0, a.processed);
    EXPECT_EQ(0.0, a.total);
    EXPECT_EQ(UINT64_MAX, a.start_time);
    EXPECT_FALSE(a.outdated);
    // An index of an older version whose function is not a simple selector is outdated.
    EXPECT_TRUE(status.at("old").second.outdated);
    EXPECT_TRUE(status.at("old").second.ready);
    EXPECT_FALSE(status.at("sel").second.outdated);

    // A store that lost an index, or holds it with another definition, makes it not ready; the syncer acts only
    // on changes of the configuration, so the stores stay so.
    {
      on_thread_t switcher(stores->shard(1)->store()->home_thread());
      stores->shard(1)->store()->sindex_drop("a", &never);
    }
    {
      on_thread_t switcher(stores->shard(2)->store()->home_thread());
      stores->shard(2)->store()->sindex_drop("old", &never);
      stores->shard(2)->store()->sindex_create("old", index_of(3), &never);
    }
    status = syncer.collect_status(&never);
    // Stores 0 and 2 still have a, so it keeps its entry in the status and only loses its
    // readiness.
    EXPECT_FALSE(status.at("a").second.ready);
    EXPECT_FALSE(status.at("old").second.ready);
    // Still outdated, because stores 0 and 1 hold the v2_0 definition even though store 2 has a
    // new one.
    EXPECT_TRUE(status.at("old").second.outdated);

    // Interrupted: thrown once every store has answered.
    cond_t interruptor;
    interruptor.pulse();
    EXPECT_THROW(syncer.collect_status(&interruptor), interrupted_exc_t);
  });
}

TEST(SindexSyncerTest, DestroyedAtOnceLeavesTheWorkToTheNextOne) {
  run_with_stores([](stores_t *stores) {
    const std::map<std::string, sindex_definition_t> wanted{{"a", index_of(1)}, {"b", index_of(2)}};
    watchable_variable_t<table_config_t> config(config_with(wanted));
    { sindex_syncer_t syncer(stores->stores(), config.get_watchable().get()); }
    // The first syncer may have been stopped at any point, so this one has to reach the wanted
    // state from whatever the stores hold by now.
    sindex_syncer_t next(stores->stores(), config.get_watchable().get());
    ASSERT_TRUE(yield_until([&] { return stores->hold(wanted); }));
  });
}

TEST(SindexSyncerTest, PlanOfOneStore) {
  run_in_thread_pool(
      [] {
        const sindex_definition_t one = index_of(1), two = index_of(2), three = index_of(3);
        using map_t = std::map<std::string, sindex_definition_t>;
        struct case_t {
          const char *what;
          map_t existing;
          map_t wanted;
          std::set<std::string> to_drop;
          // Old name to new name. An exchange therefore needs two entries, a to b and b to a.
          std::map<std::string, std::string> to_rename;
          std::set<std::string> to_create;
        };
        // An index with the same name and definition on both sides appears in no set, like a in
        // the last case. A redefined one appears in both to_drop and to_create, since its old
        // contents cannot be kept.
        const case_t cases[] = {
            {"nothing to do", {{"a", one}}, {{"a", one}}, {}, {}, {}},
            {"created and dropped", {{"a", one}}, {{"b", two}}, {"a"}, {}, {"b"}},
            {"renamed", {{"a", one}}, {{"b", one}}, {}, {{"a", "b"}}, {}},
            {"exchanged", {{"a", one}, {"b", two}}, {{"a", two}, {"b", one}}, {}, {{"a", "b"}, {"b", "a"}}, {}},
            {"redefined under its name", {{"a", one}}, {{"a", two}}, {"a"}, {}, {"a"}},
            // A dropped index is taken over once; the first of the dropped ones in name order is taken.
            {"one dropped index for two names", {{"a", one}}, {{"b", one}, {"c", one}}, {}, {{"a", "b"}}, {"c"}},
            {"two dropped indexes alike", {{"a", one}, {"b", one}}, {{"c", one}}, {"b"}, {{"a", "c"}}, {}},
            {"kept, renamed and created",
             {{"a", one}, {"b", two}},
             {{"a", one}, {"c", two}, {"d", three}},
             {},
             {{"b", "c"}},
             {"d"}},
        };
        for (const case_t &c : cases) {
          SCOPED_TRACE(c.what);
          const sindex_changes_t changes = plan_sindex_changes(c.existing, c.wanted);
          EXPECT_EQ(c.to_drop, changes.to_drop);
          EXPECT_EQ(c.to_rename, changes.to_rename);
          // The cases list only the names to create; the definition planned for each is checked
          // against wanted instead.
          std::set<std::string> created;
          for (const auto &[name, definition] : changes.to_create) {
            created.insert(name);
            EXPECT_EQ(c.wanted.at(name), definition) << name;
          }
          EXPECT_EQ(c.to_create, created);
        }
      },
      1);
}

}  // namespace sindex_syncer_test
}  // namespace
