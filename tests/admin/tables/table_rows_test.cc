// The per-table rows of the table system tables, read through a table metadata client whose servers answer as the
// test says: formatted rows, error rows of unreachable tables, vanished tables left out, the database column by
// name, by id and for databases that are gone or unknown, and the lookup of one row by key.

#include "admin/tables/table_rows.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "admin/datum_adapter/datum_adapter.hpp"
#include "admin/tables/tables_test_support.hpp"
#include "contract/contract_test_values.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "datum/datum_builder.hpp"
#include "query/datum_test_util.hpp"
#include "runtime/thread_pool.hpp"
#include "table_manager/meta_client_cluster.hpp"

namespace {
namespace table_rows_test {

using meta_client_test::entry_t;
using tables_test::stamp;
using test_support::to_json;

const uuid_u live_db = parse_uuid("11111111-1111-4111-8111-111111111111");
// Has an entry in the metadata, but a deleted one, whereas unknown_db has no entry at all. Rows
// show the same placeholder for both.
const uuid_u gone_db = parse_uuid("22222222-2222-4222-8222-222222222222");
const uuid_u unknown_db = parse_uuid("33333333-3333-4333-8333-333333333333");
// Tables whose names tell the formatter what to do.
const uuid_u plain = parse_uuid("a1000000-0000-4000-8000-000000000000");
// orphan belongs to the deleted database and stray to the one without an entry. Both are otherwise
// ordinary tables and must still be listed.
const uuid_u orphan = parse_uuid("a2000000-0000-4000-8000-000000000000");
const uuid_u stray = parse_uuid("a3000000-0000-4000-8000-000000000000");
// Its server answers with a configuration, and the failure comes later, from the formatter. silent
// reaches the same error row by another way: no server answers for it at all.
const uuid_u unreachable = parse_uuid("a4000000-0000-4000-8000-000000000000");
const uuid_u vanishing = parse_uuid("a5000000-0000-4000-8000-000000000000");
const uuid_u silent = parse_uuid("a6000000-0000-4000-8000-000000000000");

// Sets up six tables that cover the outcomes of a row: formatted, replaced by an error row, or
// left out. Metadata and cluster are filled in the constructor, and source() then hands them to
// the code under test.
class world_t {
 public:
  world_t() : cluster(2) {
    database_semilattice_metadata_t db;
    db.name = versioned_t<name_string_t>(name_string_t::guarantee_valid("dbname"));
    metadata.databases.databases[live_db] = deletable_t<database_semilattice_metadata_t>(db);
    metadata.databases.databases[gone_db] = deletable_t<database_semilattice_metadata_t>();
    answered(plain, "plain", live_db);
    answered(orphan, "orphan", gone_db);
    answered(stray, "stray", unknown_db);
    answered(unreachable, "unreachable", live_db);
    answered(vanishing, "vanishing", live_db);
    // Known, hosted by nobody.
    cluster.configs.set_key(silent, entry_t(basic("silent", live_db), stamp()));
    // The client works on a copy that is updated with a delay. silent is added last, so its
    // arrival is taken as the sign that the others are there too; a listing made earlier could
    // miss tables.
    tables_test::wait_until([&] { return cluster.client->exists(silent); }, "the tables reached this thread's copy");
  }
  static table_basic_config_t basic(const char *name, const uuid_u &db) {
    table_basic_config_t b;
    b.name = name_string_t::guarantee_valid(name);
    b.database = db;
    return b;
  }
  // Makes a table known, hosted by server 1 and answered for with a configuration. The basic part
  // goes into both the known entry and the answer, so name and database agree whichever is read.
  // silent gets the entry alone, which is enough for its error row.
  void answered(const uuid_u &id, const char *name, const uuid_u &db) {
    cluster.configs.set_key(id, entry_t(basic(name, db), stamp()));
    cluster.host(1, id, stamp());
    // The configuration in the response is optional, so it must be created before the next line
    // writes through it.
    cluster[1].responses[id].config.emplace();
    cluster[1].responses[id].config->config.basic = basic(name, db);
  }

  // The source holds a plain pointer to the client, so the world has to outlive it.
  table_rows_source_t source(admin_identifier_format_t format) {
    return table_rows_source_t{metadata, cluster.client.get(), format, format_row, format_error_row};
  }

  // {"db", "id", "name"}; "unreachable" fails as unreachable, "vanishing" as gone.
  const table_row_formatter_t format_row = [](const uuid_u &id, const table_config_and_shards_t &config,
                                              const ql::datum_t &db, const signal_t *, ql::datum_t *row_out) {
    // Thrown although the configuration was read; the listing must turn this into an error row and
    // carry on with the other tables.
    if (config.config.basic.name.str() == "unreachable")
      throw failed_table_op_exc_t();
    // The table counts as dropped in between, so its row is left out without an error.
    if (config.config.basic.name.str() == "vanishing")
      throw no_such_table_exc_t();
    ql::object_builder_t row;
    // The order of these calls doesn't matter, since the JSON shows the keys sorted: "db", "id",
    // "name".
    row.overwrite("id", uuid_to_datum(id));
    row.overwrite("db", db);
    row.overwrite("name", name_to_datum(config.config.basic.name));
    *row_out = std::move(row).to_datum();
  };
  const table_error_row_formatter_t format_error_row = default_table_error_row;

  meta_client_test::cluster_t cluster;
  cluster_semilattice_metadata_t metadata;
};

void run(const std::function<void()> &body) { run_in_thread_pool(body, 1); }

// Sorting makes the comparison independent of the order in which rows are produced. The order is
// by text, not by id: "__deleted_database__" sorts before "dbname", and among the "dbname" rows
// "error" sorts before "id", which puts plain last.
std::vector<std::string> sorted_json(const std::vector<ql::datum_t> &rows) {
  std::vector<std::string> out;
  for (const ql::datum_t &row : rows) out.push_back(to_json(row));
  std::sort(out.begin(), out.end());
  return out;
}

TEST(TableRowsTest, EveryTableListedOnceOrLeftOutWhenGone) {
  run([] {
    world_t w;
    cond_t never;
    // The leftover element must disappear: the listing replaces the vector's contents and doesn't
    // append. The second listing below reuses the vector for the same reason.
    std::vector<ql::datum_t> rows = {ql::datum_t("stale")};
    list_table_rows(w.source(admin_identifier_format_t::NAME), &never, &rows);
    // Five rows for six tables, as vanishing is missing.
    EXPECT_EQ((std::vector<std::string>{
                  R"({"db":"__deleted_database__","id":"a2000000-0000-4000-8000-000000000000","name":"orphan"})",
                  R"({"db":"__deleted_database__","id":"a3000000-0000-4000-8000-000000000000","name":"stray"})",
                  R"({"db":"dbname","error":"None of the replicas for this table are accessible.",)"
                  R"("id":"a4000000-0000-4000-8000-000000000000","name":"unreachable"})",
                  R"({"db":"dbname","error":"None of the replicas for this table are accessible.",)"
                  R"("id":"a6000000-0000-4000-8000-000000000000","name":"silent"})",
                  R"({"db":"dbname","id":"a1000000-0000-4000-8000-000000000000","name":"plain"})",
              }),
              sorted_json(rows));
    // The tables nobody answered for come last.
    EXPECT_EQ(R"({"db":"dbname","error":"None of the replicas for this table are accessible.",)"
              R"("id":"a6000000-0000-4000-8000-000000000000","name":"silent"})",
              to_json(rows.back()));

    // By id: the database's UUID, the placeholder for a database that is gone.
    list_table_rows(w.source(admin_identifier_format_t::UUID), &never, &rows);
    const std::vector<std::string> by_id = sorted_json(rows);
    EXPECT_NE(by_id.end(),
              std::find(by_id.begin(), by_id.end(),
                        R"({"db":"11111111-1111-4111-8111-111111111111","id":"a1000000-0000-4000-8000-000000000000",)"
                        R"("name":"plain"})"));
    // Even in the id format a deleted database shows the placeholder and not its UUID.
    EXPECT_NE(by_id.end(), std::find(by_id.begin(), by_id.end(),
                                     R"({"db":"__deleted_database__","id":"a2000000-0000-4000-8000-000000000000",)"
                                     R"("name":"orphan"})"));
  });
}

TEST(TableRowsTest, InterruptedListingThrows) {
  run([] {
    world_t w;
    // Pulsed while the rows are formatted: every formatting ends, then the listing throws.
    cond_t interruptor;
    size_t formatted = 0;
    // Ignores the table names, so unreachable and vanishing format normally here and count as
    // well.
    const table_row_formatter_t pulsing = [&](const uuid_u &, const table_config_and_shards_t &, const ql::datum_t &,
                                              const signal_t *, ql::datum_t *row_out) {
      ++formatted;
      // The formatter runs once for each of several tables on the same cond_t, so calls after the
      // first must tolerate that it is already pulsed.
      interruptor.pulse_if_not_already_pulsed();
      *row_out = ql::datum_t("row");
    };
    std::vector<ql::datum_t> rows;
    // Built by hand because source() would put in format_row. The error formatter stays the usual
    // one.
    EXPECT_THROW(list_table_rows(table_rows_source_t{w.metadata, w.cluster.client.get(),
                                                     admin_identifier_format_t::NAME, pulsing, w.format_error_row},
                                 &interruptor, &rows),
                 interrupted_exc_t);
    // plain, orphan, stray, unreachable and vanishing have a configuration to format. silent has
    // none and never reaches the formatter.
    EXPECT_EQ(5u, formatted);
  });
}

TEST(TableRowsTest, OneRowByKey) {
  run([] {
    world_t w;
    cond_t never;
    struct case_t {
      ql::datum_t key;
      std::string row;  // "" for none
    };
    // A missing row is not an error: a dropped table, an unknown id, a string that is no UUID and
    // a number all give no row. Tables that can't be reached do give one, with the same error text
    // as in the listing.
    const std::vector<case_t> cases = {
        {uuid_to_datum(plain), R"({"db":"dbname","id":"a1000000-0000-4000-8000-000000000000","name":"plain"})"},
        {uuid_to_datum(silent), R"({"db":"dbname","error":"None of the replicas for this table are accessible.",)"
                                R"("id":"a6000000-0000-4000-8000-000000000000","name":"silent"})"},
        {uuid_to_datum(unreachable),
         R"({"db":"dbname","error":"None of the replicas for this table are )"
         R"(accessible.","id":"a4000000-0000-4000-8000-000000000000","name":"unreachable"})"},
        {uuid_to_datum(vanishing), ""},
        {uuid_to_datum(contract_test::id(0x99)), ""},
        {ql::datum_t("not a uuid"), ""},
        {ql::datum_t(3.0), ""},
    };
    for (const case_t &k : cases) {
      // Starts with a value so that a lookup that finds nothing must clear it; leaving it
      // untouched would fail the cases that expect "".
      ql::datum_t row = ql::datum_t("stale");
      read_table_row(w.source(admin_identifier_format_t::NAME), k.key, &never, &row);
      EXPECT_EQ(k.row, row.has() ? to_json(row) : "") << to_json(k.key);
    }
  });
}

}  // namespace table_rows_test
}  // namespace
