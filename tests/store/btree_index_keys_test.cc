// The index keys of one document: one key per value, or per element of a multi index's array with the element's
// position as tag; values longer than the secondary-key limit cut to it with the primary key kept whole; values that
// can't be encoded left out (or failing the document under older language versions); geometries; and an index
// function that runs away until the write's interruptor stops it.

#include "store/btree_index_keys.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "datum/error.hpp"
#include "query/datum_test_util.hpp"
#include "query/env.hpp"
#include "query/func_test_util.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"
#include "store/btree_index_test_util.hpp"

namespace {
namespace btree_index_keys_test {

using index_test::description;
using index_test::identity_func;
using test_support::parse_json;

// Documents go straight to compute_index_keys, with no tree behind it, and the keys that come back
// are taken apart again into primary key, secondary part and tag. Most tests use an index function
// that returns the row itself, so the document is also the indexed value. Each body runs in a pool
// of one thread and passes an interruptor, which only the last test pulses: there the function
// blocks in a coroutine until the test stops it.
void run_in_pool(const std::function<void()> &fn) { run_in_thread_pool(fn, 1); }

// An empty tag means the whole value was indexed, as in a single index or for a non-array in a
// multi index. The value is JSON text, parsed before it is compared.
struct expected_key_t {
  std::optional<uint64_t> tag;
  std::string value;
};

// The version belongs to the case because it decides what happens to a value that can't be a key:
// v1_16 leaves it out, while v1_15 throws, as the next test shows.
struct keys_case_t {
  const char *name;
  std::string doc;
  sindex_multi_bool_t multi;
  quql_version_t version;
  std::vector<expected_key_t> keys;
};

TEST(IndexKeys, OneKeyPerValueOrPerElementOfAMultiIndex) {
  const store_key_t pkey("Sprimary");
  const std::vector<keys_case_t> cases{
      {"number", "5", sindex_multi_bool_t::SINGLE, quql_version_t::LATEST, {{std::nullopt, "5"}}},
      {"array in a single index", "[1,2]", sindex_multi_bool_t::SINGLE, quql_version_t::LATEST,
       {{std::nullopt, "[1,2]"}}},
      {"duplicates keep their tags", "[1,1]", sindex_multi_bool_t::MULTI, quql_version_t::LATEST,
       {{0, "1"}, {1, "1"}}},
      {"a multi index over a non-array", "\"x\"", sindex_multi_bool_t::MULTI, quql_version_t::LATEST,
       {{std::nullopt, "\"x\""}}},
      {"an element that can't be a key is left out", R"([1,{"a":1},"z"])", sindex_multi_bool_t::MULTI,
       quql_version_t::LATEST, {{0, "1"}, {2, "\"z\""}}},
      {"a value that can't be a key is left out", R"({"a":1})", sindex_multi_bool_t::SINGLE, quql_version_t::v1_16,
       {}},
      {"an empty array of a multi index", "[]", sindex_multi_bool_t::MULTI, quql_version_t::LATEST, {}},
  };
  for (const keys_case_t &c : cases) {
    SCOPED_TRACE(c.name);
    run_in_pool([&] {
      cond_t never;
      index_keys_t keys;
      cfeed_index_keys_t cfeed_keys;
      compute_index_keys(pkey, parse_json(c.doc), description(identity_func(), c.multi, sindex_geo_bool_t::REGULAR, c.version),
                         &never, &keys, &cfeed_keys);
      // The sizes are asserted first because the loop uses one index for all three lists.
      ASSERT_EQ(c.keys.size(), keys.size());
      ASSERT_EQ(c.keys.size(), cfeed_keys.size());
      for (size_t i = 0; i < keys.size(); ++i) {
        const ql::datum_t value = parse_json(c.keys[i].value);
        EXPECT_EQ(value, keys[i].second);
        EXPECT_EQ(pkey.as_string(), ql::datum_t::index_key_primary(keys[i].first));
        // The tag is the position in the document's array, not among the keys made: with the
        // object left out of [1,{"a":1},"z"], "z" keeps tag 2.
        EXPECT_EQ(c.keys[i].tag, ql::datum_t::index_key_tag(keys[i].first));
        // The changefeed list holds the same entries in the same order, but turned round: the
        // value first, then the key as a plain string.
        EXPECT_EQ(value, cfeed_keys[i].first);
        EXPECT_EQ(keys[i].first.as_string(), cfeed_keys[i].second);
        // No two keys of a document may be equal, or one entry would overwrite the other in the
        // tree. For [1,1] the tag alone keeps them apart.
        for (size_t j = 0; j < i; ++j) EXPECT_NE(keys[j].first, keys[i].first);
      }
    });
  }
}

TEST(IndexKeys, OlderVersionsFailTheDocumentForValuesThatCantBeKeys) {
  run_in_pool([] {
    cond_t never;
    // The second document starts with an element that could be a key, which shows that one bad
    // element fails the whole document.
    for (const char *doc : {R"({"a":1})", R"([1,{"a":1}])"}) {
      SCOPED_TRACE(doc);
      index_keys_t keys;
      EXPECT_THROW(compute_index_keys(store_key_t("Sk"), parse_json(doc),
                                      description(identity_func(), sindex_multi_bool_t::MULTI,
                                                  sindex_geo_bool_t::REGULAR, quql_version_t::v1_15),
                                      &never, &keys, nullptr),
                   ql::base_exc_t);
    }
  });
}

TEST(IndexKeys, LongValuesAreCutToTheLimitAndKeepThePrimaryKeyWhole) {
  run_in_pool([] {
    cond_t never;
    // The primary key is stored whole and takes its room from the same key, so a long one of 121
    // characters leaves less for the value.
    const std::string pkey_text = "S" + std::string(120, 'p');
    const store_key_t pkey(pkey_text);
    std::vector<store_key_t> seen;
    for (const char *tail : {"a", "b"}) {
      // Two values alike in their first 200 characters.
      const ql::datum_t value{datum_string_t(std::string(200, 'v') + tail)};
      // The order of the loops fixes what seen holds: single and multi for the tail "a" at 0 and
      // 1, then the same for "b" at 2 and 3.
      for (sindex_multi_bool_t multi : {sindex_multi_bool_t::SINGLE, sindex_multi_bool_t::MULTI}) {
        const ql::datum_t doc =
            multi == sindex_multi_bool_t::MULTI
                ? ql::datum_t(std::vector<ql::datum_t>{value}, ql::configured_limits_t())
                : value;
        index_keys_t keys;
        // The changefeed list may be null when only the index keys are wanted.
        compute_index_keys(pkey, doc, description(identity_func(), multi), &never, &keys, nullptr);
        ASSERT_EQ(1u, keys.size());
        EXPECT_TRUE(ql::datum_t::secondary_key_is_truncated(keys[0].first));
        EXPECT_LE(ql::datum_t::index_key_secondary(keys[0].first.as_string()).size(),
                  ql::datum_t::secondary_room(pkey_text.size()));
        EXPECT_EQ(pkey_text, ql::datum_t::index_key_primary(keys[0].first));
        // Only the key is cut; the value beside it stays complete, and it alone still tells the
        // two tails apart.
        EXPECT_EQ(value, keys[0].second);
        seen.push_back(keys[0].first);
      }
    }
    // The cut values are alike: their keys differ by the tag alone.
    EXPECT_EQ(seen[0], seen[2]);
    EXPECT_EQ(seen[1], seen[3]);
    EXPECT_NE(seen[0], seen[1]);
  });
}

TEST(IndexKeys, GeospatialIndexesIndexGeometriesByTheirCells) {
  run_in_pool([] {
    cond_t never;
    index_keys_t keys;
    // A value that is not a geometry gives a geospatial index no keys, and it does so without an
    // exception.
    compute_index_keys(store_key_t("Sk"), parse_json(R"({"a":1})"),
                       description(identity_func(), sindex_multi_bool_t::SINGLE, sindex_geo_bool_t::GEO), &never,
                       &keys, nullptr);
    EXPECT_TRUE(keys.empty());
    const ql::datum_t point = parse_json(R"({"$quql_type$":"GEOMETRY","type":"Point","coordinates":[1,2]})");
    // The list is used again, which works because the call before left it empty.
    compute_index_keys(store_key_t("Sk"), point,
                       description(identity_func(), sindex_multi_bool_t::SINGLE, sindex_geo_bool_t::GEO), &never,
                       &keys, nullptr);
    // One entry: 0xC7, 'C', the sixteen hex digits of the point's leaf cell (last digit odd), then the primary key.
    ASSERT_EQ(1u, keys.size());
    const std::string key = keys[0].first.as_string();
    // Two prefix characters and sixteen digits make 18; the size is asserted before the characters
    // at fixed positions are read.
    ASSERT_GE(key.size(), 18u);
    EXPECT_EQ(0xC7, static_cast<uint8_t>(key[0]));
    EXPECT_EQ('C', key[1]);
    EXPECT_EQ(std::string::npos, key.substr(2, 16).find_first_not_of("0123456789abcdef"));
    // In an S2 cell id the lowest set bit marks the level, so only the id of a leaf cell is odd.
    // The digit at position 17 is the last of the sixteen.
    EXPECT_EQ(1, std::stoi(key.substr(17, 1), nullptr, 16) & 1);
    EXPECT_EQ("Sk", ql::datum_t::index_key_primary(key));
    // A line gets the cells of a covering, at most a few.
    index_keys_t line_keys;
    compute_index_keys(store_key_t("Sk"),
                       parse_json(R"({"$quql_type$":"GEOMETRY","type":"LineString","coordinates":[[0,0],[30,10]]})"),
                       description(identity_func(), sindex_multi_bool_t::SINGLE, sindex_geo_bool_t::GEO), &never,
                       &line_keys, nullptr);
    // The covering's exact size is not pinned down, only that it has at least one cell and no more
    // than eight.
    EXPECT_GE(line_keys.size(), 1u);
    EXPECT_LE(line_keys.size(), 8u);
  });
}

TEST(IndexKeys, ARunawayIndexFunctionStopsWithTheWritesInterruptor) {
  run_in_pool([] {
    cond_t started;
    cond_t never;
    // Runs until the environment's interruptor stops it.
    counted_t<const ql::func_t> runaway = make_counted<test_support::fake_func_t>([&](ql::env_t *env) -> ql::datum_t {
      started.pulse();
      // Nothing pulses never, so the interruptor is the only way out of this wait.
      wait_interruptible(&never, env->interruptor);
      return ql::datum_t(1.0);
    });
    // fake_func_t takes no arguments; the index calls its function with the row.
    class one_arg_t : public test_support::test_func_t {
     public:
      explicit one_arg_t(counted_t<const ql::func_t> inner) : test_func_t(ql::backtrace_id_t::empty()), inner_(inner) {}
      std::unique_ptr<ql::val_t> call(ql::env_t *env, const std::vector<ql::datum_t> &, ql::eval_flags_t) const override {
        return inner_->call(env, std::vector<ql::datum_t>(), ql::NO_FLAGS);
      }

     private:
      counted_t<const ql::func_t> inner_;
    };
    const sindex_description_t index = description(ql::wire_func_t(make_counted<one_arg_t>(runaway)));

    cond_t write_interruptor;
    cond_t finished;
    bool interrupted = false;
    // The computation needs a coroutine of its own, since it blocks until the code below pulses
    // the interruptor.
    coro_t::spawn_sometime([&] {
      index_keys_t keys;
      try {
        compute_index_keys(store_key_t("Sk"), ql::datum_t(1.0), index, &write_interruptor, &keys, nullptr);
      } catch (const interrupted_exc_t &) {
        interrupted = true;
      }
      // This stands after the catch, so the waiting test is released whether or not the call was
      // interrupted.
      finished.pulse();
    });
    // The test waits until the function is running. A pulse sent earlier could stop the
    // computation before the function was called, and the test would pass without showing that a
    // running one can be stopped.
    started.wait_lazily_unordered();
    write_interruptor.pulse();
    // The coroutine holds references to locals of this body, so the body must not return before it
    // has finished.
    finished.wait_lazily_unordered();
    EXPECT_TRUE(interrupted);
  });
}

}  // namespace btree_index_keys_test
}  // namespace
