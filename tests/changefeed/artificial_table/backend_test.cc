// The default range read of system-table backends over a backend that lists its rows: selection by range or by a
// set of keys (a key named twice gives its row twice), ordering by primary key, the stream's changefeed
// description, and failures of the listing passed back.

#include "changefeed/artificial_table/backend.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "changefeed/artificial_table/artificial_table.hpp"
#include "query/datum_stream.hpp"
#include "query/datum_test_util.hpp"
#include "query/eval_test_util.hpp"
#include "query/vector_datum_stream.hpp"
#include "runtime/thread_pool.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace backend_test {

using ql::datum_t;
using test_support::parse_json;
using test_support::to_json;

// Rows by "name", listed in the order given; a listing can be made to fail.
class list_backend_t : public artificial_table_backend_t {
 public:
  // The same field is compared in read_row and carried by each document in `rows`. The changefeed
  // description built by the default range read reports it as its table's primary key, so the
  // three must change together.
  std::string get_primary_key_name() override { return "name"; }

  bool read_all_rows_as_vector(const signal_t *, std::vector<datum_t> *rows_out, admin_err_t *error_out) override {
    // The failure is tested before rows_out is touched, so a failed listing hands back an error
    // and no rows.
    if (failure) {
      *error_out = admin_err_t{*failure, query_state_t::FAILED};
      return false;
    }
    *rows_out = rows;
    return true;
  }

  // A missing key is not an error: the result is null with a true return, which is how a write
  // learns that it inserts rather than replaces. The scan has no early exit, so if two rows shared
  // a name the later one would be returned.
  bool read_row(datum_t primary_key, const signal_t *, datum_t *row_out, admin_err_t *) override {
    *row_out = datum_t::null();
    for (const datum_t &row : rows) {
      if (row.get_field("name") == primary_key) {
        *row_out = row;
      }
    }
    return true;
  }

  // Only records the call, as the key, a space and the new document. `rows` stays as it was, so a
  // read after a write still gives the old contents.
  bool write_row(datum_t primary_key, bool, datum_t *new_value_inout, const signal_t *, admin_err_t *) override {
    written.emplace_back(to_json(primary_key) + " " + to_json(*new_value_inout));
    return true;
  }

  // No test here opens a feed, so reaching this override fails the running test.
  bool read_changes(ql::env_t *, const ql::changefeed::streamspec_t &, ql::backtrace_id_t, const signal_t *,
                    counted_t<ql::datum_stream_t> *, admin_err_t *) override {
    ADD_FAILURE() << "unexpected changefeed";
    return false;
  }

  // The order b, c, a is neither ascending nor descending, so each of the three sortings gives a
  // different string and a skipped sort shows up.
  std::vector<datum_t> rows = {parse_json(R"({"name": "b"})"), parse_json(R"({"name": "c"})"),
                               parse_json(R"({"name": "a"})")};
  // While this is empty the listing succeeds; a text set here becomes the message of the listing's
  // error.
  std::optional<std::string> failure;
  std::vector<std::string> written;
};

// The names of the rows the read gives, in order.
std::string read_names(list_backend_t *backend, const ql::datumspec_t &spec, sorting_t sorting) {
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  counted_t<ql::datum_stream_t> stream;
  admin_err_t error;
  // The null interruptor is acceptable to this backend because its listing ignores the argument.
  EXPECT_TRUE(backend->read_all_rows_as_stream(ql::backtrace_id_t(4), spec, sorting, nullptr, &stream, &error));
  std::string names;
  // A datum without a value marks the end of the stream. Names are single letters, so the joined
  // string shows both order and repetition: "caa" is c once, then a twice.
  for (datum_t row = stream->next(env.get(), ql::batchspec_t::all()); row.has();
       row = stream->next(env.get(), ql::batchspec_t::all())) {
    names += row.get_field("name").as_str().to_std();
  }
  return names;
}

// Builds a selection by keys, each paired with the number of times its row is to be returned. An
// empty list selects no rows.
ql::datumspec_t keys(std::initializer_list<std::pair<const char *, uint64_t>> names) {
  ql::datumspec_t::values_t values;
  for (const auto &[name, copies] : names) {
    values.emplace(datum_t(name), copies);
  }
  return ql::datumspec_t(values);
}

TEST(ArtificialTableBackendTest, TheDefaultRangeReadSelectsAndOrdersTheListedRows) {
  const ql::datumspec_t everything(ql::datum_range_t::universe());
  // The left bound is closed, so b itself is selected; a sorts before it and drops out, leaving
  // "bc".
  const ql::datumspec_t from_b(
      ql::datum_range_t(datum_t("b"), key_range_t::closed, datum_t::maxval(), key_range_t::open));
  struct case_t {
    const char *name;
    ql::datumspec_t spec;
    sorting_t sorting;
    std::string expected;
  };
  // For a twice and c once, the unordered case walks the listing b, c, a: b has no copies, c gives
  // one and a gives two, hence "caa". Descending order gives the same string, with the copies of a
  // row staying adjacent.
  const std::vector<case_t> cases = {
      {"unordered keeps the backend's order", everything, sorting_t::UNORDERED, "bca"},
      {"ascending", everything, sorting_t::ASCENDING, "abc"},
      {"descending", everything, sorting_t::DESCENDING, "cba"},
      {"a range", from_b, sorting_t::ASCENDING, "bc"},
      {"a key named twice", keys({{"a", 2}, {"c", 1}}), sorting_t::UNORDERED, "caa"},
      {"a key named twice, descending", keys({{"a", 2}, {"c", 1}}), sorting_t::DESCENDING, "caa"},
      {"nothing matches", keys({{"z", 1}}), sorting_t::ASCENDING, ""},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    list_backend_t backend;
    EXPECT_EQ(c.expected, read_names(&backend, c.spec, c.sorting));
  }
}

TEST(ArtificialTableBackendTest, TheStreamCanStartAChangefeedOnTheSystemTable) {
  list_backend_t backend;
  counted_t<ql::datum_stream_t> stream;
  admin_err_t error;
  ASSERT_TRUE(backend.read_all_rows_as_stream(ql::backtrace_id_t(4), keys({{"a", 1}}), sorting_t::DESCENDING, nullptr,
                                              &stream, &error));
  EXPECT_EQ(4u, stream->backtrace().get());
  // The description is read through the concrete stream class. The cast gives null for any other
  // class, and the assertion after it stops the test before the pointer is used.
  const auto *vector_stream = dynamic_cast<const ql::vector_datum_stream_t *>(stream.get());
  ASSERT_NE(nullptr, vector_stream);
  const std::optional<ql::changefeed::keyspec_t> &spec = vector_stream->get_changespec();
  ASSERT_TRUE(spec.has_value());
  EXPECT_EQ("<system table>", spec->table_name);
  EXPECT_EQ("name", spec->table->get_pkey());
  // std::get throws if the description holds another alternative, such as a single-row feed, so
  // this line also checks that a selection by keys is described as a range.
  const auto &range = std::get<ql::changefeed::keyspec_t::range_t>(spec->spec);
  EXPECT_FALSE(range.sindex.has_value());
  EXPECT_EQ(sorting_t::DESCENDING, range.sorting);
  // The selection travels with the description, copies included: a keeps its 1, and b, which was
  // not named, has 0.
  EXPECT_EQ(1u, range.datumspec.copies_of(datum_t("a")));
  EXPECT_EQ(0u, range.datumspec.copies_of(datum_t("b")));

  // The table of the description lets only administrators in.
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  // Row a exists in the backend, so the error comes from the permission check and not from a
  // missing row.
  test_support::expect_query_error([&] { spec->table->read_point(env.get(), datum_t("a"), read_mode_t::SINGLE); },
                                   ql::base_exc_t::PERMISSION_ERROR, "Only administrators may access system tables.");
}

TEST(ArtificialTableBackendTest, AFailedListingIsReturnedWithItsError) {
  list_backend_t backend;
  backend.failure = "The server is not ready.";
  counted_t<ql::datum_stream_t> stream;
  admin_err_t error;
  // The selected key is in `rows`, so the failed listing alone accounts for the false return; the
  // output stream must stay unset.
  EXPECT_FALSE(backend.read_all_rows_as_stream(ql::backtrace_id_t(4), keys({{"a", 1}}), sorting_t::ASCENDING, nullptr,
                                               &stream, &error));
  EXPECT_EQ("The server is not ready.", error.msg);
  EXPECT_FALSE(stream.has());
}

// A backend that lists nothing and reads nothing.
class rowless_backend_t : public list_backend_t {
 public:
  // The qualified call bypasses the parent's override and runs the base class's default listing.
  // The other overrides are inherited, which keeps the class instantiable.
  bool read_all_rows_as_vector(const signal_t *interruptor, std::vector<datum_t> *rows_out,
                               admin_err_t *error_out) override {
    return artificial_table_backend_t::read_all_rows_as_vector(interruptor, rows_out, error_out);
  }
};

TEST(ArtificialTableBackendTest, ABackendWithoutAListingStopsTheServer) {
  // The range read is not overridden either, so its default asks for the listing, lands in the
  // base class's default and stops with this message.
  EXPECT_TRUE(test_support::stops_with(
      [] {
        rowless_backend_t backend;
        counted_t<ql::datum_stream_t> stream;
        admin_err_t error;
        backend.read_all_rows_as_stream(ql::backtrace_id_t(4), keys({{"a", 1}}), sorting_t::ASCENDING, nullptr, &stream,
                                        &error);
      },
      "Oops, the default implementation of `artificial_table_backend_t::read_all_rows_as_vector()` was called. The "
      "`artificial_table_backend_t` subclass must override at least one of `read_all_rows_as_stream()` or "
      "`read_all_rows_as_vector()`. Also, the `artificial_table_backend_t` user shouldn't ever call "
      "`read_all_rows_as_vector()` directly."));
}

TEST(ArtificialTableTest, AnAdministratorsWritesGoRowByRowToTheBackend) {
  // Row updates take the backend's update lock, which coroutines take.
  run_in_thread_pool(
      [] {
        list_backend_t backend;
        // The administrator check is off, since a table with the check on refuses the user of this
        // same environment, as the changefeed test shows.
        artificial_table_t table(&backend, false);
        const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
        std::vector<datum_t> docs{parse_json(R"({"name": "a", "x": 1})"), parse_json(R"({"name": "d"})")};
        // Document a matches a listed row and counts as replaced; d is read as null and counts as
        // inserted. The vector of flags needs one entry per document, here two.
        EXPECT_EQ(R"({"inserted":1,"replaced":1})",
                  to_json(table.write_batched_insert(env.get(), std::move(docs), std::vector<bool>(2, false),
                                                     conflict_behavior_t::REPLACE, counted_t<const ql::func_t>(),
                                                     return_changes_t::NO, durability_choice_t::DEFAULT)));
        EXPECT_EQ((std::vector<std::string>{R"("a" {"name":"a","x":1})", R"("d" {"name":"d"})"}), backend.written);
        test_support::expect_query_error(
            [&] {
              // The selection is empty, yet the read must still fail: the index name is checked
              // even when no row could match. Only "name", the primary key, would be accepted
              // here, and the table name in the message is the one passed in.
              table.read_by_index(env.get(), "other", ql::backtrace_id_t(4), "system.t", ql::datumspec_t(keys({})),
                                  sorting_t::UNORDERED, read_mode_t::SINGLE);
            },
            ql::base_exc_t::OP_FAILED, "Index `other` was not found on table `system.t`");
      },
      1);
}

}  // namespace backend_test
}  // namespace
