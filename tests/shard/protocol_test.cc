// What shard operations tell about themselves: the region a read concerns, the rows a write may change, the values
// a receiver starts from, and the refusal of batched writes with nothing in them.

#include "shard/protocol.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/js_func.hpp"

namespace {
namespace protocol_test {

// Bounds both axes, hashes from 0x10 up to but not including 0x20 and keys from "a" up to but not
// including "m", so a read that lost either part of its region would not compare equal to it.
const region_t some_region(0x10, 0x20,
                           key_range_t(key_range_t::closed, store_key_t("a"), key_range_t::open, store_key_t("m")));

// No test here calls the function; it only fills the function argument of batched_replace_t.
counted_t<const ql::func_t> js(const char *source) {
  return make_counted<const ql::js_func_t>(source, 9, ql::backtrace_id_t(4));
}

// Only the alternative is set, so the profile flag and read mode keep their defaults.
read_t make_read(read_t::variant_t alternative) {
  read_t r;
  r.read = std::move(alternative);
  return r;
}

TEST(Protocol, AReadOfOneKeyConcernsThatKeyAndItsHashAlone) {
  const store_key_t key("row7");
  for (const read_t &r : {make_read(point_read_t(key)), make_read(changefeed_point_stamp_t({}, key))}) {
    const region_t region = r.get_region();
    // Hash bounds are half-open: a single hash h is the interval from h to h + 1.
    EXPECT_EQ(hash_store_key(key), region.beg);
    EXPECT_EQ(region.beg + 1, region.end);
    EXPECT_TRUE(region_contains_key(region, key));
    // "row70" starts with "row7" and sorts after it, so it guards against a key range that matches
    // by prefix or ends too late. Either the key range or the hash may rule a key out.
    EXPECT_FALSE(region_contains_key(region, store_key_t("row6")));
    EXPECT_FALSE(region_contains_key(region, store_key_t("row70")));
  }
}

TEST(Protocol, EveryOtherReadConcernsItsOwnRegion) {
  rget_read_t rget;
  rget.region = some_region;
  intersecting_geo_read_t geo;
  geo.region = some_region;
  nearest_geo_read_t nearest;
  nearest.region = some_region;
  changefeed_limit_subscribe_t limit;
  limit.region = some_region;
  const std::vector<read_t::variant_t> reads = {rget,
                                                geo,
                                                nearest,
                                                changefeed_subscribe_t({}, some_region),
                                                changefeed_stamp_t({}, some_region),
                                                limit,
                                                distribution_read_t(2, 128, some_region),
                                                dummy_read_t(some_region)};
  for (const read_t::variant_t &alternative : reads) {
    // The index tells which alternative failed, as they all share this one check.
    EXPECT_EQ(some_region, make_read(alternative).get_region()) << "alternative " << alternative.index();
  }
}

TEST(Protocol, AWriteMayChangeTheRowsItNames) {
  // A bare number without an "id" field is enough, because the expected count of 2 for the insert
  // comes from the number of rows, even when they are equal.
  const ql::datum_t row(1.0);
  const struct {
    write_t::variant_t write;
    // The count is an upper bound taken from the operation alone: the point delete expects 1 with
    // no table to look in.
    size_t expected;
  } cases[] = {
      {batched_replace_t({store_key_t("a"), store_key_t("b"), store_key_t("c")}, "id", js("f"), {}, {},
                         return_changes_t::NO),
       3},
      {batched_insert_t({row, row}, "id", conflict_behavior_t::ERROR, std::nullopt, {}, {}, return_changes_t::NO), 2},
      {point_write_t(store_key_t("a"), row, false), 1},
      {point_delete_t(store_key_t("a")), 1},
      {sync_t(some_region), 0},
      {dummy_write_t(some_region), 0},
  };
  for (const auto &c : cases) {
    write_t w;
    w.write = c.write;
    EXPECT_EQ(c.expected, w.expected_change_count()) << "alternative " << c.write.index();
  }
}

TEST(Protocol, AReceiverStartsFromTheDefaults) {
  const read_t r;
  // Asserted rather than expected, because std::get on the next line throws if another alternative
  // is held.
  ASSERT_EQ(0u, r.read.index());
  EXPECT_EQ(store_key_t(), std::get<point_read_t>(r.read).key);
  EXPECT_EQ(ql::profile_flag_t::DONT_PROFILE, r.profile);
  EXPECT_EQ(read_mode_t::SINGLE, r.read_mode);

  const write_t w;
  ASSERT_EQ(0u, w.write.index());
  EXPECT_TRUE(std::get<batched_replace_t>(w.write).keys.empty());
  EXPECT_EQ(durability_choice_t::DEFAULT, w.durability);
  EXPECT_EQ(ql::profile_flag_t::DONT_PROFILE, w.profile);
  EXPECT_EQ(ql::configured_limits_t(100000, 100000), w.limits);

  // Built directly, since a default write_t holds a batched_replace_t.
  const batched_insert_t insert;
  EXPECT_TRUE(insert.inserts.empty());
  EXPECT_TRUE(insert.pkey.empty());
  EXPECT_EQ(ql::configured_limits_t(100000, 100000), insert.limits);
  EXPECT_EQ(auth::user_context_t(), insert.user_context);

  // A shard that answers in another version has to set it, as run_range_read does with LATEST.
  EXPECT_EQ(quql_version_t::EARLIEST, rget_read_response_t().quql_version);
}

TEST(Protocol, BatchedWritesOfNothingFailTheQuery) {
  // Takes the construction as a function so that the constructor throws inside the try block.
  const auto expect_refused = [](const std::function<void()> &build, const char *test) {
    try {
      build();
      ADD_FAILURE() << "built";
    } catch (const ql::exc_t &e) {
      EXPECT_EQ(ql::base_exc_t::INTERNAL, e.get_type());
      // The message must quote the failed condition in square brackets, such as "[keys.size() !=
      // 0]", so the strings passed below have to match the constructors' checks character for
      // character.
      EXPECT_NE(std::string::npos, std::string(e.what()).find(std::string("[") + test + "]")) << e.what();
    }
  };
  expect_refused([] { batched_replace_t({}, "id", js("f"), {}, {}, return_changes_t::NO); }, "keys.size() != 0");
  expect_refused(
      [] { batched_insert_t({}, "id", conflict_behavior_t::ERROR, std::nullopt, {}, {}, return_changes_t::NO); },
      "inserts.size() != 0");
}

}  // namespace protocol_test
}  // namespace
