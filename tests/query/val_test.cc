// Values of terms: the kinds and their conversions, the type errors with their texts and error types, datum errors
// raised again at the value's position, the texts of values, and the kinds that read through tables and streams
// (over small fakes of a table, a stream, a single selection and a function).

#include "query/val.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/cond_var.hpp"
#include "query/accumulator.hpp"
#include "query/array_datum_stream.hpp"
#include "query/datum_stream.hpp"
#include "query/datum_test_util.hpp"
#include "query/db.hpp"
#include "query/env.hpp"
#include "query/func.hpp"
#include "query/func_test_util.hpp"
#include "query/grouped.hpp"
#include "query/sanity_check_util.hpp"
#include "query/single_selection.hpp"
#include "query/table.hpp"
#include "query/table_test_util.hpp"
#include "support/expect_stop.hpp"

namespace ql {
namespace {
namespace val_test {

using test_support::parse_json;

// Values under test sit at position 7, while the payloads carry positions of their own: 2 for the
// fixture's table, 3 for fake streams, 4 for single selections and 5 for functions. An expectation
// of 7 therefore proves that a position came from the value and not from what it holds.
const backtrace_id_t bt(7);

// A stream that only answers what values ask of it; grouped, it holds the one group "g" of the row 1.
class fake_stream_t : public datum_stream_t {
 public:
  explicit fake_stream_t(bool grouped = false) : datum_stream_t(backtrace_id_t(3)) {
    // The grouping has to be in place before a val_t takes the stream. A default transform is
    // enough, because add_transformation of this class drops what it is given and no transform
    // ever runs here.
    if (grouped)
      add_grouping(transform_spec_t(), backtrace_id_t(3));
  }

  std::vector<changefeed::changespec_t> changespecs() override { return {}; }
  void add_transformation(const transform_spec_t &, backtrace_id_t) override {}
  // The answer false keeps a value over this stream a SEQUENCE; a value over a stream that says
  // true becomes a DATUM, as AStreamThatIsAnArrayBecomesADatum shows.
  bool is_array() const override { return false; }
  datum_t as_array(env_t *) override { return datum_t(); }
  bool is_exhausted() const override { return true; }
  feed_type_t cfeed_type() const override { return feed_type_t::not_feed; }
  bool is_infinite() const override { return false; }
  void accumulate(env_t *, eager_acc_t *, const terminal_spec_t &) override { ADD_FAILURE() << "unexpected terminal"; }
  // This is the one read that the fake supports. It hands a single group to the accumulator and
  // counts the call, so that a test can tell that converting a grouped stream reads it exactly
  // once.
  void accumulate_all(env_t *env, eager_acc_t *acc) override {
    ++to_array_calls;
    group_map_t groups;
    groups[datum_t("g")].push_back(datum_t(1.0));
    acc->accumulate_batch(env, &groups);
  }

  int to_array_calls = 0;

 private:
  // No conversion tested here may pull single batches from the stream. ADD_FAILURE does not leave
  // the function, so an empty batch is still returned, which also lets a loop that reads until an
  // empty batch come to its end.
  std::vector<datum_t> next_batch_impl(env_t *, const batchspec_t &) override {
    ADD_FAILURE() << "unexpected batch read";
    return {};
  }
};

// A table with the primary key "id" that records its reads.
class fake_table_t : public test_support::table_access_base_t {
 public:
  uuid_u get_table_id() const override { return id_; }
  const std::string &get_pkey() const override { return pkey_; }
  counted_t<datum_stream_t> read_by_index(env_t *, const std::string &index_name, backtrace_id_t read_bt,
                                          const std::string &table_name, const datumspec_t &datumspec,
                                          sorting_t sorting, read_mode_t read_mode) override {
    // The names arrive as references and are copied into the record, so a test can look at them
    // after the call has returned. Of the datumspec only the fact that it covers everything is
    // kept.
    reads.push_back({index_name, read_bt.get(), table_name, datumspec.is_universe(), sorting, read_mode});
    stream = make_counted<fake_stream_t>();
    return stream;
  }

  struct read_t {
    std::string index_name;
    uint32_t bt;
    std::string table_name;
    bool universe;
    sorting_t sorting;
    read_mode_t read_mode;
  };
  // One entry is added per read, in call order. Tests check the size as well as the content, so a
  // conversion that reads the table twice fails.
  std::vector<read_t> reads;
  // This is null until the first read, and afterwards the stream handed out last. Tests compare
  // its address with the stream that a value returns.
  counted_t<fake_stream_t> stream;

 private:
  uuid_u id_ = generate_uuid();
  // The name is a member because get_pkey returns a reference, which must stay valid after the
  // call.
  std::string pkey_ = "id";
};

// A selected row that is already in memory: get returns the same row each time without reading the
// table, so it adds nothing to the table's recorded reads.
class fake_single_selection_t : public test_support::single_selection_base_t {
 public:
  fake_single_selection_t(counted_t<table_t> table, datum_t row) : table_(std::move(table)), row_(std::move(row)) {}
  datum_t get() override { return row_; }
  backtrace_id_t get_bt() const override { return backtrace_id_t(4); }
  counted_t<table_t> get_tbl() override { return table_; }

 private:
  counted_t<table_t> table_;
  datum_t row_;
};

// A selected row whose read fails with a datum error, as a read of a missing field does.
class failing_single_selection_t : public test_support::single_selection_base_t {
 public:
  explicit failing_single_selection_t(counted_t<table_t> table) : table_(std::move(table)) {}
  datum_t get() override { rfail_datum(base_exc_t::NON_EXISTENCE, "No row."); }
  // This position must not show up in the resulting error: the tests expect the one of the value
  // that holds the selection, 7 instead of 4.
  backtrace_id_t get_bt() const override { return backtrace_id_t(4); }
  counted_t<table_t> get_tbl() override { return table_; }

 private:
  counted_t<table_t> table_;
};

// Tests use this function for its identity and its kind, not for what it computes, so call ignores
// its arguments and gives null at the function's own position.
class fake_func_t : public test_support::test_func_t {
 public:
  fake_func_t() : test_func_t(backtrace_id_t(5)) {}
  std::unique_ptr<val_t> call(env_t *, const std::vector<datum_t> &, eval_flags_t) const override {
    return std::make_unique<val_t>(datum_t::null(), backtrace());
  }
};

// The values of every kind the tests use, over one table "t" of the database "d".
struct fixture_t {
  // The pointer keeps the derived type so that tests can reach the recorded reads and the last
  // stream, which the table's base type does not offer.
  counted_t<fake_table_t> access = make_counted<fake_table_t>();
  counted_t<const db_t> db = make_counted<const db_t>(generate_uuid(), name_string_t::guarantee_valid("d"));
  // The initializer uses access and db, so both must be declared above this member. The read mode
  // OUTDATED is what TablesAreReadThroughSlices later expects to find in the recorded reads.
  counted_t<table_t> table =
      make_counted<table_t>(counted_t<base_table_t>(access), db, "t", read_mode_t::OUTDATED, backtrace_id_t(2));

  // The text is parsed as JSON, so a string needs quotes of its own: "\"s\"" gives the string s,
  // while "5" gives a number.
  std::unique_ptr<val_t> datum(const std::string &json) { return std::make_unique<val_t>(parse_json(json), bt); }
  std::unique_ptr<val_t> database() { return std::make_unique<val_t>(db, bt); }
  std::unique_ptr<val_t> table_value() { return std::make_unique<val_t>(table, bt); }
  // The defaults describe the same slice that as_table_slice makes of a whole table: no index and
  // no order.
  std::unique_ptr<val_t> slice(std::optional<std::string> index = std::nullopt,
                               sorting_t sorting = sorting_t::UNORDERED) {
    return std::make_unique<val_t>(make_counted<table_slice_t>(table, index, sorting), bt);
  }
  // The selection gets a stream of its own instead of one from access, so using it leaves the
  // recorded reads of the table alone.
  std::unique_ptr<val_t> selection() {
    return std::make_unique<val_t>(make_counted<selection_t>(table, make_counted<fake_stream_t>()), bt);
  }
  std::unique_ptr<val_t> single(const std::string &row) {
    // The pointer is converted to the base type first, which names the payload kind, and so the
    // val_t constructor, that is meant.
    return std::make_unique<val_t>(
        counted_t<single_selection_t>(make_counted<fake_single_selection_t>(table, parse_json(row))), bt);
  }
  // A value over a grouped stream is still not grouped data: maybe_as_grouped_data gives nothing
  // for it, and the promiscuous accessors have to read the stream to get the groups.
  std::unique_ptr<val_t> sequence(bool grouped = false) {
    return std::make_unique<val_t>(nullptr, make_counted<fake_stream_t>(grouped), bt);
  }
  std::unique_ptr<val_t> func() {
    return std::make_unique<val_t>(counted_t<const func_t>(make_counted<const fake_func_t>()), bt);
  }
  std::unique_ptr<val_t> grouped() { return std::make_unique<val_t>(make_counted<grouped_data_t>(), bt); }
};

// Each of the nine kinds is tried against all nine as a target, 81 pairs in all, so a conversion
// that must be refused is checked just like one that must work.
TEST(ValTest, KindsTheirNamesAndTheirConversions) {
  typedef val_t::type_t type_t;
  struct case_t {
    type_t::raw_type_t kind;
    // The number is written out beside the enumerator so that a renumbering is noticed; the loop
    // over 1 to 9 below depends on these numbers too.
    int number;
    const char *name;
    // This lists every kind that is allowed, the kind itself included. The order does not matter,
    // since the list is searched.
    std::vector<type_t::raw_type_t> converts_to;
  };
  // Conversions are neither symmetric nor chained. A TABLE becomes a TABLE_SLICE but not the
  // reverse, and a SINGLE_SELECTION becomes a DATUM but not a SEQUENCE, although a DATUM may. The
  // table speaks of kinds alone: a DATUM may still fail as a SEQUENCE because of its value, as the
  // number 5 does in ADatumThatIsNoArrayIsNoSequence.
  const case_t cases[] = {
      {type_t::DATABASE, 1, "DATABASE", {type_t::DATABASE}},
      {type_t::TABLE, 2, "TABLE", {type_t::TABLE, type_t::SELECTION, type_t::SEQUENCE, type_t::TABLE_SLICE}},
      {type_t::SELECTION, 3, "SELECTION", {type_t::SELECTION, type_t::SEQUENCE}},
      {type_t::SEQUENCE, 4, "SEQUENCE", {type_t::SEQUENCE}},
      {type_t::SINGLE_SELECTION, 5, "SINGLE_SELECTION", {type_t::SINGLE_SELECTION, type_t::DATUM}},
      {type_t::DATUM, 6, "DATUM", {type_t::SEQUENCE, type_t::DATUM}},
      {type_t::FUNCTION, 7, "FUNCTION", {type_t::FUNCTION}},
      {type_t::GROUPED_DATA, 8, "GROUPED_DATA", {type_t::GROUPED_DATA}},
      {type_t::TABLE_SLICE, 9, "TABLE_SLICE", {type_t::SELECTION, type_t::SEQUENCE, type_t::TABLE_SLICE}},
  };
  for (const case_t &c : cases) {
    const type_t kind(c.kind);
    EXPECT_EQ(c.number, static_cast<int>(c.kind));
    EXPECT_STREQ(c.name, kind.name());
    // For SELECTION, for example, 3 and 4 are expected to convert and the other seven numbers are
    // not.
    for (int other = 1; other <= 9; ++other) {
      const auto raw = static_cast<type_t::raw_type_t>(other);
      const bool expected = std::find(c.converts_to.begin(), c.converts_to.end(), raw) != c.converts_to.end();
      EXPECT_EQ(expected, kind.converts_to(raw)) << c.name << " as " << type_t(raw).name();
    }
  }
}

TEST(ValTest, KindNumbersOutsideTheTableAreUnreachable) {
  // These are the numbers just below and just above the valid range of 1 to 9. The kind is built
  // outside the checks, so making it must succeed; the stop comes only when its name or its
  // conversions are looked up.
  for (int raw : {0, 10}) {
    const val_t::type_t kind(static_cast<val_t::type_t::raw_type_t>(raw));
    EXPECT_TRUE(test_support::stops_with([&] { kind.name(); }, "Unreachable code: "));
    EXPECT_TRUE(test_support::stops_with([&] { kind.converts_to(val_t::type_t::DATUM); }, "Unreachable code: "));
  }
}

TEST(ValTest, ConstructorsRefuseEmptyPayloads) {
  // The empty pointers are typed because the type selects the constructor. Each text is the
  // condition as the constructor's guarantee spells it, so rewording that condition means changing
  // it here as well.
  const std::vector<std::pair<std::function<void()>, const char *>> cases = {
      {[] { val_t(counted_t<const db_t>(), bt); }, "db().has()"},
      {[] { val_t(nullptr, counted_t<datum_stream_t>(), bt); }, "sequence().has()"},
      {[] { val_t(datum_t(), bt); }, "datum().has()"},
      {[] { val_t(counted_t<const func_t>(), bt); }, "func().has()"},
      {[] { val_t(counted_t<grouped_data_t>(), bt); }, "groups.has()"},
      {[] { val_t(counted_t<table_t>(), bt); }, "table().has()"},
      {[] { val_t(counted_t<table_slice_t>(), bt); }, "table_slice().has()"},
      {[] { val_t(counted_t<single_selection_t>(), bt); }, "single_selection().has()"},
      {[] { val_t(counted_t<selection_t>(), bt); }, "selection().has()"},
  };
  for (const auto &c : cases) {
    // For the first case the expected text is "Guarantee failed: [db().has()]".
    EXPECT_TRUE(test_support::stops_with(c.first, std::string("Guarantee failed: [") + c.second + "]"));
  }
}

// Every failed conversion is raised at the value's position, with the error type of the value rule.
TEST(ValTest, ConversionErrors) {
  // The fixture must outlive the cases, whose lambdas hold a reference to it.
  fixture_t f;
  typedef std::function<std::unique_ptr<val_t>()> make_t;
  typedef std::function<void(const val_t &)> use_t;
  struct case_t {
    // The value is made only when its case runs, so each case works on a fresh one.
    make_t make;
    use_t use;
    base_exc_t::type_t type;
    std::string message;
  };
  const use_t as_table = [](const val_t &v) { v.as_table(); };
  const use_t as_datum = [](const val_t &v) { v.as_datum(); };
  // These refusals have to follow from the value alone, since a null environment gives nothing to
  // read a stream with.
  const use_t as_seq = [](const val_t &v) { v.as_seq(nullptr); };
  // With its two quotes this name prints as 302 characters, more than the 300 at which
  // TruncatedTexts sees a table's text cut, and yet the error is expected to hold all of it.
  const std::string long_name(300, 'x');
  // The error type depends on the value and not on the wanted kind: null, as a datum or as the row
  // of a single selection, gives NON_EXISTENCE, and the other values here give QUERY_LOGIC. The
  // scalar accessors ask for a datum first, which is why as_bool on a function complains about a
  // missing DATUM.
  const case_t cases[] = {
      {[&] { return f.datum("5"); }, as_table, base_exc_t::QUERY_LOGIC, "Expected type TABLE but found DATUM:\n5"},
      {[&] { return f.datum("null"); }, as_table, base_exc_t::NON_EXISTENCE,
       "Expected type TABLE but found DATUM:\nnull"},
      {[&] { return f.database(); }, as_table, base_exc_t::QUERY_LOGIC,
       "Expected type TABLE but found DATABASE:\ndb(\"d\")"},
      {[&] { return f.selection(); }, as_table, base_exc_t::QUERY_LOGIC,
       "Expected type TABLE but found SELECTION:\nSELECTION ON table(t)"},
      {[&] { return f.sequence(); }, as_datum, base_exc_t::QUERY_LOGIC,
       "Expected type DATUM but found SEQUENCE:\nVALUE SEQUENCE"},
      {[&] { return f.table_value(); }, as_datum, base_exc_t::QUERY_LOGIC,
       "Expected type DATUM but found TABLE:\ntable(\"t\")"},
      {[&] { return f.func(); }, [](const val_t &v) { v.as_bool(); }, base_exc_t::QUERY_LOGIC,
       "Expected type DATUM but found FUNCTION:\nVALUE FUNCTION"},
      {[&] { return f.grouped(); }, as_seq, base_exc_t::QUERY_LOGIC,
       "Expected type SEQUENCE but found GROUPED_DATA:\nVALUE GROUPED_DATA"},
      {[&] { return f.database(); }, as_seq, base_exc_t::QUERY_LOGIC,
       "Expected type SEQUENCE but found DATABASE:\ndb(\"d\")"},
      {[&] { return f.single("null"); }, as_seq, base_exc_t::NON_EXISTENCE,
       "Expected type SEQUENCE but found SINGLE_SELECTION:\nnull"},
      {[&] { return f.single("7"); }, [](const val_t &v) { v.as_grouped_data(); }, base_exc_t::QUERY_LOGIC,
       "Expected type GROUPED_DATA but found SINGLE_SELECTION:\n7"},
      {[&] { return f.slice(); }, [](const val_t &v) { v.as_single_selection(); }, base_exc_t::QUERY_LOGIC,
       "Expected type SINGLE_SELECTION but found TABLE_SLICE:\nSELECTION ON table(t)"},
      {[&] { return f.datum("[1]"); }, [](const val_t &v) { v.as_table_slice(); }, base_exc_t::QUERY_LOGIC,
       "Expected type TABLE_SLICE but found DATUM:\n[\n\t1\n]"},
      {[&] { return f.datum("true"); }, [](const val_t &v) { v.as_selection(nullptr); }, base_exc_t::QUERY_LOGIC,
       "Expected type SELECTION but found DATUM:\ntrue"},
      {[&] { return f.sequence(); }, [](const val_t &v) { v.as_db(); }, base_exc_t::QUERY_LOGIC,
       "Expected type DATABASE but found SEQUENCE:\nVALUE SEQUENCE"},
      {[&] { return f.datum("5"); }, [](const val_t &v) { v.as_func(); }, base_exc_t::QUERY_LOGIC,
       "Expected type FUNCTION but found DATUM:\n5"},
      {[&] { return f.table_value(); }, [](const val_t &v) { v.as_func(function_shortcut_t::CONSTANT_SHORTCUT); },
       base_exc_t::QUERY_LOGIC, "Expected type FUNCTION but found TABLE:\ntable(\"t\")"},
      {[&] { return f.sequence(); }, [](const val_t &v) { v.as_func(function_shortcut_t::PLUCK_SHORTCUT); },
       base_exc_t::QUERY_LOGIC, "Expected type FUNCTION but found SEQUENCE:\nVALUE SEQUENCE"},
      {[&] { return f.sequence(); }, [](const val_t &v) { v.as_promiscuous_grouped_data(nullptr); },
       base_exc_t::QUERY_LOGIC, "Expected type GROUPED_DATA but found SEQUENCE:\nVALUE SEQUENCE"},
      // Datum errors of the scalar accessors, raised again at the value's position.
      {[&] { return f.datum("\"s\""); }, [](const val_t &v) { v.as_num(); }, base_exc_t::QUERY_LOGIC,
       "Expected type NUMBER but found STRING."},
      {[&] { return f.datum("null"); }, [](const val_t &v) { v.as_num(); }, base_exc_t::NON_EXISTENCE,
       "Expected type NUMBER but found NULL."},
      {[&] { return f.datum("1.5"); }, [](const val_t &v) { v.as_int(); }, base_exc_t::QUERY_LOGIC,
       "Number not an integer: 1.5"},
      {[&] { return f.datum("5"); }, [](const val_t &v) { v.as_str(); }, base_exc_t::QUERY_LOGIC,
       "Expected type STRING but found NUMBER."},
      {[&] { return f.single("{\"id\":1}"); }, [](const val_t &v) { v.as_str(); }, base_exc_t::QUERY_LOGIC,
       "Expected type STRING but found OBJECT."},
      {[&] { return f.datum("5"); }, [](const val_t &v) { v.as_ptype(); }, base_exc_t::QUERY_LOGIC,
       "Not a pseudotype: `5`."},
      {[&] { return f.datum("{}"); }, [](const val_t &v) { v.as_ptype("TIME"); }, base_exc_t::QUERY_LOGIC,
       "Not a TIME pseudotype: `{}`."},
      // The text of a value in a type error is cut only where the datum's own printing cuts it.
      {[&] { return f.datum("\"" + long_name + "\""); }, as_table, base_exc_t::QUERY_LOGIC,
       "Expected type TABLE but found DATUM:\n\"" + long_name + "\""},
  };
  for (const case_t &c : cases) {
    // The value is made outside the try block, so an error from making it cannot pass for the
    // expected one.
    std::unique_ptr<val_t> v = c.make();
    try {
      c.use(*v);
      ADD_FAILURE() << "no error; expected: " << c.message;
    } catch (const exc_t &e) {
      EXPECT_EQ(c.type, e.get_type()) << c.message;
      EXPECT_EQ(c.message, e.what());
      EXPECT_EQ(bt.get(), e.backtrace().get()) << c.message;
      // The error must point straight at the value, with no placeholder frames left to be filled
      // in by a caller.
      EXPECT_EQ(0u, e.dummy_frames()) << c.message;
    }
  }
}

// By kind a DATUM may become a SEQUENCE, so these failures come from the value itself and have
// texts other than "Expected type ...". The type rule still holds: null gives NON_EXISTENCE and
// the number QUERY_LOGIC.
TEST(ValTest, ADatumThatIsNoArrayIsNoSequence) {
  fixture_t f;
  test_support::expect_query_error([&] { f.datum("5")->as_seq(nullptr); }, base_exc_t::QUERY_LOGIC,
                                   "Cannot convert NUMBER to SEQUENCE");
  test_support::expect_query_error([&] { f.datum("null")->as_seq(nullptr); }, base_exc_t::NON_EXISTENCE,
                                   "Cannot convert NULL to SEQUENCE");
  // The stream's own error, without the value's position.
  EXPECT_THROW(f.datum("{}")->as_seq(nullptr), datum_exc_t);
}

TEST(ValTest, AStreamThatIsAnArrayBecomesADatum) {
  const datum_t array = parse_json("[1,2]");
  // The constructor takes the array out of the stream, so the value's kind is settled here and no
  // longer depends on the stream.
  val_t v(nullptr, make_counted<array_datum_stream_t>(array, bt), bt);
  EXPECT_EQ(val_t::type_t::DATUM, v.get_type().get_raw_type());
  EXPECT_EQ(array, v.as_datum());
  // The value holds a datum by now, so as_seq makes a stream over the array again. The array is
  // compared by content.
  counted_t<datum_stream_t> seq = v.as_seq(nullptr);
  EXPECT_TRUE(seq->is_array());
  EXPECT_FALSE(seq->is_grouped());
  EXPECT_EQ(array, seq->as_array(nullptr));
  EXPECT_EQ(bt.get(), seq->backtrace().get());

  fixture_t f;
  // The counterpart: a stream that says it is no array stays a SEQUENCE.
  EXPECT_EQ(val_t::type_t::SEQUENCE, f.sequence()->get_type().get_raw_type());
}

TEST(ValTest, TablesAreReadThroughSlices) {
  struct case_t {
    std::function<std::unique_ptr<val_t>(fixture_t *)> make;
    std::function<counted_t<datum_stream_t>(const val_t &)> read;
    const char *index;
    sorting_t sorting;
  };
  // A whole table names no index and is read by its primary key "id" without an order. A slice
  // passes on its own index and sorting, whether it is read as a sequence or as a selection.
  const case_t cases[] = {
      {[](fixture_t *f) { return f->table_value(); }, [](const val_t &v) { return v.as_seq(nullptr); }, "id",
       sorting_t::UNORDERED},
      {[](fixture_t *f) { return f->table_value(); }, [](const val_t &v) { return v.as_selection(nullptr)->seq; }, "id",
       sorting_t::UNORDERED},
      {[](fixture_t *f) { return f->slice("age", sorting_t::DESCENDING); },
       [](const val_t &v) { return v.as_seq(nullptr); }, "age", sorting_t::DESCENDING},
      {[](fixture_t *f) { return f->slice("id", sorting_t::ASCENDING); },
       [](const val_t &v) { return v.as_selection(nullptr)->seq; }, "id", sorting_t::ASCENDING},
  };
  for (const case_t &c : cases) {
    // A new fixture for each case starts with no recorded reads, so the size of 1 below counts
    // this conversion alone.
    fixture_t f;
    std::unique_ptr<val_t> v = c.make(&f);
    counted_t<datum_stream_t> seq = c.read(*v);
    // This must be an ASSERT, because the next line takes the first entry and would reach into an
    // empty vector.
    ASSERT_EQ(1u, f.access->reads.size());
    const fake_table_t::read_t &read = f.access->reads[0];
    EXPECT_EQ(c.index, read.index_name);
    EXPECT_EQ(c.sorting, read.sorting);
    // The read is made at the position of the value, 7, not at that of the table, 2.
    EXPECT_EQ(bt.get(), read.bt);
    // The name given to the read joins the database "d" and the table "t".
    EXPECT_EQ("d.t", read.table_name);
    EXPECT_TRUE(read.universe);
    EXPECT_EQ(read_mode_t::OUTDATED, read.read_mode);
    // The caller gets the very stream that the table returned, with no wrapper around it.
    EXPECT_EQ(f.access->stream.get(), seq.get());
  }

  fixture_t f;
  // Turning a table into a slice reads nothing. Of the conversions on this fixture only
  // as_selection further down opens a stream, which accounts for the single read expected at the
  // end.
  counted_t<table_slice_t> whole = f.table_value()->as_table_slice();
  EXPECT_EQ(f.table.get(), whole->get_tbl().get());
  EXPECT_FALSE(whole->get_idx().has_value());
  EXPECT_EQ(sorting_t::UNORDERED, whole->get_sorting());
  EXPECT_TRUE(whole->get_bounds().is_universe());
  // Unlike a read, the slice keeps the position of the table, 2, and not that of the value.
  EXPECT_EQ(f.table->backtrace().get(), whole->backtrace().get());
  EXPECT_EQ(f.table.get(), f.table_value()->as_selection(nullptr)->table.get());
  EXPECT_TRUE(f.access->reads.size() == 1) << "a slice is read only when it becomes a stream";
}

TEST(ValTest, PayloadsComeBackAsTheyWereGiven) {
  fixture_t f;
  EXPECT_EQ(f.db.get(), f.database()->as_db().get());
  EXPECT_EQ(f.table.get(), f.table_value()->as_table().get());
  std::unique_ptr<val_t> selection = f.selection();
  // Both accessors give the same stream object, so what is read through one is gone for the other.
  EXPECT_EQ(selection->as_selection(nullptr)->seq.get(), selection->as_seq(nullptr).get());
  std::unique_ptr<val_t> func = f.func();
  // A shortcut matters only for values that are not functions; a function comes back unchanged.
  EXPECT_EQ(func->as_func().get(), func->as_func(function_shortcut_t::CONSTANT_SHORTCUT).get());
  std::unique_ptr<val_t> single = f.single("{\"id\":1}");
  EXPECT_EQ(parse_json("{\"id\":1}"), single->as_datum());
  EXPECT_TRUE(single->as_single_selection().has());
  EXPECT_EQ(1, f.datum("1")->as_int());
  EXPECT_EQ("a", f.datum("\"a\"")->as_str().to_std());
  EXPECT_FALSE(f.datum("null")->as_bool());
  // Zero counts as true here, unlike in C++, while null above counts as false.
  EXPECT_TRUE(f.datum("0")->as_bool());
  EXPECT_EQ(2.5, f.datum("2.5")->as_num());
  const datum_t time = parse_json(R"({"$quql_type$":"TIME","epoch_time":1,"timezone":"+00:00"})");
  EXPECT_EQ(time, val_t(time, bt).as_ptype("TIME"));
}

TEST(ValTest, UnderlyingTables) {
  fixture_t f;
  for (auto make : std::vector<std::function<std::unique_ptr<val_t>()>>{
           [&] { return f.table_value(); }, [&] { return f.selection(); }, [&] { return f.single("1"); },
           [&] { return f.slice("a", sorting_t::ASCENDING); }}) {
    EXPECT_EQ(f.table.get(), make()->get_underlying_table().get());
  }
  // Datums and plain sequences belong to no table. Asking them for one is a broken invariant and
  // not a query error, so a caller must know the kind first. The text "false" is the failed
  // condition.
  test_support::expect_sanity_failure([&] { f.datum("1")->get_underlying_table(); }, "false");
  test_support::expect_sanity_failure([&] { f.sequence()->get_underlying_table(); }, "false");
}

TEST(ValTest, GroupedData) {
  fixture_t f;
  std::unique_ptr<val_t> grouped = f.grouped();
  // The grouped payload is shared, not copied: all three accessors return the same pointer. The
  // promiscuous one manages with a null environment here because there is no stream to read.
  EXPECT_EQ(grouped->as_grouped_data().get(), grouped->maybe_as_grouped_data().get());
  EXPECT_EQ(grouped->as_grouped_data().get(), grouped->as_promiscuous_grouped_data(nullptr).get());
  // The maybe forms answer a value without groups with an empty pointer, where the plain forms
  // raise a type error.
  EXPECT_FALSE(f.datum("1")->maybe_as_grouped_data().has());
  EXPECT_FALSE(f.sequence()->maybe_as_promiscuous_grouped_data(nullptr).has());

  // A grouped stream is read whole.
  cond_t never;
  // Reading a stream needs a real environment. It holds a pointer to the signal, which is
  // therefore declared before it and is never pulsed.
  env_t env(&never, return_empty_normal_batches_t::NO, quql_version_t::LATEST);
  for (bool maybe : {false, true}) {
    // Each pass needs its own stream, since the count of reads starts at zero with the stream.
    auto stream = make_counted<fake_stream_t>(true);
    val_t v(nullptr, stream, bt);
    // This must not touch the stream: only the conversion after it may account for the one read
    // counted below.
    EXPECT_FALSE(v.maybe_as_grouped_data().has());
    counted_t<grouped_data_t> groups =
        maybe ? v.maybe_as_promiscuous_grouped_data(&env) : v.as_promiscuous_grouped_data(&env);
    ASSERT_TRUE(groups.has());
    EXPECT_EQ(1u, groups->m.size());
    EXPECT_EQ(1, stream->to_array_calls);
  }
}

TEST(ValTest, TextsOfValues) {
  fixture_t f;
  struct case_t {
    std::unique_ptr<val_t> v;
    const char *text;
  };
  // A single selection prints as its row. A slice and a selection share one text, in which the
  // table's name has no quotes, unlike in the text of the table itself.
  case_t cases[] = {
      {f.datum("\"a\""), "\"a\""},          {f.single("5"), "5"},
      {f.database(), "db(\"d\")"},          {f.table_value(), "table(\"t\")"},
      {f.slice(), "SELECTION ON table(t)"}, {f.selection(), "SELECTION ON table(t)"},
      {f.sequence(), "VALUE SEQUENCE"},     {f.func(), "VALUE FUNCTION"},
      {f.grouped(), "VALUE GROUPED_DATA"},
  };
  for (const case_t &c : cases) {
    EXPECT_EQ(c.text, c.v->print());
    // All these texts are far shorter than the limit, so the truncating form must leave them as
    // they are.
    EXPECT_EQ(c.text, c.v->trunc_print());
  }
}

TEST(ValTest, TruncatedTexts) {
  struct case_t {
    size_t name_size;
    size_t printed_size;
  };
  // "table(\"" and "\")" add 9 characters to the name.
  const case_t cases[] = {{291, 300}, {292, 300}, {400, 300}};
  for (const case_t &c : cases) {
    fixture_t f;
    const std::string name(c.name_size, 'n');
    auto table = make_counted<table_t>(counted_t<base_table_t>(f.access), f.db, name, read_mode_t::SINGLE, bt);
    const std::string printed = val_t(table, bt).trunc_print();
    EXPECT_EQ(c.printed_size, printed.size());
    if (c.name_size + 9 > 300) {
      // A cut text keeps 297 characters and ends in three dots: 7 for the opening "table(\"", 290
      // of the name and 3 dots make 300. The closing quote and bracket are lost.
      EXPECT_EQ("table(\"" + name.substr(0, 290) + "...", printed);
    } else {
      EXPECT_EQ("table(\"" + name + "\")", printed);
    }
  }
  // A datum is cut by its own printing.
  const datum_t long_string(std::string(400, 's'));
  // Comparing with the datum's own result keeps the test free of the datum's limit and of the way
  // it marks a cut.
  EXPECT_EQ(long_string.trunc_print(), val_t(long_string, bt).trunc_print());
}

// Datum errors met while a value takes its datum are raised again at the value's position.
TEST(ValTest, DatumErrorsOfTheRowGainTheValuesPosition) {
  fixture_t f;
  // Each of these accessors has to fetch the selection's row before it can do its own work, so the
  // failure of the read reaches the value in all four.
  const std::vector<std::function<void(const val_t &)>> uses = {
      [](const val_t &v) { v.as_num(); },
      [](const val_t &v) { v.as_bool(); },
      [](const val_t &v) { v.as_ptype("TIME"); },
      [](const val_t &v) { v.as_func(function_shortcut_t::GET_FIELD_SHORTCUT); },
  };
  for (const auto &use : uses) {
    val_t v(counted_t<single_selection_t>(make_counted<failing_single_selection_t>(f.table)), bt);
    try {
      use(v);
      ADD_FAILURE() << "no error";
    } catch (const exc_t &e) {
      EXPECT_EQ(base_exc_t::NON_EXISTENCE, e.get_type());
      EXPECT_EQ("No row.", std::string(e.what()));
      // The type and the text of the row's error stay as they were; only the position is added.
      EXPECT_EQ(bt.get(), e.backtrace().get());
    }
  }
}

// A datum given where a function is wanted stands for the function of the shortcut, at the value's position; the
// errors of making it are raised there too.
TEST(ValTest, FunctionsMadeFromValues) {
  fixture_t f;
  env_t env(nullptr, return_empty_normal_batches_t::NO, quql_version_t::LATEST);
  const counted_t<const func_t> constant = f.datum("[5]")->as_func(function_shortcut_t::CONSTANT_SHORTCUT);
  EXPECT_EQ(bt.get(), constant->backtrace().get());
  // The constant ignores its arguments, so calling it with one or with none gives the same array.
  EXPECT_EQ("[5]", test_support::to_json(constant->call(&env, parse_json("1"))->as_datum()));
  EXPECT_EQ("[5]", test_support::to_json(constant->call(&env)->as_datum()));

  // Paging: null is no function at all; any other method is refused.
  EXPECT_FALSE(f.datum("null")->as_func(function_shortcut_t::PAGE_SHORTCUT).has());
  // The first case fails because the method is unknown, the second earlier, because a method must
  // be a string. Both are raised at the value's position.
  const struct {
    const char *datum;
    const char *message;
  } refused[] = {
      {"\"link-prev\"", "`page` method 'link-prev' not recognized, only 'link-next' is available."},
      {"5", "Expected type STRING but found NUMBER."},
  };
  for (const auto &c : refused) {
    try {
      f.datum(c.datum)->as_func(function_shortcut_t::PAGE_SHORTCUT);
      ADD_FAILURE() << "no error for " << c.datum;
    } catch (const exc_t &e) {
      EXPECT_EQ(base_exc_t::QUERY_LOGIC, e.get_type());
      EXPECT_EQ(c.message, std::string(e.what()));
      EXPECT_EQ(bt.get(), e.backtrace().get());
    }
  }
}

// Only a null datum, held directly or as a selected row, counts as something that does not exist.
// Zero is an ordinary value, and a table or a function has no datum that could be null, so they
// give QUERY_LOGIC.
TEST(ValTest, ErrorTypeForAValue) {
  fixture_t f;
  EXPECT_EQ(base_exc_t::NON_EXISTENCE, exc_type_for_val(*f.datum("null")));
  EXPECT_EQ(base_exc_t::QUERY_LOGIC, exc_type_for_val(*f.datum("0")));
  EXPECT_EQ(base_exc_t::NON_EXISTENCE, exc_type_for_val(*f.single("null")));
  EXPECT_EQ(base_exc_t::QUERY_LOGIC, exc_type_for_val(*f.single("{\"id\":1}")));
  EXPECT_EQ(base_exc_t::QUERY_LOGIC, exc_type_for_val(*f.table_value()));
  EXPECT_EQ(base_exc_t::QUERY_LOGIC, exc_type_for_val(*f.func()));
  // The cast gives the null pointer its type, so that the overload taking a pointer is called.
  // That overload requires a value, and the expected text "v" is its failed condition.
  test_support::expect_sanity_failure([] { exc_type_for_val(static_cast<const val_t *>(nullptr)); }, "v");
}

}  // namespace val_test
}  // namespace
}  // namespace ql
