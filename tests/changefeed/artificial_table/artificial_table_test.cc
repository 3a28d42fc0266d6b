// The system-table adapter over a backend held in memory, for what queries of the system database cannot show: the
// single-row views whose administrator check is off (other users may write them but not move a table to another
// database), the refusal of everything to a non-administrator with the check on, and interruption.

#include "changefeed/artificial_table/artificial_table.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "auth/username.hpp"
#include "changefeed/artificial_table/in_memory.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "datum/error.hpp"
#include "query/changefeed_streamspec.hpp"
#include "query/datum_stream.hpp"
#include "query/datum_test_util.hpp"
#include "query/env.hpp"
#include "runtime/thread_pool.hpp"

namespace {
namespace artificial_table_test {

using test_support::parse_json;
using test_support::to_json;

std::unique_ptr<ql::env_t> env_of(const char *user, const signal_t *interruptor) {
  return std::make_unique<ql::env_t>(
      nullptr, ql::return_empty_normal_batches_t::NO, interruptor,
      ql::portable_env_t(global_optargs_t(), auth::user_context_t(auth::username_t(user), false)), nullptr);
}

// The write statistics of replacing the rows by the documents.
std::string replace(artificial_table_t *table, ql::env_t *env, std::vector<ql::datum_t> rows) {
  std::vector<bool> generated(rows.size(), false);
  return to_json(table->write_batched_insert(env, std::move(rows), std::move(generated), conflict_behavior_t::REPLACE,
                                             counted_t<const ql::func_t>(), return_changes_t::NO,
                                             durability_choice_t::DEFAULT));
}

const char *const replaced_one = R"js({"replaced":1})js";
const char *const moved =
    R"js({"errors":1,"first_error":"Only administrators may move a table to a different database."})js";

TEST(ArtificialTableTest, ViewsWithoutTheCheckKeepTheDatabase) {
  run_in_thread_pool(
      [] {
        cond_t never;
        in_memory_artificial_table_backend_t backend;
        artificial_table_t view(&backend, false);
        const auto admin = env_of("admin", &never);
        const auto bob = env_of("bob", &never);
        EXPECT_EQ(R"js({"inserted":1})js", replace(&view, admin.get(), {parse_json(R"js({"id": 1, "db": "a"})js")}));
        struct case_t {
          const char *row;
          std::string stats;
        };
        const std::vector<case_t> cases = {
            {R"js({"id": 1, "db": "b"})js", moved},
            {R"js({"id": 1, "db": "a", "x": 1})js", replaced_one},
            // A row that leaves "db" out moves nothing.
            {R"js({"id": 1, "x": 2})js", replaced_one},
            // The old row has no "db" any more: naming one now is a move.
            {R"js({"id": 1, "db": "a"})js", moved},
            // A new row with a database, too.
            {R"js({"id": 2, "db": "a"})js", moved},
        };
        for (const case_t &c : cases) {
          SCOPED_TRACE(c.row);
          EXPECT_EQ(c.stats, replace(&view, bob.get(), {parse_json(c.row)}));
        }
        EXPECT_EQ(R"js({"id":1,"x":2})js", to_json(view.read_point(bob.get(), parse_json("1"), read_mode_t::SINGLE)));
        EXPECT_EQ("null", to_json(view.read_point(bob.get(), parse_json("2"), read_mode_t::SINGLE)));
        // The administrator may move it.
        EXPECT_EQ(replaced_one, replace(&view, admin.get(), {parse_json(R"js({"id": 1, "db": "b"})js")}));
      },
      1);
}

// Every operation of a checked table refuses another user before it reaches the backend: reads of a row or a
// range, changefeeds (of the whole table or of a row) and writes.
TEST(ArtificialTableTest, CheckedTablesRefuseOtherUsersEverything) {
  run_in_thread_pool(
      [] {
        cond_t never;
        in_memory_artificial_table_backend_t backend;
        artificial_table_t table(&backend, true);
        const auto bob = env_of("bob", &never);
        const auto feed = [&](ql::changefeed::keyspec_t::spec_t keys) {
          table.subscribe_changes(
              bob.get(),
              ql::changefeed::streamspec_t{counted_t<ql::datum_stream_t>(), "t", false, false, false,
                                           ql::configured_limits_t(), ql::datum_t::boolean(false), std::move(keys),
                                           ql::backtrace_id_t::empty()},
              ql::backtrace_id_t::empty());
        };
        const ql::datumspec_t everything(ql::datum_range_t::universe());
        const std::vector<std::pair<const char *, std::function<void()>>> operations = {
            {"insert", [&] { replace(&table, bob.get(), {parse_json(R"js({"id": 1})js")}); }},
            {"replace by keys",
             [&] {
               table.write_batched_replace(bob.get(), {parse_json("1")}, counted_t<const ql::func_t>(),
                                           return_changes_t::NO, durability_choice_t::DEFAULT);
             }},
            {"point read", [&] { table.read_point(bob.get(), parse_json("1"), read_mode_t::SINGLE); }},
            {"range read",
             [&] {
               table.read_by_index(bob.get(), "id", ql::backtrace_id_t::empty(), "t", everything, sorting_t::UNORDERED,
                                   read_mode_t::SINGLE);
             }},
            {"changefeed of the table",
             [&] {
               feed(ql::changefeed::keyspec_t::range_t{{}, std::nullopt, sorting_t::UNORDERED, everything});
             }},
            {"changefeed of a row", [&] { feed(ql::changefeed::keyspec_t::point_t{parse_json("1")}); }},
        };
        for (const auto &[name, operation] : operations) {
          SCOPED_TRACE(name);
          test_support::expect_query_error(operation, ql::base_exc_t::PERMISSION_ERROR,
                                           "Only administrators may access system tables.");
        }
        // Nothing reached the backend.
        const auto admin = env_of("admin", &never);
        EXPECT_EQ("null", to_json(table.read_point(admin.get(), parse_json("1"), read_mode_t::SINGLE)));
      },
      1);
}

// Rows whose keys are numbers; reading the row of a negative key fails.
class failing_reads_backend_t : public in_memory_artificial_table_backend_t {
 public:
  bool read_row(ql::datum_t primary_key, const signal_t *interruptor, ql::datum_t *row_out,
                admin_err_t *error_out) override {
    if (primary_key.get_type() == ql::datum_t::R_NUM && primary_key.as_num() < 0) {
      *error_out = admin_err_t{"The row cannot be read.", query_state_t::FAILED};
      return false;
    }
    return in_memory_artificial_table_backend_t::read_row(primary_key, interruptor, row_out, error_out);
  }
};

// A row whose old value cannot be read fails alone; the other rows of the write are written.
TEST(ArtificialTableTest, AFailedReadFailsItsRowAlone) {
  run_in_thread_pool(
      [] {
        cond_t never;
        failing_reads_backend_t backend;
        artificial_table_t table(&backend, true);
        const auto admin = env_of("admin", &never);
        EXPECT_EQ(
            R"js({"errors":1,"first_error":"The row cannot be read.","inserted":2})js",
            replace(&table, admin.get(),
                    {parse_json(R"js({"id": 1})js"), parse_json(R"js({"id": -1})js"), parse_json(R"js({"id": 2})js")}));
        EXPECT_EQ(R"js({"id":2})js", to_json(table.read_point(admin.get(), parse_json("2"), read_mode_t::SINGLE)));
      },
      1);
}

TEST(ArtificialTableTest, InterruptedWritesEndTheWrite) {
  run_in_thread_pool(
      [] {
        cond_t interrupted;
        interrupted.pulse();
        in_memory_artificial_table_backend_t backend;
        artificial_table_t table(&backend, true);
        const auto admin = env_of("admin", &interrupted);
        std::vector<ql::datum_t> rows;
        for (int i = 0; i < 25; ++i) rows.push_back(parse_json("{\"id\": " + std::to_string(i) + "}"));
        EXPECT_THROW(replace(&table, admin.get(), std::move(rows)), interrupted_exc_t);
      },
      1);
}

}  // namespace artificial_table_test
}  // namespace
