// Merging the shards' answers to a write: statistics of batched writes added up (counters, first errors, change
// arrays cut at the array size limit with one warning), single answers of point writes, first answers of syncs, the
// profile events joined, and a batch cut for every shard of a table merged back to the statistics of the whole.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "datum/datum_builder.hpp"
#include "query/datum_test_util.hpp"
#include "query/js_func.hpp"
#include "shard/protocol.hpp"

namespace {
namespace write_unshard_test {

using test_support::parse_json;
using test_support::to_json;

// The rows need an `id` field, the primary key given to the batch. A row that exists already is an
// error, and changes are returned. The same limits go to the batch and to the write around it, so
// a test that lowers the array size limit has no second, higher one left in either.
write_t batched_insert_write(std::vector<ql::datum_t> rows,
                             ql::profile_flag_t profile = ql::profile_flag_t::DONT_PROFILE,
                             const ql::configured_limits_t &limits = ql::configured_limits_t()) {
  return write_t(batched_insert_t(std::move(rows), "id", conflict_behavior_t::ERROR, std::nullopt, limits, {},
                                  return_changes_t::YES),
                 durability_choice_t::HARD, profile, limits);
}

// The row itself is never applied. The tests that use this write need only its kind, since a
// batched insert makes `unshard` add up statistics instead of keeping a single answer.
write_t one_row_insert(const ql::configured_limits_t &limits = ql::configured_limits_t()) {
  return batched_insert_write({parse_json(R"({"id": 1})")}, ql::profile_flag_t::DONT_PROFILE, limits);
}

// The order of the texts is the order of the answers, which matters for `first_error`, `changes`
// and `warnings`.
std::vector<write_response_t> stats_answers(const std::vector<const char *> &texts) {
  std::vector<write_response_t> out;
  for (const char *text : texts) out.emplace_back(parse_json(text));
  return out;
}

// An empty list of answers is allowed and goes in with count 0. `std::get` throws if the merge
// leaves anything but a statistics object in `out`, so the callers can rely on getting a datum.
ql::datum_t merged(const write_t &w, const std::vector<write_response_t> &answers) {
  write_response_t out;
  w.unshard(answers.data(), answers.size(), &out, nullptr, nullptr);
  return std::get<ql::datum_t>(out.response.as_variant());
}

// An array of n numbers, from first on.
ql::datum_t numbers(size_t n, double first) {
  std::vector<ql::datum_t> items;
  for (size_t i = 0; i < n; ++i) items.emplace_back(first + i);
  // Built without the size check, so that this helper does not depend on any array limit; only the
  // merge under test applies one.
  return ql::datum_t(std::move(items), ql::datum_t::no_array_size_limit_check_t());
}

TEST(WriteUnshard, StatisticsAreAddedUpFieldByField) {
  const write_t w = one_row_insert();
  struct case_t {
    std::vector<const char *> answers;
    const char *expected;
  };
  // A field that some answers lack is merged from the others: `inserted` is 3 + 4 = 7, while
  // `skipped` stays 2 from the second answer alone. `first_error` is not joined but kept from the
  // earliest answer that has it, and arrays are appended in answer order, even across an answer
  // without them. No answers at all give an empty object.
  const std::vector<case_t> cases = {
      {{R"({"inserted": 3, "errors": 0})", R"({"inserted": 4, "errors": 1, "skipped": 2})"},
       R"({"errors":1,"inserted":7,"skipped":2})"},
      {{R"({"errors": 1, "first_error": "from the first"})", R"({"errors": 2, "first_error": "from the second"})"},
       R"({"errors":3,"first_error":"from the first"})"},
      {{R"({"changes": [1, 2]})", R"({"replaced": 1})", R"({"changes": [3]})"}, R"({"changes":[1,2,3],"replaced":1})"},
      {{R"({"warnings": ["w1"]})", R"({"warnings": ["w2"], "deleted": 1})"}, R"({"deleted":1,"warnings":["w1","w2"]})"},
      {{R"({"unchanged": 5})"}, R"({"unchanged":5})"},
      {{}, R"({})"},
  };
  for (const case_t &c : cases) {
    EXPECT_EQ(c.expected, to_json(merged(w, stats_answers(c.answers))));
  }
}

TEST(WriteUnshard, StatisticsOfDifferentTypesFailTheWrite) {
  const write_t w = one_row_insert();
  test_support::expect_query_error(
      [&] {
        merged(w, stats_answers({R"({"inserted": 3})", R"({"inserted": "three"})"}));
      },
      ql::base_exc_t::QUERY_LOGIC, "Cannot merge statistics `3` (type NUMBER) and `\"three\"` (type STRING).");
  // Equal types are not enough: two booleans have no sum, so they fail just as a number and a
  // string do.
  test_support::expect_query_error(
      [&] {
        merged(w, stats_answers({R"({"x": true})", R"({"x": true})"}));
      },
      ql::base_exc_t::QUERY_LOGIC, "Cannot merge statistics `true` (type BOOL) and `true` (type BOOL).");
}

TEST(WriteUnshard, ChangesBeyondTheArraySizeLimitAreCutWithOneWarning) {
  // The second number is the array size limit, the one that the warning below quotes.
  const write_t w = one_row_insert(ql::configured_limits_t(10, 100000));
  std::vector<write_response_t> answers;
  // Each answer's numbers start at another value, so an element tells which answer it came from.
  // The three make 180000 elements per field, 80000 over the limit.
  for (double first : {0.0, 100000.0, 200000.0}) {
    ql::object_builder_t stats;
    stats.add("changes", numbers(60000, first));
    stats.add("old_changes", numbers(60000, first));
    answers.emplace_back(std::move(stats).to_datum());
  }
  const ql::datum_t result = merged(w, answers);
  for (const char *field : {"changes", "old_changes"}) {
    const ql::datum_t changes = result.get_field(field);
    // The limit is 100000 inclusive: all 60000 elements of the first answer, then the first 40000
    // of the second, and nothing of the third. So index 60000 holds 100000, and index 99999 holds
    // 100000 + 39999 = 139999. The assertion stops the test before an index could lie outside a
    // shorter array.
    ASSERT_EQ(100000u, changes.arr_size());
    EXPECT_EQ(59999.0, changes.get(59999).as_num());
    EXPECT_EQ(100000.0, changes.get(60000).as_num());
    EXPECT_EQ(139999.0, changes.get(99999).as_num());
  }
  // Two fields were cut, but the text appears once. Comparing the whole array would show a second
  // copy.
  EXPECT_EQ(R"(["Too many changes, array truncated to 100000."])", to_json(result.get_field("warnings")));
}

// With a limit of 2, the warnings `a` and `b` would just fit. The three changes are cut to two,
// which adds the truncation warning as a third, and a list of warnings is not cut in its turn: the
// write fails.
TEST(WriteUnshard, WarningsBeyondTheArraySizeLimitFailTheWrite) {
  const write_t w = one_row_insert(ql::configured_limits_t(10, 2));
  test_support::expect_query_error(
      [&] {
        merged(w,
               stats_answers({R"({"changes": [1, 2], "warnings": ["a"]})", R"({"changes": [3], "warnings": ["b"]})"}));
      },
      ql::base_exc_t::RESOURCE_LIMIT, "Warnings would exceed array size limit 2; increase it to see warnings");
}

TEST(WriteUnshard, OtherWritesKeepAShardsAnswer) {
  std::vector<write_response_t> answers;
  // The first answer differs in type from the two after it, so the result shows which one was
  // kept.
  answers.emplace_back(sync_response_t());
  answers.emplace_back(dummy_write_response_t());
  answers.emplace_back(dummy_write_response_t());
  write_response_t out;
  write_t(sync_t(region_t::universe()), durability_choice_t::DEFAULT, ql::profile_flag_t::DONT_PROFILE, {})
      .unshard(answers.data(), answers.size(), &out, nullptr, nullptr);
  EXPECT_TRUE(std::holds_alternative<sync_response_t>(out.response.as_variant()));

  const write_response_t deleted(point_delete_response_t(point_delete_outcome_t::NOT_FOUND));
  // `out` still holds the sync answer from above, so this also checks that the merge replaces an
  // earlier response.
  write_t(point_delete_t(store_key_t("k")), durability_choice_t::DEFAULT, ql::profile_flag_t::DONT_PROFILE, {})
      .unshard(&deleted, 1, &out, nullptr, nullptr);
  EXPECT_EQ(point_delete_outcome_t::NOT_FOUND, std::get<point_delete_response_t>(out.response.as_variant()).result);
}

TEST(WriteUnshard, APointWriteAnsweredByTwoShardsStopsTheServer) {
  const write_response_t answers[] = {write_response_t(point_delete_response_t()),
                                      write_response_t(point_write_response_t())};
  write_response_t out;
  const write_t w(point_delete_t(store_key_t("k")), durability_choice_t::DEFAULT, ql::profile_flag_t::DONT_PROFILE, {});
  // The death test runs the call in a child process, so the abort does not end the test program.
  // The pattern is a regular expression, hence the escaped parentheses.
  EXPECT_DEATH(w.unshard(answers, 2, &out, nullptr, nullptr),
               "Response with count 2 \\(greater than 1\\) returned for non-batched write.  \\(type = 2\\)");
}

TEST(WriteUnshard, ProfileEventsAreJoinedOnlyForAProfiledWrite) {
  std::vector<write_response_t> answers = stats_answers({R"({"inserted": 1})", R"({"inserted": 2})"});
  answers[0].event_log = {profile::start_t("first", 1), profile::stop_t(2)};
  answers[0].shard_count = 1;
  answers[1].event_log = {profile::sample_t("second", 3, 4)};
  answers[1].shard_count = 2;
  const std::vector<ql::datum_t> rows = {parse_json(R"({"id": 1})")};

  write_response_t out;
  // Events and a count left over from earlier use: the merge has to overwrite them. Appending
  // would leave four events, and adding would give 5 + 1 + 2 = 8 shards instead of 3.
  out.event_log = {profile::stop_t(9)};
  out.shard_count = 5;
  batched_insert_write(rows, ql::profile_flag_t::PROFILE).unshard(answers.data(), 2, &out, nullptr, nullptr);
  const profile::event_log_t joined = {profile::start_t("first", 1), profile::stop_t(2),
                                       profile::sample_t("second", 3, 4)};
  EXPECT_TRUE(joined == out.event_log);
  EXPECT_EQ(3u, out.shard_count);

  // The same answers, still carrying their events, merged into the same `out`. Without profiling
  // the log and the count are emptied, not left as the previous call set them.
  batched_insert_write(rows).unshard(answers.data(), 2, &out, nullptr, nullptr);
  EXPECT_TRUE(out.event_log.empty());
  EXPECT_EQ(0u, out.shard_count);
}

// A shard's statistics for the rows of its cut: each row inserted, or refused with an error when its id is negative.
write_response_t apply_on_shard(const write_t &cut) {
  double inserted = 0;
  double errors = 0;
  std::string first_error;
  std::vector<ql::datum_t> changes;
  for (const ql::datum_t &row : std::get<batched_insert_t>(cut.write.as_variant()).inserts) {
    if (row.get_field("id").as_num() < 0) {
      // The increment yields the count before it, so the condition holds for the first refused row
      // only.
      if (errors++ == 0)
        first_error = "refused " + to_json(row);
      continue;
    }
    ++inserted;
    changes.push_back(row);
  }
  ql::object_builder_t stats;
  stats.add("inserted", ql::datum_t(inserted));
  stats.add("errors", ql::datum_t(errors));
  // The field is left out when nothing was refused, so the merge must find the first error in
  // whichever answer has one.
  if (errors > 0)
    stats.add("first_error", ql::datum_t(first_error));
  stats.add("changes", ql::datum_t(std::move(changes), ql::datum_t::no_array_size_limit_check_t()));
  return write_response_t(std::move(stats).to_datum());
}

// A batch cut for every shard of a table and merged again reports what the unsharded batch reports: the same
// counters, an error of the batch as first error, and every change once.
TEST(WriteUnshard, ABatchCutIntoShardsMergesToTheStatisticsOfTheWholeBatch) {
  std::vector<ql::datum_t> rows;
  // Every seventh id from 3 on is negated: -3, -10, up to -59. That makes 9 refused rows and 51
  // inserted ones.
  for (int i = 0; i < 60; ++i) rows.push_back(parse_json(strprintf(R"({"id": %d})", i % 7 == 3 ? -i : i)));
  // Profiled, because the merge sets `shard_count` to 0 for a write that is not.
  const write_t whole = batched_insert_write(rows, ql::profile_flag_t::PROFILE);
  const write_response_t unsharded = apply_on_shard(whole);
  const ql::datum_t expected = std::get<ql::datum_t>(unsharded.response.as_variant());
  for (int n : {1, 2, 7, 32}) {
    SCOPED_TRACE(testing::Message() << n << " shards");
    std::vector<write_response_t> answers;
    for (int i = 0; i < n; ++i) {
      // The division rounds down, so the last shard runs to the full hash size instead of to a
      // multiple. With a size of 100 and 7 shards the step would be 14, and hashes 98 and 99 would
      // otherwise belong to no shard.
      const region_t shard(HASH_REGION_HASH_SIZE / n * i,
                           i + 1 == n ? HASH_REGION_HASH_SIZE : HASH_REGION_HASH_SIZE / n * (i + 1),
                           key_range_t::universe());
      write_t cut;
      // `shard` returns false when the write has nothing for the region. Such a shard gives no
      // answer, so the expected count below is that of the answers, not `n`.
      if (whole.shard(shard, &cut)) {
        answers.push_back(apply_on_shard(cut));
        answers.back().shard_count = 1;
      }
    }
    write_response_t out;
    whole.unshard(answers.data(), answers.size(), &out, nullptr, nullptr);
    EXPECT_EQ(answers.size(), out.shard_count);
    const ql::datum_t result = std::get<ql::datum_t>(out.response.as_variant());
    EXPECT_EQ(expected.get_field("inserted"), result.get_field("inserted"));
    EXPECT_EQ(expected.get_field("errors"), result.get_field("errors"));
    // Which refused row comes first depends on how the rows were cut, so only the start of the
    // text is compared: position 0 means that it begins with a refused negative id.
    EXPECT_EQ(0u, result.get_field("first_error").as_str().to_std().find("refused {\"id\":-"));
    // Shards answer in hash order, not batch order, so the ids are compared without their order. A
    // multiset still shows a change that was reported twice.
    const auto ids_of = [](const ql::datum_t &stats) {
      const ql::datum_t changes = stats.get_field("changes");
      std::multiset<double> ids;
      for (size_t i = 0; i < changes.arr_size(); ++i) ids.insert(changes.get(i).get_field("id").as_num());
      return ids;
    };
    EXPECT_EQ(ids_of(expected), ids_of(result));
    EXPECT_FALSE(result.get_field("warnings", ql::NOTHROW).has());
  }
}

}  // namespace write_unshard_test
}  // namespace
