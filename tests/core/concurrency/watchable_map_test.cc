/*
 * Checks the watchable map family through the notifications that subscribers log and the values
 * that reads return. Changes enter through a map variable or its entry handles, then reach
 * subscribers directly, through a transform that renames or hides entries, or through a combiner
 * that joins several maps. A null value pointer stands for a missing key throughout, both in reads
 * and in notifications. The last test makes broken rules stop the process.
 */
#include "core/concurrency/watchable_map.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/containers/empty_value.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/watchable_map_combiner.hpp"
#include "core/concurrency/watchable_map_transform.hpp"
#include "core/concurrency/watchable_map_var.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace watchable_map_test {

typedef std::vector<std::string> log_t;
typedef watchable_map_var_t<int, std::string> map_t;

// A null value is written as "null", so a removal of key 2 heard by "all" reads "all:2=null".
std::string describe(const std::string &who, int key, const std::string *value) {
  return who + ":" + std::to_string(key) + "=" + (value == nullptr ? "null" : *value);
}

// Records every notification of an all-keys subscription and of key subscriptions, in arrival order.
struct recorder_t {
  // The callback captures this, so a recorder has to stay where it was built for as long as it is
  // subscribed.
  explicit recorder_t(watchable_map_t<int, std::string> *map, initial_call_t initial = initial_call_t::NO)
      : all(
            map, [this](const int &k, const std::string *v) { log.push_back(describe("all", k, v)); }, initial) {}
  // Swapping empties the log, so each check sees only what arrived since the last take.
  log_t take() {
    log_t out;
    out.swap(log);
    return out;
  }
  // Must stay declared before the subscription: with initial_call_t::YES the callback already
  // appends here while `all` is being constructed.
  log_t log;
  watchable_map_t<int, std::string>::all_keys_subscription_t all;
};

TEST(WatchableMapTest, SubscribersHearEachRealChangeOfTheirKeys) {
  map_t map(std::map<int, std::string>{{1, "a"}, {2, "b"}, {3, "c"}});
  recorder_t initial(&map, initial_call_t::YES);
  EXPECT_EQ((log_t{"all:1=a", "all:2=b", "all:3=c"}), initial.take());  // at once, in key order

  recorder_t rec(&map);
  EXPECT_TRUE(rec.log.empty());  // NO: nothing until the next change
  watchable_map_t<int, std::string>::key_subscription_t first(
      &map, 2, [&](const std::string *v) { rec.log.push_back(describe("first", 2, v)); }, initial_call_t::NO);
  watchable_map_t<int, std::string>::key_subscription_t second(
      &map, 2, [&](const std::string *v) { rec.log.push_back(describe("second", 2, v)); }, initial_call_t::NO);
  // The initial call is made even though key 9 is missing, and passes null.
  watchable_map_t<int, std::string>::key_subscription_t absent(
      &map, 9, [&](const std::string *v) { rec.log.push_back(describe("absent", 9, v)); }, initial_call_t::YES);
  EXPECT_EQ((log_t{"absent:9=null"}), rec.take());

  map.set_key(2, "b");  // equal value
  map.delete_key(7);    // missing key
  EXPECT_TRUE(rec.take().empty());

  // All-keys subscribers first, then the key's subscribers in the order they were made; others hear nothing.
  map.set_key(2, "B");
  EXPECT_EQ((log_t{"all:2=B", "first:2=B", "second:2=B"}), rec.take());
  map.set_key(4, "d");
  EXPECT_EQ((log_t{"all:4=d"}), rec.take());
  map.delete_key(2);
  EXPECT_EQ((log_t{"all:2=null", "first:2=null", "second:2=null"}), rec.take());
  map.set_key(9, "z");
  EXPECT_EQ((log_t{"all:9=z", "absent:9=z"}), rec.take());

  EXPECT_EQ((std::map<int, std::string>{{1, "a"}, {3, "c"}, {4, "d"}, {9, "z"}}), map.get_all());
  EXPECT_EQ(std::optional<std::string>("c"), map.get_key(3));
  EXPECT_EQ(std::nullopt, map.get_key(2));
  const std::string *seen = nullptr;
  map.read_key(3, [&](const std::string *v) { seen = v; });
  map.read_key(3, [&](const std::string *v) { EXPECT_EQ(seen, v); });  // a pointer into the map, not a copy
  map.read_key(2, [&](const std::string *v) { EXPECT_EQ(nullptr, v); });
  // The empty std::function throws when it is called, and read_key lets that exception through to
  // its caller.
  EXPECT_THROW(map.read_key(3, std::function<void(const std::string *)>()), std::bad_function_call);

  // A set of keys: setting an existing key again tells nobody.
  watchable_map_var_t<int, empty_value_t> set;
  int calls = 0;
  watchable_map_t<int, empty_value_t>::all_keys_subscription_t set_sub(
      &set, [&](const int &, const empty_value_t *) { ++calls; }, initial_call_t::NO);
  set.set_key(1, empty_value_t());
  set.set_key(1, empty_value_t());
  EXPECT_EQ(1, calls);
}

TEST(WatchableMapTest, EntryHandlesOwnTheirKeys) {
  map_t map;
  recorder_t rec(&map);
  {
    // Constructing a handle inserts its key, which subscribers hear like any other change.
    map_t::entry_t a(&map, 1, "a");
    EXPECT_EQ((log_t{"all:1=a"}), rec.take());
    a.set("a");
    // The return value decides only whether subscribers are told. The new value is stored either
    // way, as get_value shows below.
    a.change([](std::string *v) {
      *v = "changed quietly";
      return false;
    });
    EXPECT_TRUE(rec.take().empty());
    EXPECT_EQ("changed quietly", a.get_value());
    a.change([](std::string *v) {
      *v = "A";
      return true;
    });
    a.set("AA");
    EXPECT_EQ((log_t{"all:1=A", "all:1=AA"}), rec.take());

    // Moving a handle into one that owns another key removes that key first.
    map_t::entry_t b(&map, 2, "b");
    // Drops the notice of key 2 being inserted, so the next check sees only what the move causes.
    rec.take();
    // Key 1 changes owner without being removed and set again, so its subscribers hear nothing.
    b = std::move(a);
    EXPECT_EQ((log_t{"all:2=null"}), rec.take());
    EXPECT_EQ((std::map<int, std::string>{{1, "AA"}}), map.get_all());
    EXPECT_EQ(1, b.get_key());
    // Now c alone owns key 1, which is why the removal is logged only when the block ends.
    map_t::entry_t c(std::move(b));
    a.reset();  // empty handles release nothing
    b.reset();
    EXPECT_TRUE(rec.take().empty());
  }
  // Destroying the owning handle removed the key and told the subscribers.
  EXPECT_EQ((log_t{"all:1=null"}), rec.take());
  EXPECT_TRUE(map.get_all().empty());
}

TEST(WatchableMapTest, RunKeyUntilSatisfied) {
  run_in_thread_pool(
      [] {
        map_t map;
        cond_t never;
        // Key 1 is missing, so the predicate gets null and holds on the first call; no wait is
        // needed.
        map.run_key_until_satisfied(
            1, [](const std::string *v) { return v == nullptr; }, &never);

        // This coroutine starts only once the caller waits, so the first value seen is null. It
        // does not yield between its changes, so "x" can be seen only if the predicate runs on
        // each notification, not just after the waiter resumes.
        coro_t::spawn_sometime([&] {
          map.set_key(1, "x");
          map.set_key(2, "ready");  // another key does not satisfy it
          map.set_key(1, "ready");
        });
        std::vector<std::string> seen;
        map.run_key_until_satisfied(
            1,
            [&](const std::string *v) {
              seen.push_back(v == nullptr ? "null" : *v);
              return v != nullptr && *v == "ready";
            },
            &never);
        EXPECT_EQ((std::vector<std::string>{"null", "x", "ready"}), seen);

        cond_t interruptor;
        // No one sets key 3 before this pulse, so the interruptor is the only way out of the wait.
        coro_t::spawn_sometime([&] { interruptor.pulse(); });
        EXPECT_THROW(map.run_key_until_satisfied(
                         3, [](const std::string *v) { return v != nullptr; }, &interruptor),
                     interrupted_exc_t);
        map.set_key(3, "after");  // no subscription is left behind to hear it
      },
      1);
}

// Shows the even keys of an int map as strings "k<n>" with their values' lengths.
class even_keys_t : public watchable_map_transform_t<int, std::string, std::string, size_t> {
 public:
  explicit even_keys_t(watchable_map_t<int, std::string> *input)
      : watchable_map_transform_t<int, std::string, std::string, size_t>(input) {}

 protected:
  // Returning false hides the entry and leaves key2 unwritten. Comparing with 0 rather than 1 also
  // treats negative odd keys as odd, since -3 % 2 is -1.
  bool key_1_to_2(const int &key1, std::string *key2) override {
    if (key1 % 2 != 0)
      return false;
    *key2 = "k" + std::to_string(key1);
    return true;
  }
  // The result must outlive the call, so the length is kept in lengths_ and a pointer to it is
  // returned. Adding entries to a std::map does not move the others, so earlier pointers stay
  // valid. The input must not be null, as it is dereferenced at once.
  const size_t *value_1_to_2(const std::string *value1) override {
    lengths_[value1] = value1->size();
    return &lengths_[value1];
  }
  // Reverses key_1_to_2 and must agree with it: "k4" gives 4, "k1" is refused as odd, and "bogus"
  // is refused by its first letter. After the "k" there must be a number, or std::stoi throws.
  // key1 may have been written even when the result is false.
  bool key_2_to_1(const std::string &key2, int *key1) override {
    if (key2.size() < 2 || key2[0] != 'k')
      return false;
    *key1 = std::stoi(key2.substr(1));
    return *key1 % 2 == 0;
  }

 private:
  std::map<const std::string *, size_t> lengths_;
};

TEST(WatchableMapTest, TransformsTranslateReadsAndChanges) {
  map_t input(std::map<int, std::string>{{1, "one"}, {2, "two!"}, {4, "four"}});
  even_keys_t even(&input);
  EXPECT_EQ((std::map<std::string, size_t>{{"k2", 4}, {"k4", 4}}), even.get_all());
  EXPECT_EQ(std::optional<size_t>(4), even.get_key("k2"));
  // Three different reasons for no value: "k1" stands for a hidden key, "k6" is well formed but
  // not in the input yet, and "bogus" cannot be translated back.
  EXPECT_EQ(std::nullopt, even.get_key("k1"));
  EXPECT_EQ(std::nullopt, even.get_key("k6"));
  EXPECT_EQ(std::nullopt, even.get_key("bogus"));
  even.read_key("k1", [](const size_t *v) { EXPECT_EQ(nullptr, v); });

  std::vector<std::string> log;
  watchable_map_t<std::string, size_t>::all_keys_subscription_t sub(
      &even, [&](const std::string &k, const size_t *v) { log.push_back(k + "=" + (v ? std::to_string(*v) : "null")); },
      initial_call_t::YES);
  // The odd key 3 is filtered out and leaves no line in the log, while key 6 arrives as "k6" with
  // length 6.
  input.set_key(3, "hidden");
  input.set_key(6, "sixsix");
  input.delete_key(2);
  EXPECT_EQ((std::vector<std::string>{"k2=4", "k4=4", "k6=6", "k2=null"}), log);

  // A value transform hands out a part of each value; a null part hides the entry.
  typedef std::pair<int, std::optional<int>> card_t;
  watchable_map_var_t<std::string, card_t> cards(
      std::map<std::string, card_t>{{"a", card_t(1, 10)}, {"b", card_t(2, std::nullopt)}});
  // The returned pointer leads into the card itself, so no copy is made; the address comparison
  // below relies on this.
  watchable_map_value_transform_t<std::string, card_t, int> parts(
      &cards, [](const card_t *c) -> const int * { return c->second.has_value() ? &*c->second : nullptr; });
  EXPECT_EQ((std::map<std::string, int>{{"a", 10}}), parts.get_all());
  EXPECT_EQ(std::nullopt, parts.get_key("b"));
  const int *part = nullptr;
  parts.read_key("a", [&](const int *v) { part = v; });
  cards.read_key("a", [&](const card_t *c) { EXPECT_EQ(&*c->second, part); });
  int calls = 0;
  // Any call with a value other than 20 adds 100, so a total of 1 proves a single call with the
  // right value.
  watchable_map_t<std::string, int>::key_subscription_t key_sub(
      &parts, "b", [&](const int *v) { calls += (v != nullptr && *v == 20) ? 1 : 100; }, initial_call_t::NO);
  // Filling in the missing part makes the hidden entry appear, which the subscriber of "b" hears
  // as a new value.
  cards.set_key("b", card_t(2, 20));
  EXPECT_EQ(1, calls);
}

TEST(WatchableMapTest, CombinerJoinsMapsUnderPairKeys) {
  typedef watchable_map_combiner_t<char, int, std::string> combiner_t;
  typedef std::pair<char, int> key_t;
  map_t x(std::map<int, std::string>{{1, "x1"}});
  map_t y(std::map<int, std::string>{{1, "y1"}, {2, "y2"}});
  combiner_t combiner;
  std::vector<std::string> log;
  // Writes source letter and key, then the value, so key ('y', 2) with value "y2" becomes "y2=y2".
  auto record = [&](const key_t &k, const std::string *v) {
    log.push_back(std::string(1, k.first) + std::to_string(k.second) + "=" + (v ? *v : "null"));
  };
  combiner_t::all_keys_subscription_t sub(&combiner, record, initial_call_t::NO);
  {
    // Attaching a source announces the entries it already holds, which is how the log fills
    // although the subscription asked for no initial call.
    combiner_t::source_t source_x(&combiner, 'x', &x);
    combiner_t::source_t source_y(&combiner, 'y', &y);
    EXPECT_EQ((std::vector<std::string>{"x1=x1", "y1=y1", "y2=y2"}), log);  // arrivals are told
    EXPECT_EQ((std::map<key_t, std::string>{{{'x', 1}, "x1"}, {{'y', 1}, "y1"}, {{'y', 2}, "y2"}}), combiner.get_all());
    EXPECT_EQ(std::optional<std::string>("y2"), combiner.get_key(key_t('y', 2)));
    // No source is called 'z', while source 'x' exists but lacks key 2; both read as missing.
    EXPECT_EQ(std::nullopt, combiner.get_key(key_t('z', 1)));
    EXPECT_EQ(std::nullopt, combiner.get_key(key_t('x', 2)));
    combiner.read_key(key_t('z', 1), [](const std::string *v) { EXPECT_EQ(nullptr, v); });

    log.clear();
    y.set_key(3, "y3");
    // This empties x, so when the sources are destroyed at the end of the block only the three
    // entries of y are left to be announced as removed.
    x.delete_key(1);
    EXPECT_EQ((std::vector<std::string>{"y3=y3", "x1=null"}), log);
    log.clear();
  }
  // Departing sources tell of every entry's removal.
  EXPECT_EQ((std::vector<std::string>{"y1=null", "y2=null", "y3=null"}), log);
  EXPECT_TRUE(combiner.get_all().empty());
}

TEST(WatchableMapTest, BrokenInvariantsEndTheProcess) {
  struct case_t {
    const char *expected;
    // A plain function pointer accepts only lambdas without captures, so each body declares the
    // objects it needs itself.
    void (*body)();
  };
  const case_t cases[] = {
      {"Guarantee failed: [pair.second] key for entry_t already exists",
       [] {
         static map_t map;
         static map_t::entry_t a(&map, 1, "a");
         // Key 1 already belongs to a, and a key can have only one owning handle, so this
         // insertion is refused.
         map_t::entry_t b(&map, 1, "b");
       }},
      {"Guarantee failed: [parent != nullptr] ",
       [] {
         // A default-constructed handle has no parent map, so there is no value to return.
         map_t::entry_t empty;
         empty.get_value();
       }},
      {"key_1_to_2 created collision",
       [] {
         class collide_t : public watchable_map_transform_t<int, std::string, int, std::string> {
          public:
           explicit collide_t(map_t *input) : watchable_map_transform_t<int, std::string, int, std::string>(input) {}

          protected:
           // Both input keys become 0. A translation must give distinct keys for distinct entries,
           // and get_all stops at the second entry that lands on 0; a map with one entry would not
           // collide.
           bool key_1_to_2(const int &, int *key2) override {
             *key2 = 0;
             return true;
           }
           const std::string *value_1_to_2(const std::string *v) override { return v; }
           bool key_2_to_1(const int &, int *key1) override {
             *key1 = 0;
             return true;
           }
         };
         static map_t map(std::map<int, std::string>{{1, "a"}, {2, "b"}});
         static collide_t collide(&map);
         collide.get_all();
       }},
      // A map destroyed while an all-keys subscription still listens.
      {"non-empty intrusive list destroyed",
       [] {
         // Static, so the subscription outlives the local map and is still linked when the map is
         // destroyed at the end of the body.
         static std::unique_ptr<map_t::all_keys_subscription_t> sub;
         map_t map;
         sub = std::make_unique<map_t::all_keys_subscription_t>(
             &map, [](const int &, const std::string *) {}, initial_call_t::NO);
       }},
  };
  for (const case_t &c : cases) {
    EXPECT_TRUE(test_support::stops_with(c.body, c.expected)) << c.expected;
  }
}

}  // namespace watchable_map_test
}  // namespace
