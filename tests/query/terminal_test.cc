// Terminals: what each kind answers over rows in the query, the rule by which rows lacking a value are passed by,
// the messages of empty input, grouped answers, and the merge of the partial values that shards hand on.

#include "query/terminal.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/acc_test_util.hpp"
#include "query/sanity_check_util.hpp"
#include "query/shard_wire_test_util.hpp"

namespace {
namespace terminal_test {

using namespace acc_test;
using ql::base_exc_t;
using ql::datum_t;
using ql::terminal_spec_t;

// Unlike every other position used below (0, 3, 4 and 11), so a test can tell from a caught error
// whether it reports at the terminal or somewhere else.
const ql::backtrace_id_t term_bt(7);

// The row's field of that name; a row without it fails with a missing value.
counted_t<const ql::func_t> field(const char *name) {
  return func_of([name](const std::vector<datum_t> &args) { return args.at(0).get_field(name); }, term_bt);
}

// [a, b]: a reduction that shows the order its arguments came in.
counted_t<const ql::func_t> pair_up(int *calls = nullptr) {
  // The counter is captured as a pointer, so it must outlive the function and every accumulator
  // that may still call it.
  return func_of([calls](const std::vector<datum_t> &args) {
    if (calls != nullptr)
      ++*calls;
    // The arguments come in as a const reference, so they are copied here before being moved into
    // the array.
    std::vector<datum_t> both = args;
    return datum_t(std::move(both), ql::configured_limits_t());
  });
}

terminal_spec_t count_spec() { return ql::count_wire_func_t(); }
// With the default empty function the terminal folds the rows themselves. The position given here
// is the one a datum error from the fold is reported at.
terminal_spec_t sum_spec(counted_t<const ql::func_t> f = {}) { return ql::sum_wire_func_t(f, term_bt); }
terminal_spec_t avg_spec(counted_t<const ql::func_t> f = {}) { return ql::avg_wire_func_t(f, term_bt); }
terminal_spec_t min_spec(counted_t<const ql::func_t> f = {}) { return ql::min_wire_func_t(f, term_bt); }
terminal_spec_t max_spec(counted_t<const ql::func_t> f = {}) { return ql::max_wire_func_t(f, term_bt); }
// Reduce is given no position of its own: its errors are reported at the position of the function
// it calls.
terminal_spec_t reduce_spec(counted_t<const ql::func_t> f) { return ql::reduce_wire_func_t(ql::wire_func_t(f)); }

// The answer of the terminal in the query over the groups as one batch: its JSON, or "<type>: <message>".
std::string eager(const terminal_spec_t &spec, ql::group_map_t groups, bool is_grouped) {
  // The groups were taken by value because accumulating empties them; the caller's literal or
  // temporary is used up in one call.
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  std::unique_ptr<ql::eager_acc_t> acc = ql::new_eager_terminal_acc(spec);
  try {
    acc->accumulate_batch(env.get(), &groups);
    // The query-side accumulator consumes its batch. The shard-side one, in contrast, leaves the
    // groups as they were.
    EXPECT_TRUE(groups.empty());
    // Finishing stays inside the try because empty input is only discovered here: accumulating a
    // batch without usable rows raises nothing.
    return value_json(*acc->finish_value(term_bt, is_grouped, ql::configured_limits_t()));
  } catch (const ql::base_exc_t &e) {
    // Catching the base type covers errors with and without a position. The number in front lets
    // the tables check the error's type along with its text, as in "0: Non-finite number: inf".
    return std::to_string(e.get_type()) + ": " + e.what();
  }
}

std::string empty_message(const char *what, const char *name) {
  // The two parameters differ for avg, which says "average" in the sentence and `avg` in the hint;
  // min and max use the same word twice.
  return std::string("8: Cannot take the ") + what + " of an empty stream.  (If you passed `" + name +
         "` a field name, it may be that no elements of the stream had that field.)";
}

TEST(TerminalTest, EachKindFoldsTheRowsOfAStream) {
  struct case_t {
    const char *what;
    terminal_spec_t spec;
    const char *rows;
    std::string expected;
  };
  // The divisor of avg counts only the rows that were used: (1 + 2) / 2 = 1.5, not 3 / 3. Null is
  // treated differently by kind: sum passes it by, while min takes it as a value to compare and
  // passes by only the row lacking the field.
  const std::vector<case_t> cases = {
      {"count of nothing", count_spec(), "[]", "0"},
      {"count takes rows lacking fields and nulls", count_spec(), R"([{"a":1},{},null])", "3"},
      {"sum of nothing", sum_spec(field("a")), "[]", "0"},
      {"sum where no row has the field", sum_spec(field("a")), "[{},{}]", "0"},
      {"sum passes by missing and null values", sum_spec(field("a")), R"([{"a":1},{"a":null},{},{"a":2.5}])", "3.5"},
      {"sum of the rows themselves", sum_spec(), "[1,2,null]", "3"},
      {"sum past the largest number ends the query", sum_spec(), "[1e308,1e308]", "0: Non-finite number: inf"},
      {"sum of a string ends the query", sum_spec(field("a")), R"([{"a":1},{"a":"x"}])",
       "0: Expected type NUMBER but found STRING."},
      {"avg skips the row without the field", avg_spec(field("a")), R"([{"a":1},{"a":2},{}])", "1.5"},
      {"avg of nothing", avg_spec(field("a")), "[]", empty_message("average", "avg")},
      {"avg where no row has the field", avg_spec(field("a")), "[{}]", empty_message("average", "avg")},
      {"min answers the whole row, the first on a tie", min_spec(field("a")),
       R"([{"a":3,"id":1},{"a":1,"id":2},{"a":1,"id":3}])", R"({"a":1,"id":2})"},
      {"max answers the whole row, the first on a tie", max_spec(field("a")),
       R"([{"a":1,"id":1},{"a":3,"id":2},{"a":3,"id":3}])", R"({"a":3,"id":2})"},
      {"min compares a null value", min_spec(field("a")), R"([{"a":null},{}])", R"({"a":null})"},
      {"min of the rows themselves", min_spec(), "[4,2,9]", "2"},
      {"min of nothing", min_spec(field("a")), "[{}]", empty_message("min", "min")},
      {"max of nothing", max_spec(), "[]", empty_message("max", "max")},
      {"reduce folds from the left", reduce_spec(pair_up()), "[1,2,3]", "[[1,2],3]"},
      {"reduce of nothing", reduce_spec(pair_up()), "[]", "8: Cannot reduce over an empty stream."},
  };
  // Each case goes in as a single ungrouped batch, so the combining of partial values is not
  // covered by this table.
  for (const case_t &c : cases) EXPECT_EQ(c.expected, eager(c.spec, ungrouped(c.rows), false)) << c.what;
}

// The first row becomes the running value as it stands, so n rows cost n - 1 calls. One row
// therefore costs none, and a reduction that would fail is not noticed on such input.
TEST(TerminalTest, ReduceOfOneRowIsThatRowWithoutACall) {
  int calls = 0;
  EXPECT_EQ(R"({"a":1})", eager(reduce_spec(pair_up(&calls)), ungrouped(R"([{"a":1}])"), false));
  EXPECT_EQ(0, calls);
}

// What each failure of the function folding a row does, for each terminal that passes rows by.
TEST(TerminalTest, SkipRuleByKindOfError) {
  // The four functions cross two error classes with two error types. A datum error has no position
  // yet, while a query error already carries one. Whether a row is skipped must depend on the type
  // alone.
  const counted_t<const ql::func_t> datum_missing = func_of(
      [](const std::vector<datum_t> &) -> datum_t { throw ql::datum_exc_t(base_exc_t::NON_EXISTENCE, "no field"); });
  const counted_t<const ql::func_t> query_missing = func_of([](const std::vector<datum_t> &) -> datum_t {
    throw ql::exc_t(base_exc_t::NON_EXISTENCE, "no field", ql::backtrace_id_t(3));
  });
  const counted_t<const ql::func_t> datum_logic = func_of(
      [](const std::vector<datum_t> &) -> datum_t { throw ql::datum_exc_t(base_exc_t::QUERY_LOGIC, "bad datum"); });
  // Position 3 and two dummy frames are values the terminal would not produce itself, so finding
  // them on the caught error proves that it came through unchanged.
  const counted_t<const ql::func_t> query_logic = func_of([](const std::vector<datum_t> &) -> datum_t {
    throw ql::exc_t(base_exc_t::QUERY_LOGIC, "bad query", ql::backtrace_id_t(3), 2);
  });
  struct kind_t {
    const char *name;
    std::function<terminal_spec_t(counted_t<const ql::func_t>)> spec;
    // The answer when every row has been passed by, or null where such input makes finishing
    // throw.
    const char *empty;
  };
  const std::vector<kind_t> kinds = {
      {"sum", [](auto f) { return sum_spec(f); }, "0"},
      {"avg", [](auto f) { return avg_spec(f); }, nullptr},
      {"min", [](auto f) { return min_spec(f); }, nullptr},
      {"max", [](auto f) { return max_spec(f); }, nullptr},
  };
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  for (const kind_t &kind : kinds) {
    SCOPED_TRACE(kind.name);
    for (const auto &f : {datum_missing, query_missing}) {
      ql::group_map_t groups = ungrouped("[1,2]");
      std::unique_ptr<ql::eager_acc_t> acc = ql::new_eager_terminal_acc(kind.spec(f));
      // Nothing is caught around this call: a missing value that was not skipped would escape here
      // and fail the test.
      acc->accumulate_batch(env.get(), &groups);
      if (kind.empty != nullptr) {
        EXPECT_EQ(kind.empty, value_json(*acc->finish_value(term_bt, false, ql::configured_limits_t())));
      } else {
        // The empty-input error leaves the accumulator as a datum error, even though a position is
        // handed to finish_value.
        EXPECT_THROW(acc->finish_value(term_bt, false, ql::configured_limits_t()), ql::datum_exc_t);
      }
    }
    // The expected position and dummy frames of the query error that reaches the caller.
    struct raised_t {
      counted_t<const ql::func_t> f;
      std::string message;
      uint32_t bt;
      uint32_t dummy_frames;
    };
    // The datum error is converted and gets the terminal's position, 7, with no dummy frames. The
    // query error keeps its own 3 and 2.
    for (const raised_t &r :
         {raised_t{datum_logic, "bad datum", term_bt.get(), 0}, raised_t{query_logic, "bad query", 3, 2}}) {
      // One row is enough, since these terminals call their function on the very first row; reduce
      // would need two.
      ql::group_map_t groups = ungrouped("[1]");
      std::unique_ptr<ql::eager_acc_t> acc = ql::new_eager_terminal_acc(kind.spec(r.f));
      try {
        acc->accumulate_batch(env.get(), &groups);
        // Without this line an accumulator that swallowed the error would pass the test, because
        // the checks below run only in the handler.
        ADD_FAILURE() << "no error for " << r.message;
      } catch (const ql::exc_t &e) {
        EXPECT_EQ(base_exc_t::QUERY_LOGIC, e.get_type());
        EXPECT_EQ(r.message, e.what());
        EXPECT_EQ(r.bt, e.backtrace().get());
        EXPECT_EQ(r.dummy_frames, e.dummy_frames());
      }
    }
  }
}

TEST(TerminalTest, ReduceSkipsNothingAndReportsAtItsFunction) {
  const ql::backtrace_id_t fbt(11);
  // A missing value is included on purpose: sum, avg, min and max would skip the row, but a
  // reduction cannot drop a row without changing its meaning, so both types end the query.
  for (base_exc_t::type_t type : {base_exc_t::NON_EXISTENCE, base_exc_t::QUERY_LOGIC}) {
    const counted_t<const ql::func_t> f =
        func_of([type](const std::vector<datum_t> &) -> datum_t { throw ql::datum_exc_t(type, "no"); }, fbt);
    const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
    // Two rows, because a single row never reaches the function.
    ql::group_map_t groups = ungrouped("[1,2]");
    std::unique_ptr<ql::eager_acc_t> acc = ql::new_eager_terminal_acc(reduce_spec(f));
    try {
      acc->accumulate_batch(env.get(), &groups);
      ADD_FAILURE() << "the reduce function's error was skipped";
    } catch (const ql::exc_t &e) {
      EXPECT_EQ(type, e.get_type());
      EXPECT_EQ(fbt.get(), e.backtrace().get());
      // An error converted at the reduce function carries one dummy frame, while one converted at
      // the terminal's position carries none.
      EXPECT_EQ(1u, e.dummy_frames());
    }
  }
}

// The terminal's position travels only in the query's own wire function; one read from the wire reports at 0.
TEST(TerminalTest, ConvertedDatumErrorCarriesThePositionOfTheWireFunction) {
  const terminal_spec_t here = sum_spec();
  terminal_spec_t read;
  // A round trip through the wire form gives the same terminal without its position.
  ASSERT_EQ(archive_result_t::SUCCESS, shard_wire_test::read_back(shard_wire_test::bytes_of(here), &read));
  for (const auto &[spec, bt] : {std::make_pair(here, term_bt.get()), std::make_pair(read, 0u)}) {
    const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
    // No function is involved here, so the type error comes from the addition itself and only the
    // wire function can supply a position.
    ql::group_map_t groups = ungrouped(R"(["x"])");
    std::unique_ptr<ql::eager_acc_t> acc = ql::new_eager_terminal_acc(spec);
    try {
      acc->accumulate_batch(env.get(), &groups);
      ADD_FAILURE() << "a string was summed";
    } catch (const ql::exc_t &e) {
      EXPECT_EQ(bt, e.backtrace().get());
      EXPECT_EQ(0u, e.dummy_frames());
    }
  }
}

TEST(TerminalTest, GroupedAnswers) {
  // Each pair is a group value and its rows. Group 1 has two rows, neither with the field, which
  // separates terminals that skip rows from those that do not.
  const char *groups = R"([[1,[{},{}]],[2,[{"a":3},{"a":4}]],["x",[{"a":5}]]])";
  // A group none of whose rows were used is left out of the answer altogether; it does not appear
  // with 0. Count uses every row and so keeps group 1 with 2.
  EXPECT_EQ(R"([[2,7],["x",5]])", eager(sum_spec(field("a")), grouped(groups), true));
  EXPECT_EQ(R"([[1,2],[2,2],["x",1]])", eager(count_spec(), grouped(groups), true));
  EXPECT_EQ(R"([[2,{"a":3}],["x",{"a":5}]])", eager(min_spec(field("a")), grouped(groups), true));
  // Grouped input without groups answers an empty array, even for avg, which raises an error on
  // empty ungrouped input.
  EXPECT_EQ("[]", eager(avg_spec(field("a")), ql::group_map_t(), true));

  // A group that has used a row stays when a later batch's rows for it are all passed by.
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  std::unique_ptr<ql::eager_acc_t> acc = ql::new_eager_terminal_acc(sum_spec(field("a")));
  // In the second batch group 1 is already known and keeps its 1, while group 2 has never used a
  // row and must not appear.
  ql::group_map_t first = grouped(R"([[1,[{"a":1}]]])"), second = grouped(R"([[1,[{}]],[2,[{}]]])");
  acc->accumulate_batch(env.get(), &first);
  acc->accumulate_batch(env.get(), &second);
  EXPECT_EQ("[[1,1]]", value_json(*acc->finish_value(term_bt, true, ql::configured_limits_t())));
  EXPECT_EQ("[]", eager(count_spec(), ql::group_map_t(), true));
}

TEST(TerminalTest, UngroupedAnswerFromGroupedRowsFailsTheQuery) {
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  std::unique_ptr<ql::eager_acc_t> acc = ql::new_eager_terminal_acc(count_spec());
  // Ungrouped rows live under a group key without a value. Here the only key is 1, so an ungrouped
  // answer would silently lose the group; the check refuses it.
  ql::group_map_t groups = grouped("[[1,[{}]]]");
  acc->accumulate_batch(env.get(), &groups);
  test_support::expect_sanity_failure([&] { acc->finish_value(term_bt, false, ql::configured_limits_t()); },
                                      "_acc->size() == 1 && !_acc->begin()->first.has()");
}

// Each shard folds its rows into partial values; a fresh accumulator merges them in result order; the query adds
// the merged result and answers.
std::string sharded(const terminal_spec_t &spec, std::vector<ql::group_map_t> shards, bool is_grouped) {
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  // Sized up front and never grown, so the pointers collected below stay valid.
  std::vector<ql::shard_result_t> results(shards.size());
  for (size_t i = 0; i < shards.size(); ++i) {
    std::unique_ptr<ql::accumulator_t> acc = ql::new_terminal_acc(spec);
    EXPECT_EQ(ql::continue_bool_t::CONTINUE, acc->accumulate(env.get(), &shards[i], store_key_t("k"), no_sindex_val()));
    acc->finish(ql::continue_bool_t::CONTINUE, &results[i]);
  }
  std::vector<ql::shard_result_t *> pointers;
  // The order of the pointers is the order of merging, which decides ties in min and max and the
  // argument order of reduce.
  for (ql::shard_result_t &r : results) pointers.push_back(&r);
  std::unique_ptr<ql::accumulator_t> merge = ql::new_terminal_acc(spec);
  merge->unshard(env.get(), pointers);
  ql::shard_result_t merged;
  merge->finish(ql::continue_bool_t::ABORT, &merged);
  std::unique_ptr<ql::eager_acc_t> query = ql::new_eager_terminal_acc(spec);
  // Only the query's own steps are inside the try. An error raised while a shard folds or while
  // results merge would escape and fail the test instead of turning into text.
  try {
    query->add_shard_result(env.get(), &merged, sorting_t::UNORDERED);
    return value_json(*query->finish_value(term_bt, is_grouped, ql::configured_limits_t()));
  } catch (const ql::base_exc_t &e) {
    return std::to_string(e.get_type()) + ": " + e.what();
  }
}

TEST(TerminalTest, MergingShardsCombinesEachGroupInResultOrder) {
  // The field "s" names the shard a row came from, so the answers show which of several equal rows
  // won. The list is passed by value, so each call below starts from unused groups.
  const std::vector<ql::group_map_t> shards = {
      grouped(R"([[1,[{"a":2,"s":0}]],[2,[{"a":5,"s":0}]]])"),
      grouped(R"([[2,[{"a":5,"s":1},{"a":2,"s":1}]],[3,[{"a":4,"s":1}]]])"),
      grouped(R"([[1,[{"a":2,"s":2}]],[3,[{}]]])"),
  };
  EXPECT_EQ("[[1,2],[2,3],[3,2]]", sharded(count_spec(), shards, true));
  EXPECT_EQ("[[1,4],[2,12],[3,4]]", sharded(sum_spec(field("a")), shards, true));
  // Group 2 has 5 in one shard and 5 and 2 in the next: 12 / 3 = 4. Averaging the shards'
  // averages, 5 and 3.5, would give 4.25, so a partial value has to keep the sum and the count
  // apart.
  EXPECT_EQ("[[1,2],[2,4],[3,4]]", sharded(avg_spec(field("a")), shards, true));
  // Both ties go to the earlier shard: group 1 has 2 in shards 0 and 2, and group 2 has 5 in
  // shards 0 and 1.
  EXPECT_EQ(R"([[1,{"a":2,"s":0}],[2,{"a":5,"s":0}],[3,{"a":4,"s":1}]])", sharded(max_spec(field("a")), shards, true));
  EXPECT_EQ(R"([[1,{"a":2,"s":0}],[2,{"a":2,"s":1}],[3,{"a":4,"s":1}]])", sharded(min_spec(field("a")), shards, true));
  // In group 2 the second shard reduces its two rows first, and that pair then becomes the
  // right-hand argument. A left fold over all the rows would nest the other way, so only an
  // associative reduction is independent of how rows are split. Group 3 also shows the row without
  // the field being kept.
  EXPECT_EQ(R"([[1,[{"a":2,"s":0},{"a":2,"s":2}]],[2,[{"a":5,"s":0},[{"a":5,"s":1},{"a":2,"s":1}]]],)"
            R"([3,[{"a":4,"s":1},{}]]])",
            sharded(reduce_spec(pair_up()), shards, true));
}

TEST(TerminalTest, MergingShardsWithoutRowsAnswersAsEmptyInput) {
  // Three shards that each saw no group, which is valid input; having no shard results at all is
  // not.
  const std::vector<ql::group_map_t> shards(3);
  EXPECT_EQ("0", sharded(count_spec(), shards, false));
  EXPECT_EQ("0", sharded(sum_spec(), shards, false));
  EXPECT_EQ(empty_message("max", "max"), sharded(max_spec(), shards, false));
  EXPECT_EQ("8: Cannot reduce over an empty stream.", sharded(reduce_spec(pair_up()), shards, false));
}

TEST(TerminalTest, AddingReadResultsInTheQuery) {
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  std::unique_ptr<ql::eager_acc_t> acc = ql::new_eager_terminal_acc(sum_spec());
  ql::grouped_t<double> first, second;
  // Partial sums are plain doubles by group. Group 2 is in both results and adds up to 2 + 3 = 5,
  // while groups 1 and 3 pass through from one side.
  first.m = {{datum_t(1.0), 1.5}, {datum_t(2.0), 2.0}};
  second.m = {{datum_t(2.0), 3.0}, {datum_t(3.0), 4.0}};
  ql::shard_result_t a(first), b(second);
  acc->add_shard_result(env.get(), &a, sorting_t::ASCENDING);
  acc->add_shard_result(env.get(), &b, sorting_t::ASCENDING);
  EXPECT_EQ("[[1,1.5],[2,5],[3,4]]", value_json(*acc->finish_value(term_bt, true, ql::configured_limits_t())));

  // A shard's failure travels as its result and is raised again in the query with its type and
  // message.
  ql::shard_result_t error(ql::exc_t(base_exc_t::OP_FAILED, "shard failed", ql::backtrace_id_t(4)));
  test_support::expect_query_error([&] { acc->add_shard_result(env.get(), &error, sorting_t::UNORDERED); },
                                   base_exc_t::OP_FAILED, "shard failed");
  // Counts are held as integers and sums as doubles, so a result of another terminal's type is
  // refused even when it holds no groups.
  ql::shard_result_t counts(ql::grouped_t<uint64_t>{});
  test_support::expect_sanity_failure([&] { acc->add_shard_result(env.get(), &counts, sorting_t::UNORDERED); }, "gres");
}

// An optimizer with a row but no value can only come from a broken peer; the query fails, the server goes on.
TEST(TerminalTest, HalfSetOptimizerFailsTheQuery) {
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  ql::grouped_t<ql::optimizer_t> broken;
  // The row comes first and the value second; the key without a value marks the ungrouped group.
  broken.m[datum_t()] = ql::optimizer_t(datum_t(1.0), datum_t());
  ql::grouped_t<ql::optimizer_t> sound;
  sound.m[datum_t()] = ql::optimizer_t(datum_t(2.0), datum_t(2.0));

  std::unique_ptr<ql::eager_acc_t> alone = ql::new_eager_terminal_acc(min_spec());
  ql::shard_result_t r1(broken);
  // With nothing to combine it with, the half-set optimizer is stored unchecked, and the mismatch
  // only shows when the answer is taken.
  alone->add_shard_result(env.get(), &r1, sorting_t::UNORDERED);
  test_support::expect_sanity_failure([&] { alone->finish_value(term_bt, false, ql::configured_limits_t()); },
                                      "val.has() == row.has()");

  std::unique_ptr<ql::eager_acc_t> after = ql::new_eager_terminal_acc(min_spec());
  ql::shard_result_t r2(sound), r3(broken);
  after->add_shard_result(env.get(), &r2, sorting_t::UNORDERED);
  // Once a sound optimizer is held, adding has to compare the two, so the check on the incoming
  // one fires already here.
  test_support::expect_sanity_failure([&] { after->add_shard_result(env.get(), &r3, sorting_t::UNORDERED); },
                                      "other->val.has() == other->row.has()");
}

TEST(TerminalTest, OnlyCountLeavesRowValuesUnloadedAndNoTerminalEndsABatch) {
  for (const terminal_spec_t &spec :
       {count_spec(), sum_spec(), avg_spec(), min_spec(), max_spec(), reduce_spec(pair_up())}) {
    std::unique_ptr<ql::accumulator_t> acc = ql::new_terminal_acc(spec);
    // Count is the first alternative of the spec, index 0, and the only one that can do without
    // the rows' contents.
    EXPECT_EQ(spec.index() != 0, acc->uses_row_values()) << spec.index();
    const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
    ql::group_map_t groups = ungrouped("[1,2,3]");
    EXPECT_EQ(ql::continue_bool_t::CONTINUE, acc->accumulate(env.get(), &groups, store_key_t(), no_sindex_val()));
    // However many rows come in, a terminal holds one partial value per group, so a batch has no
    // size at which it would be full.
    EXPECT_FALSE(acc->batch_is_full());
    // Indexing would create a missing group with no rows, so a group that had been removed fails
    // here as 0 instead of 3.
    EXPECT_EQ(3u, groups[datum_t()].size()) << "the shard's groups are left as they were";
  }
}

TEST(TerminalTest, UnshardingNoResultsFailsTheQuery) {
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  std::unique_ptr<ql::accumulator_t> acc = ql::new_terminal_acc(count_spec());
  // This is an empty list of results, unlike a list of results that are themselves empty, which
  // merges normally.
  test_support::expect_sanity_failure([&] { acc->unshard(env.get(), {}); }, "results.size() != 0");
}

TEST(TerminalDeathTest, LimitReadIsNeverEvaluatedInTheQuery) {
  ql::limit_read_t read;
  // Building the accumulator must succeed, as it happens outside the death check; only
  // accumulating ends the process.
  std::unique_ptr<ql::eager_acc_t> acc = ql::new_eager_terminal_acc(terminal_spec_t(read));
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  // Left empty: the guarantee fires on the call itself, before any row matters. Unlike the sanity
  // checks above, which fail one query, it takes the whole process down.
  ql::group_map_t groups;
  EXPECT_DEATH(acc->accumulate_batch(env.get(), &groups), "Guarantee failed: \\[false\\]");
}

}  // namespace terminal_test
}  // namespace
