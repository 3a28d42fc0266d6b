// The stream interface: batches and the batch cache behind element-by-element reads, the refusals of grouped
// streams, datum errors reported at the stream's latest backtrace, interruption, the union of feed kinds, and the
// eager machinery (filters that empty whole raw batches, grouping, terminals, arrays).

#include "query/datum_stream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "query/array_datum_stream.hpp"
#include "query/datum_test_util.hpp"
#include "query/eval_test_util.hpp"
#include "query/grouped.hpp"
#include "query/sanity_check_util.hpp"
#include "query/stream_test_util.hpp"
#include "query/terminal_spec.hpp"
#include "query/transform_test_util.hpp"

namespace ql {
namespace {
namespace datum_stream_test {

using test_support::array_stream;
using test_support::computed;
using test_support::parse_json;
using test_support::rows_of;
using test_support::script_stream_t;
using test_support::stream_script_t;
using test_support::text_of;

// The error a call raises: its type and message, and the backtrace of a query error.
struct raised_t {
  base_exc_t::type_t type;
  std::string message;
  // Stays empty when the error caught is a bare base_exc_t, which is read here for its type and
  // text alone.
  backtrace_id_t bt = backtrace_id_t::empty();
};

// Turns the exception of a call into a value, so that one run can be checked for several things.
// The exc_t handler has to stay first: behind the base_exc_t handler a query error would lose its
// backtrace.
template <class fn_t>
raised_t raised(fn_t &&fn) {
  try {
    fn();
  } catch (const exc_t &e) {
    return {e.get_type(), e.what(), e.backtrace()};
  } catch (const base_exc_t &e) {
    return {e.get_type(), e.what()};
  }
  // Reached only if the call returned normally. ADD_FAILURE records the failure without leaving
  // the function, so a value must still follow for the caller's comparisons.
  ADD_FAILURE() << "nothing raised";
  return {base_exc_t::INTERNAL, ""};
}

// The rows fix the rule: not_feed changes nothing, two streams stay a stream, two different feed
// kinds become unioned, and unioned stays unioned. So point + stream gives unioned, while not_feed
// + point gives point.
TEST(DatumStreamTest, UnionOfFeedKinds) {
  using f = feed_type_t;
  struct case_t {
    f current, added, expected;
  };
  const std::vector<case_t> cases = {
      {f::not_feed, f::not_feed, f::not_feed}, {f::not_feed, f::point, f::point},
      {f::stream, f::not_feed, f::stream},     {f::stream, f::stream, f::stream},
      {f::point, f::stream, f::unioned},       {f::orderby_limit, f::point, f::unioned},
      {f::unioned, f::not_feed, f::unioned},   {f::unioned, f::stream, f::unioned},
  };
  for (const case_t &c : cases) {
    EXPECT_EQ(c.expected, union_of(c.current, c.added))
        << static_cast<int>(c.current) << " + " << static_cast<int>(c.added);
  }
}

TEST(DatumStreamTest, BatchesAndTheBatchCache) {
  const std::unique_ptr<env_t> env = test_support::minimal_env();
  // At most two rows a batch, so the three rows arrive as [1, 2] and then [3].
  const batchspec_t two = batchspec_t::all().capped_at(2);
  // Raw batches of 2: with a transformation, next goes through the cache.
  counted_t<datum_stream_t> doubled = array_stream("[1, 2, 3]");
  doubled->add_transformation(test_support::map_of(computed([](const datum_t &d) { return datum_t(d.as_num() * 2); })),
                              backtrace_id_t(9));
  // This read takes the raw batch [1, 2], maps it to [2, 4], hands out 2 and leaves 4 in the
  // cache.
  EXPECT_EQ(datum_t(2.0), doubled->next(env.get(), two));
  // A batch may not be read while the cache still holds one.
  test_support::expect_sanity_failure([&] { doubled->next_batch(env.get(), two); },
                                      "batch_cache_index == 0 && batch_cache.size() == 0");
  EXPECT_EQ(datum_t(4.0), doubled->next(env.get(), two));
  // The cache's last element empties it: a batch may follow.
  EXPECT_EQ("[6]", text_of(doubled->next_batch(env.get(), two)));
  EXPECT_TRUE(doubled->is_exhausted());
  // Reading past the end is repeatable: next gives a datum without a value and next_batch an empty
  // batch, both times.
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(doubled->next(env.get(), two).has());
    EXPECT_TRUE(doubled->next_batch(env.get(), two).empty());
  }

  // An array stream's position counts, not its cache.
  counted_t<datum_stream_t> cached = array_stream("[1, 2]");
  cached->add_transformation(test_support::map_of(computed([](const datum_t &d) { return d; })), backtrace_id_t(9));
  EXPECT_EQ(datum_t(1.0), cached->next(env.get(), batchspec_t::all()));
  // The uncapped read took both rows, so the array is used up while 2 still waits in the cache. A
  // caller of next can therefore not stop at is_exhausted alone; the next line still gets an
  // element.
  EXPECT_TRUE(cached->is_exhausted());
  EXPECT_EQ(datum_t(2.0), cached->next(env.get(), batchspec_t::all()));
}

TEST(DatumStreamTest, GroupedStreamsAreReadOnlyWhole) {
  const std::unique_ptr<env_t> env = test_support::minimal_env();
  // The group key is the remainder by 2: 1, 3 and 5 go to group 1, 2 and 4 to group 0. The cast to
  // an integer is needed because % does not take doubles.
  const auto parity =
      computed([](const datum_t &d) { return datum_t(static_cast<double>(static_cast<int64_t>(d.as_num()) % 2)); });
  counted_t<datum_stream_t> empty = array_stream("[]");
  empty->add_grouping(test_support::group_of(parity), backtrace_id_t(8));
  const raised_t as_stream = raised([&] { empty->next_batch(env.get(), batchspec_t::all()); });
  EXPECT_EQ(base_exc_t::QUERY_LOGIC, as_stream.type);
  EXPECT_EQ("Cannot treat the output of `group` as a stream (did you mean to `ungroup`?).", as_stream.message);
  EXPECT_EQ(8u, as_stream.bt.get());
  EXPECT_EQ("Cannot call `group` on the output of `group` (did you mean to `ungroup`?).",
            raised([&] { empty->add_grouping(test_support::group_of(parity), backtrace_id_t(8)); }).message);
  // as_array refuses differently: it raises nothing and gives a datum without a value.
  EXPECT_FALSE(empty->as_array(env.get()).has());

  // A map after the group runs inside each group; counting and collecting give grouped data.
  for (bool count : {false, true}) {
    counted_t<datum_stream_t> s = array_stream("[1, 2, 3, 4, 5]");
    s->add_grouping(test_support::group_of(parity), backtrace_id_t(8));
    // Keys are taken before this map runs: 1 gets key 1 and then becomes 10. Were the map applied
    // first, 10 to 50 would all be even and fall into group 0.
    s->add_transformation(test_support::map_of(computed([](const datum_t &d) { return datum_t(d.as_num() * 10); })),
                          backtrace_id_t(9));
    const std::unique_ptr<val_t> v =
        count ? s->run_terminal(env.get(), terminal_spec_t(count_wire_func_t())) : s->to_array(env.get());
    const counted_t<grouped_data_t> groups = v->as_grouped_data();
    ASSERT_EQ(2u, groups->m.size());
    EXPECT_EQ(count ? "2" : "[20,40]", test_support::to_json(groups->m.at(datum_t(0.0))));
    EXPECT_EQ(count ? "3" : "[10,30,50]", test_support::to_json(groups->m.at(datum_t(1.0))));
  }
}

TEST(DatumStreamTest, DatumErrorsPointAtTheLastTransformation) {
  const std::unique_ptr<env_t> env = test_support::minimal_env();
  stream_script_t script;
  script.fail_at = 0;
  counted_t<datum_stream_t> s = make_counted<script_stream_t>(&script, backtrace_id_t(4));
  // Each added transformation replaces the stream's latest backtrace, 4 to 11 to 12. The error is
  // then reported at 12 although it is raised by the source, below both maps.
  for (uint32_t bt : {11, 12}) {
    s->add_transformation(test_support::map_of(computed([](const datum_t &d) { return d; })), backtrace_id_t(bt));
  }
  const raised_t e = raised([&] { s->next_batch(env.get(), batchspec_t::all()); });
  EXPECT_EQ(base_exc_t::QUERY_LOGIC, e.type);
  EXPECT_EQ("scripted failure", e.message);
  EXPECT_EQ(12u, e.bt.get());
}

TEST(DatumStreamTest, AnInterruptedQueryReadsNoBatch) {
  cond_t interruptor;
  // Built by hand so that the test owns the interruptor and can pulse it before the read.
  env_t env(&interruptor, return_empty_normal_batches_t::NO, quql_version_t::LATEST);
  counted_t<datum_stream_t> s = array_stream("[1]");
  interruptor.pulse();
  EXPECT_THROW(s->next_batch(&env, batchspec_t::all()), interrupted_exc_t);
  // The interrupted read has not used up the array's one row.
  EXPECT_FALSE(s->is_exhausted());
}

TEST(DatumStreamTest, EagerFiltersReadPastEmptiedRawBatches) {
  const std::unique_ptr<env_t> env = test_support::minimal_env();
  stream_script_t script;
  script.batches = {rows_of("[1, 2]"), rows_of("[3, 4]"), rows_of("[5, 6]"), rows_of("[7]")};
  counted_t<datum_stream_t> s = make_counted<script_stream_t>(&script);
  s->add_transformation(test_support::filter_of(computed(
                            [](const datum_t &d) { return datum_t::boolean(d.as_num() == 5 || d.as_num() == 7); })),
                        backtrace_id_t(9));
  // The filter empties [1, 2] and [3, 4], so this one call reads three raw batches before it has a
  // row to return. Handing back an empty batch earlier would look like the end of the stream.
  EXPECT_EQ("[5]", text_of(s->next_batch(env.get(), batchspec_t::all())));
  EXPECT_EQ("[7]", text_of(s->next_batch(env.get(), batchspec_t::all())));
  EXPECT_TRUE(s->next_batch(env.get(), batchspec_t::all()).empty());
  // Every raw batch read once, and one more read that found the end.
  EXPECT_EQ(5u, script.batch_types.size());
}

TEST(DatumStreamTest, ToArrayCollectsEveryBatch) {
  const std::unique_ptr<env_t> env = test_support::minimal_env();
  stream_script_t script;
  script.batches = {rows_of("[1]"), rows_of("[2]")};
  counted_t<datum_stream_t> s = make_counted<script_stream_t>(&script);
  EXPECT_EQ("[1,2]", test_support::to_json(s->to_array(env.get())->as_datum()));

  counted_t<datum_stream_t> whole = array_stream("[1, 2, 3]");
  EXPECT_EQ("[1,2,3]", test_support::to_json(whole->to_array(env.get())->as_datum()));
  EXPECT_EQ("3",
            test_support::to_json(
                array_stream("[1, 2, 3]")->run_terminal(env.get(), terminal_spec_t(count_wire_func_t()))->as_datum()));
}

TEST(DatumStreamTest, ArraysAreArraysUntilTransformed) {
  const std::unique_ptr<env_t> env = test_support::minimal_env();
  counted_t<datum_stream_t> plain = array_stream("[1, 2, 3]");
  EXPECT_EQ(datum_t(1.0), plain->next(env.get(), batchspec_t::all()));
  // The whole array, whatever was read of it.
  EXPECT_EQ("[1,2,3]", test_support::to_json(plain->as_array(env.get())));

  counted_t<datum_stream_t> mapped = array_stream("[1, 2, 3]");
  mapped->add_transformation(test_support::map_of(computed([](const datum_t &d) { return datum_t(-d.as_num()); })),
                             backtrace_id_t(9));
  // With a transformation pending, as_array has to run the stream to build the array, so the
  // result holds the mapped values and not the source's.
  EXPECT_EQ("[-1,-2,-3]", test_support::to_json(mapped->as_array(env.get())));

  stream_script_t script;
  // A stream not backed by an array has no array to give, even with nothing to read; callers must
  // test the result with has().
  EXPECT_FALSE(make_counted<script_stream_t>(&script)->as_array(env.get()).has());
}

}  // namespace datum_stream_test
}  // namespace
}  // namespace ql
