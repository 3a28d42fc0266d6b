/*
 * Answers the calls that database, table and index terms make on a cluster out of plain maps,
 * which a test fills beforehand and reads back afterwards. Every override first hands a text of
 * its call to `enter`, which records it and decides whether a listed error or a permission error
 * ends it there; past that point the override checks and changes the maps. An ordinary failure is
 * a false return with the error filled in, while a refused operation leaves by exception. The user
 * context is ignored throughout, so permissions play a part only through `refused`. Results are
 * fixed or counted from the maps, and the maps carry no lock. `eval_root` serves tests that want
 * the value of a term rather than the answer to a query.
 */
#pragma once
// The fixture of the tests of the database, table and index terms: a cluster interface held in memory over memory
// tables, a connection of a server whose context has it, and queries in the driver's wire form answered as the
// query server answers them, checked against a table of expected answers.

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "runtime/thread_pool.hpp"
#include "auth/permission_error.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "perfmon/core.hpp"
#include "query/auth_view_test_util.hpp"
#include "query/cluster_interface.hpp"
#include "query/context.hpp"
#include "query/datum_test_util.hpp"
#include "query/env.hpp"
#include "query/eval_scope.hpp"
#include "query/eval_test_util.hpp"
#include "query/func_term.hpp"
#include "query/memory_table.hpp"
#include "query/minidriver.hpp"
#include "query/query_answer_test_util.hpp"
#include "query/query_cache.hpp"
#include "query/query_params.hpp"
#include "query/sindex_definition.hpp"
#include "query/single_selection.hpp"
#include "query/table.hpp"
#include "query/response.hpp"
#include "query/term_test_util.hpp"
#include "query/val.hpp"

namespace test_support {

// A cluster held in memory: databases by name, tables by database and name ("db.table") with their secondary
// indexes (a definition and a status each). A name listed in `errors` (a database's, "db.table", or
// "db.table.index") fails every call on it with that error, a call listed there (as `calls` records it) fails
// alone; an operation named in `refused` throws a permission error. Every call is recorded in `calls`. An index
// listed in `polls_until_ready` ("db.table.index") becomes ready when the table has been listed that many times.
class fake_cluster_t : public quql_cluster_interface_t {
 public:
  bool db_create(const auth::user_context_t &, const name_string_t &name, const signal_t *, ql::datum_t *result_out,
                 admin_err_t *error_out) override {
    if (!enter("db_create " + name.str(), name.str(), error_out)) return false;
    // Checked after `enter`, so an attempt to create a duplicate still shows up in `calls`.
    if (dbs.count(name.str()) != 0) {
      return fail("Database `" + name.str() + "` already exists.", error_out);
    }
    // A new id each time: a database dropped and created again under its old name is another
    // database, which `table_find` tells apart by this id.
    dbs[name.str()] = generate_uuid();
    *result_out = parse_json(R"js({"dbs_created": 1})js");
    return true;
  }
  bool db_drop(const auth::user_context_t &, const name_string_t &name, const signal_t *, ql::datum_t *result_out,
               admin_err_t *error_out) override {
    if (!enter("db_drop " + name.str(), name.str(), error_out)) return false;
    if (dbs.erase(name.str()) == 0) {
      return fail("Database `" + name.str() + "` does not exist.", error_out);
    }
    // The tables go with their database, and their number is part of the answer.
    size_t dropped = 0;
    for (auto it = tables.begin(); it != tables.end();) {
      // The dot belongs to the prefix: dropping "test" takes "test.rows" but leaves "test2.rows"
      // alone.
      if (it->first.rfind(name.str() + ".", 0) == 0) {
        // `erase` gives the iterator after the erased entry, so only the other branch steps
        // forward; stepping on the erased iterator would be undefined behaviour.
        it = tables.erase(it);
        ++dropped;
      } else {
        ++it;
      }
    }
    *result_out = parse_json(strprintf(R"js({"dbs_dropped": 1, "tables_dropped": %zu})js", dropped));
    return true;
  }
  bool db_list(const signal_t *, std::set<name_string_t> *names_out, admin_err_t *error_out) override {
    // No single name belongs to this call, so an error meant for it is listed under the call's
    // text, "db_list".
    if (!enter("db_list", "", error_out)) return false;
    for (const auto &db : dbs) names_out->insert(name_of(db.first));
    return true;
  }
  bool db_find(const name_string_t &name, const signal_t *, counted_t<const ql::db_t> *db_out,
               admin_err_t *error_out) override {
    // Noted before `enter` can fail or throw, so `looked_up` also holds the lookups that did not
    // succeed.
    looked_up.push_back(name.str());
    if (!enter("db_find " + name.str(), name.str(), error_out)) return false;
    const auto db = dbs.find(name.str());
    if (db == dbs.end()) {
      return fail("Database `" + name.str() + "` does not exist.", error_out);
    }
    *db_out = make_counted<const ql::db_t>(db->second, name);
    return true;
  }
  bool table_find(const name_string_t &name, counted_t<const ql::db_t> db,
                  std::optional<admin_identifier_format_t> identifier_format, const signal_t *,
                  counted_t<base_table_t> *table_out, admin_err_t *error_out) override {
    const std::string full = db->name.str() + "." + name.str();
    // The identifier format the term asked for is kept as a suffix: "test.rows" when none was
    // given, "test.rows uuid" or "test.rows name" otherwise.
    looked_up.push_back(full + (!identifier_format.has_value()                          ? ""
                                : *identifier_format == admin_identifier_format_t::UUID ? " uuid"
                                                                                        : " name"));
    if (!enter("table_find " + full, full, error_out)) return false;
    const auto table = tables.find(full);
    // The ids differ when the handle comes from a database that has since been dropped and created
    // again under the same name; its tables must not be found through the old handle. `dbs.at`
    // throws for an absent name and is reached only once the table is found, so a table put
    // directly into `tables` needs its database in `dbs`.
    if (table == tables.end() || dbs.at(db->name.str()) != db->id) {
      return fail("Table `" + full + "` does not exist.", error_out);
    }
    *table_out = table->second;
    return true;
  }
  bool table_create(const auth::user_context_t &, const name_string_t &name, counted_t<const ql::db_t> db,
                    const table_generate_config_params_t &params, const std::string &primary_key,
                    write_durability_t durability, const signal_t *, ql::datum_t *result_out,
                    admin_err_t *error_out) override {
    const std::string full = db->name.str() + "." + name.str();
    // The parameters, the key and the durability are seen only in the recorded text, for example
    // "table_create test.t shards=1 replicas=default:1, nonvoting= primary=default key=id hard".
    // An error for the call can be listed under "test.t" or under that whole text.
    if (!enter("table_create " + full + " " + print_params(params) + " key=" + primary_key +
                   (durability == write_durability_t::soft ? " soft" : " hard"),
               full, error_out)) {
      return false;
    }
    if (tables.count(full) != 0) {
      return fail("Table `" + full + "` already exists.", error_out);
    }
    // The new table is empty and built the same way whatever the parameters and the primary key
    // were.
    tables[full] = make_counted<memory_table_t>();
    *result_out = parse_json(R"js({"tables_created": 1})js");
    return true;
  }
  bool table_drop(const auth::user_context_t &, const name_string_t &name, counted_t<const ql::db_t> db,
                  const signal_t *, ql::datum_t *result_out, admin_err_t *error_out) override {
    const std::string full = db->name.str() + "." + name.str();
    if (!enter("table_drop " + full, full, error_out)) return false;
    if (tables.erase(full) == 0) {
      return fail("Table `" + full + "` does not exist.", error_out);
    }
    *result_out = parse_json(R"js({"tables_dropped": 1})js");
    return true;
  }
  bool table_list(counted_t<const ql::db_t> db, const signal_t *, std::set<name_string_t> *names_out,
                  admin_err_t *error_out) override {
    if (!enter("table_list " + db->name.str(), db->name.str(), error_out)) return false;
    for (const auto &table : tables) {
      // The first dot splits the key: "test.rows" gives the database "test" and the table "rows".
      // The whole database part is compared, so a name that merely starts alike does not match.
      const size_t dot = table.first.find('.');
      if (table.first.substr(0, dot) == db->name.str()) names_out->insert(name_of(table.first.substr(dot + 1)));
    }
    return true;
  }
  // The rows of the system tables are {"id": the database's or "db.table", "name" or "table": its name} in memory
  // tables of their own.
  bool db_config(const auth::user_context_t &, const counted_t<const ql::db_t> &db, ql::backtrace_id_t bt,
                 ql::env_t *env, counted_t<ql::single_selection_t> *selection_out, admin_err_t *error_out) override {
    // The database is not looked up in `dbs`; the row is built from the name and id in the handle.
    if (!enter("db_config " + db->name.str(), db->name.str(), error_out)) return false;
    *selection_out = system_row(env, bt, db, "db_config",
                                strprintf(R"js({"id": "%s", "name": "%s"})js", uuid_to_str(db->id).c_str(),
                                          db->name.str().c_str()));
    return true;
  }
  bool table_config(const auth::user_context_t &, counted_t<const ql::db_t> db, const name_string_t &name,
                    ql::backtrace_id_t bt, ql::env_t *env, counted_t<ql::single_selection_t> *selection_out,
                    admin_err_t *error_out) override {
    return table_row("table_config", db, name, bt, env, selection_out, error_out);
  }
  // One estimate: the number of rows the memory table holds.
  bool table_estimate_doc_counts(const auth::user_context_t &, counted_t<const ql::db_t> db,
                                 const name_string_t &name, ql::env_t *, std::vector<int64_t> *doc_counts_out,
                                 admin_err_t *error_out) override {
    const std::string full = db->name.str() + "." + name.str();
    if (!enter("table_estimate_doc_counts " + full, full, error_out)) return false;
    const auto table = tables.find(full);
    if (table == tables.end()) {
      return fail("Table `" + full + "` does not exist.", error_out);
    }
    *doc_counts_out = {static_cast<int64_t>(table->second->rows.size())};
    return true;
  }
  bool table_status(const auth::user_context_t &, counted_t<const ql::db_t> db, const name_string_t &name,
                    ql::backtrace_id_t bt, ql::env_t *env, counted_t<ql::single_selection_t> *selection_out,
                    admin_err_t *error_out) override {
    return table_row("table_status", db, name, bt, env, selection_out, error_out);
  }
  bool grant_global(const auth::user_context_t &, const auth::username_t &username, const ql::datum_t &permissions,
                    const signal_t *, ql::datum_t *result_out, admin_err_t *error_out) override {
    // `grant` appends the permissions to this text, and an error is looked up under the user's
    // name rather than under a database or table.
    return grant("grant_global " + username.to_string(), username, permissions, result_out, error_out);
  }
  bool grant_database(const auth::user_context_t &, const uuid_u &db_id, const auth::username_t &username,
                      const ql::datum_t &permissions, const signal_t *, ql::datum_t *result_out,
                      admin_err_t *error_out) override {
    return grant("grant_database " + db_name_of(db_id) + " " + username.to_string(), username, permissions,
                 result_out, error_out);
  }
  bool grant_table(const auth::user_context_t &, const uuid_u &db_id, const uuid_u &table_id,
                   const auth::username_t &username, const ql::datum_t &permissions, const signal_t *,
                   ql::datum_t *result_out, admin_err_t *error_out) override {
    // The grant names its table by id only, so the name is found by going through the tables. "?"
    // stays in the recorded call when no table has the id, and the grant itself still goes on.
    std::string table = "?";
    for (const auto &[full, t] : tables) {
      if (t->get_table_id() == table_id) table = full;
    }
    return grant("grant_table " + db_name_of(db_id) + " " + table + " " + username.to_string(), username, permissions,
                 result_out, error_out);
  }
  // A table not listed in `unready` is ready at once; one listed there is waited on until the interruptor fires.
  bool table_wait(const auth::user_context_t &, counted_t<const ql::db_t> db, const name_string_t &name,
                  table_readiness_t readiness, const signal_t *interruptor, ql::datum_t *result_out,
                  admin_err_t *error_out) override {
    const std::string full = db->name.str() + "." + name.str();
    // The readiness is recorded as the number of its enumerator, so reordering the enumeration
    // changes the texts that tests expect. Whether the table exists is not checked here.
    if (!enter(strprintf("table_wait %s %d", full.c_str(), static_cast<int>(readiness)), full, error_out)) {
      return false;
    }
    // `never_ready_` is not pulsed anywhere, so this wait can end only through the interruptor. A
    // query that lists a table in `unready` without a way to be interrupted would hang.
    if (unready.count(full) != 0) {
      wait_interruptible(&never_ready_, interruptor);
    }
    *result_out = parse_json(R"js({"ready": 1})js");
    return true;
  }
  bool db_wait(const auth::user_context_t &, counted_t<const ql::db_t> db, table_readiness_t readiness,
               const signal_t *interruptor, ql::datum_t *result_out, admin_err_t *error_out) override {
    if (!enter(strprintf("db_wait %s %d", db->name.str().c_str(), static_cast<int>(readiness)), db->name.str(),
               error_out)) {
      return false;
    }
    // Counts the tables of this database only: with "test.rows" and "other.rows", waiting on
    // "test" answers 1. The wait on an unready table comes before it is counted, so an interrupted
    // call gives no partial count.
    size_t count = 0;
    for (const auto &table : tables) {
      if (table.first.rfind(db->name.str() + ".", 0) != 0) continue;
      if (unready.count(table.first) != 0) wait_interruptible(&never_ready_, interruptor);
      ++count;
    }
    *result_out = parse_json(strprintf(R"js({"ready": %zu})js", count));
    return true;
  }
  // The parameters are recorded as "shards=N replicas=tag:n,... nonvoting=tag,... primary=tag".
  bool table_reconfigure(const auth::user_context_t &, counted_t<const ql::db_t> db, const name_string_t &name,
                         const table_generate_config_params_t &params, bool dry_run, const signal_t *,
                         ql::datum_t *result_out, admin_err_t *error_out) override {
    const std::string full = db->name.str() + "." + name.str();
    // A dry run differs in two places, the " dry" at the end of the recorded call and a count of 0
    // in the answer. No configuration is stored either way.
    if (!enter("table_reconfigure " + full + " " + print_params(params) + (dry_run ? " dry" : ""), full, error_out)) {
      return false;
    }
    *result_out = parse_json(strprintf(R"js({"reconfigured": %d})js", dry_run ? 0 : 1));
    return true;
  }
  bool db_reconfigure(const auth::user_context_t &, counted_t<const ql::db_t> db,
                      const table_generate_config_params_t &params, bool dry_run, const signal_t *,
                      ql::datum_t *result_out, admin_err_t *error_out) override {
    // The answer is a fixed 2 for a real run, whatever number of tables the database holds, which
    // lets a test tell it from the 1 of a single table.
    if (!enter("db_reconfigure " + db->name.str() + " " + print_params(params) + (dry_run ? " dry" : ""),
               db->name.str(), error_out)) {
      return false;
    }
    *result_out = parse_json(strprintf(R"js({"reconfigured": %d})js", dry_run ? 0 : 2));
    return true;
  }
  bool table_emergency_repair(const auth::user_context_t &, counted_t<const ql::db_t> db, const name_string_t &name,
                              emergency_repair_mode_t mode, bool dry_run, const signal_t *, ql::datum_t *result_out,
                              admin_err_t *error_out) override {
    const std::string full = db->name.str() + "." + name.str();
    // The repair mode is recorded as its enumerator's number, directly after the table's name and
    // before any " dry".
    if (!enter(strprintf("table_emergency_repair %s %d%s", full.c_str(), static_cast<int>(mode), dry_run ? " dry" : ""),
               full, error_out)) {
      return false;
    }
    *result_out = parse_json(strprintf(R"js({"repaired": %d})js", dry_run ? 0 : 1));
    return true;
  }
  bool table_rebalance(const auth::user_context_t &, counted_t<const ql::db_t> db, const name_string_t &name,
                       const signal_t *, ql::datum_t *result_out, admin_err_t *error_out) override {
    const std::string full = db->name.str() + "." + name.str();
    if (!enter("table_rebalance " + full, full, error_out)) return false;
    *result_out = parse_json(R"js({"rebalanced": 1})js");
    return true;
  }
  bool db_rebalance(const auth::user_context_t &, counted_t<const ql::db_t> db, const signal_t *,
                    ql::datum_t *result_out, admin_err_t *error_out) override {
    // As with `db_reconfigure`, the 2 is fixed and is not a count of the tables.
    if (!enter("db_rebalance " + db->name.str(), db->name.str(), error_out)) return false;
    *result_out = parse_json(R"js({"rebalanced": 2})js");
    return true;
  }
  // The call is recorded as "sindex_create db.table name" with the definition as index_definition_text gives it.
  bool sindex_create(const auth::user_context_t &, counted_t<const ql::db_t> db, const name_string_t &table,
                     const std::string &name, const sindex_definition_t &definition, const signal_t *,
                     admin_err_t *error_out) override {
    const std::string full = db->name.str() + "." + table.str();
    // The error key is the full index name, "db.table.index", so a test can make one index fail
    // while others on the same table are created.
    if (!enter("sindex_create " + full + " " + name + " " + index_definition_text(definition), full + "." + name,
               error_out)) {
      return false;
    }
    // `indexes[full]` makes an empty entry for a table not seen before; the table itself is not
    // looked up in `tables`.
    if (indexes[full].count(name) != 0) {
      return fail("Index `" + name + "` already exists on table `" + full + "`.", error_out);
    }
    // An index made by a query is ready at once. A test that needs one still being built has to
    // change the status in `indexes` itself.
    sindex_status_t status;
    status.ready = true;
    indexes[full][name] = {definition, status};
    return true;
  }
  bool sindex_list(const auth::user_context_t &, counted_t<const ql::db_t> db, const name_string_t &table,
                   const signal_t *, admin_err_t *error_out,
                   std::map<std::string, std::pair<sindex_definition_t, sindex_status_t>> *indexes_out) override {
    const std::string full = db->name.str() + "." + table.str();
    if (!enter("sindex_list " + full, full, error_out)) return false;
    if (tables.count(full) == 0) {
      return fail("Table `" + full + "` does not exist.", error_out);
    }
    // Counts down the listings that a building index still has to wait for, before the copy is
    // made, so the listing that reaches zero already reports the index as ready. With 2, the first
    // listing leaves 1 and the index unchanged, and the second leaves 0 and sets it ready. A
    // starting value of 0 goes to -1 and does not set it.
    for (auto &[name, index] : indexes[full]) {
      const auto polls = polls_until_ready.find(full + "." + name);
      if (polls != polls_until_ready.end() && --polls->second == 0) index.second.ready = true;
    }
    *indexes_out = indexes[full];
    // Comes after the result is filled in, so whoever waits on the condition knows a listing has
    // been made. Later listings find it already pulsed and leave it alone.
    if (pulsed_by_listing != nullptr && !pulsed_by_listing->is_pulsed()) pulsed_by_listing->pulse();
    return true;
  }
  bool sindex_drop(const auth::user_context_t &, counted_t<const ql::db_t> db, const name_string_t &table,
                   const std::string &name, const signal_t *, admin_err_t *error_out) override {
    const std::string full = db->name.str() + "." + table.str();
    if (!enter("sindex_drop " + full + " " + name, full + "." + name, error_out)) return false;
    // `erase` returns the number of entries removed, so one step both drops the index and tells
    // whether it was there.
    if (indexes[full].erase(name) == 0) {
      return fail("Index `" + name + "` does not exist on table `" + full + "`.", error_out);
    }
    return true;
  }
  bool sindex_rename(const auth::user_context_t &, counted_t<const ql::db_t> db, const name_string_t &table,
                     const std::string &name, const std::string &new_name, bool overwrite, const signal_t *,
                     admin_err_t *error_out) override {
    const std::string full = db->name.str() + "." + table.str();
    // Errors are looked up under the old name of the index; one listed for the new name has no
    // effect on the rename.
    if (!enter("sindex_rename " + full + " " + name + " " + new_name + (overwrite ? " overwrite" : ""),
               full + "." + name, error_out)) {
      return false;
    }
    index_map_t &table_indexes = indexes[full];
    if (table_indexes.count(name) == 0) {
      return fail("Index `" + name + "` does not exist on table `" + full + "`.", error_out);
    }
    // Renaming an index to its own name is accepted even without `overwrite`, since the name it
    // collides with is its own.
    if (name != new_name && table_indexes.count(new_name) != 0 && !overwrite) {
      return fail("Index `" + name + "` does not exist or index `" + new_name + "` already exists on table `" + full +
                      "`.",
                  error_out);
    }
    // The entry is moved out and erased before it is stored under the new name. In the other
    // order, renaming an index to itself would erase what had just been stored. With `overwrite`,
    // the assignment replaces the index that held the new name.
    auto index = std::move(table_indexes.at(name));
    table_indexes.erase(name);
    table_indexes[new_name] = std::move(index);
    return true;
  }

  // Ready indexes of the table, each of the function of one parameter that returns the parameter.
  void add_indexes(const std::string &table, std::initializer_list<const char *> names) {
    // An index already present under one of the names is replaced. Nothing is added to `calls`, as
    // this is set-up and not a call made by a query.
    for (const char *name : names) {
      sindex_status_t status;
      status.ready = true;
      indexes[table][name] = {identity_index(), status};
    }
  }
  // Cannot be const: `indexes[table]` adds an empty entry when the table has none, and the result
  // is then an empty set.
  std::set<std::string> index_names(const std::string &table) {
    std::set<std::string> names;
    for (const auto &index : indexes[table]) names.insert(index.first);
    return names;
  }
  static sindex_definition_t identity_index() {
    // The function is built in code and belongs to no query, hence the empty back-trace. Only
    // `func` is set; the other fields keep the values a new definition has.
    ql::term_builder_t r(ql::backtrace_id_t::empty());
    sindex_definition_t definition;
    definition.func = ql::wire_func_t(ql::compile_builtin_func(r.fun(1, r.var(1)).root_term()));
    return definition;
  }
  // "v<version> single|multi regular|geo <the function as JavaScript>".
  static std::string index_definition_text(const sindex_definition_t &definition) {
    // The version is printed as its enumerator's number. `sindex_create` puts this text last in
    // its recorded call, so a test can compare a whole definition as one string.
    return strprintf("v%d %s %s ", static_cast<int>(definition.func_version),
                     definition.multi == sindex_multi_bool_t::MULTI ? "multi" : "single",
                     definition.geo == sindex_geo_bool_t::GEO ? "geo" : "regular") +
           definition.func.get_func()->print_as_js();
  }

  // The recorded calls that hold any of the texts, in order.
  std::vector<std::string> calls_holding(std::initializer_list<const char *> texts) const {
    // A text matches anywhere in a call, so "list" finds both "db_list" and "sindex_list test.t".
    // The `break` keeps a call that holds several of the texts from being returned more than once.
    std::vector<std::string> out;
    for (const std::string &call : calls) {
      for (const char *text : texts) {
        if (call.find(text) != std::string::npos) {
          out.push_back(call);
          break;
        }
      }
    }
    return out;
  }

  // Name to id. The id, not the name alone, decides whether a handle is still good for finding
  // tables.
  std::map<std::string, uuid_u> dbs;
  // Keyed by "db.table"; the prefix tests in `db_drop` and `db_wait` and the split in `table_list`
  // rely on that form.
  std::map<std::string, counted_t<memory_table_t>> tables;
  typedef std::map<std::string, std::pair<sindex_definition_t, sindex_status_t>> index_map_t;
  // Table ("db.table") to index name to definition and status. Kept apart from `tables`, so a test
  // can give indexes to a table by name alone.
  std::map<std::string, index_map_t> indexes;
  std::map<std::string, int> polls_until_ready;
  // Pulsed by the first listing of indexes, when set.
  cond_t *pulsed_by_listing = nullptr;
  std::map<std::string, admin_err_t> errors;
  // Names of operations as they begin a recorded call, such as "table_drop"; an entry applies to
  // that operation on every target.
  std::set<std::string> refused;
  // Tables as "db.table" whose readiness does not come; `table_wait` and `db_wait` block on them.
  std::set<std::string> unready;
  // The names that `db_find` and `table_find` were asked for, in order, with the identifier format
  // where a table lookup gave one.
  std::vector<std::string> looked_up;
  std::vector<std::string> calls;

 private:
  // Left unpulsed for the whole life of the object, so that a wait on it depends on the
  // interruptor alone.
  cond_t never_ready_;

  // Records the call; false with the error listed for the name, or a permission error for a refused operation.
  bool enter(const std::string &call, const std::string &name, admin_err_t *error_out) {
    // Recorded first, so calls that are refused or fail are in `calls` too.
    calls.push_back(call);
    // The operation is the text up to the first space: "db_drop test" gives "db_drop". "db_list"
    // has no space, and `substr` then takes all of it. A refusal comes before any listed error and
    // leaves `error_out` untouched.
    if (refused.count(call.substr(0, call.find(' '))) != 0) {
      throw auth::permission_error_t(auth::username_t("bob"), "config");
    }
    // An error listed for the name wins over one listed for the exact call text. The second lookup
    // lets a test fail one operation on a table while the others still work.
    auto error = errors.find(name);
    if (error == errors.end()) error = errors.find(call);
    if (error != errors.end()) {
      *error_out = error->second;
      return false;
    }
    return true;
  }
  // Makes a one-row table for each call and selects its row, so a write through the selection does
  // not reach the maps of this cluster.
  counted_t<ql::single_selection_t> system_row(ql::env_t *env, ql::backtrace_id_t bt, counted_t<const ql::db_t> db,
                                              const std::string &table_name, const std::string &row) {
    auto table = make_counted<memory_table_t>();
    table->put(parse_json(row));
    // The new table is handed over here; the selection built from it is what carries it on after
    // the call returns.
    auto value = make_counted<ql::table_t>(std::move(table), db, table_name, read_mode_t::SINGLE, bt);
    return ql::single_selection_t::from_row(env, bt, std::move(value), parse_json(row));
  }
  // Shared by `table_config` and `table_status`: `system_table` serves both as the first word of
  // the recorded call and as the name of the table the row is said to come from.
  bool table_row(const std::string &system_table, counted_t<const ql::db_t> db, const name_string_t &name,
                 ql::backtrace_id_t bt, ql::env_t *env, counted_t<ql::single_selection_t> *selection_out,
                 admin_err_t *error_out) {
    const std::string full = db->name.str() + "." + name.str();
    if (!enter(system_table + " " + full, full, error_out)) return false;
    if (tables.count(full) == 0) {
      return fail("Table `" + full + "` does not exist.", error_out);
    }
    *selection_out = system_row(env, bt, db, system_table,
                                strprintf(R"js({"id": "%s", "table": "%s"})js", full.c_str(), name.str().c_str()));
    return true;
  }
  // The permissions, as JSON, end the recorded call. The refusal to change the admin user comes
  // after `enter`, so the attempt is recorded, and an error listed for that user is reported
  // instead of this one.
  bool grant(const std::string &call, const auth::username_t &username, const ql::datum_t &permissions,
             ql::datum_t *result_out, admin_err_t *error_out) {
    if (!enter(call + " " + to_json(permissions), username.to_string(), error_out)) return false;
    if (username.is_admin()) {
      return fail("The permissions of the user `admin` can't be modified.", error_out);
    }
    *result_out = parse_json(R"js({"granted": 1})js");
    return true;
  }
  // Each list entry ends in a comma, the last one included, and an empty list leaves nothing after
  // its "=". One shard with one replica on "default" gives "shards=1 replicas=default:1,
  // nonvoting= primary=default".
  static std::string print_params(const table_generate_config_params_t &params) {
    std::string out = strprintf("shards=%zu replicas=", params.num_shards);
    for (const auto &[tag, count] : params.num_replicas) out += strprintf("%s:%zu,", tag.c_str(), count);
    out += " nonvoting=";
    for (const name_string_t &tag : params.nonvoting_replica_tags) out += tag.str() + ",";
    return out + " primary=" + params.primary_replica_tag.str();
  }
  // Turns an id back into a name for the recorded text; "?" stands for an id that is not in `dbs`,
  // and the caller carries on with it.
  std::string db_name_of(const uuid_u &id) const {
    for (const auto &[name, db_id] : dbs) {
      if (db_id == id) return name;
    }
    return "?";
  }
  // Returns false so that a check can fill in the error and leave in one statement. Errors raised
  // here have the state FAILED, while those listed in `errors` keep the state the test gave them.
  static bool fail(const std::string &message, admin_err_t *error_out) {
    *error_out = admin_err_t{message, query_state_t::FAILED};
    return false;
  }
  // A text that is no valid name marks the test as failed but does not stop it, so the caller
  // still gets a name object back.
  static name_string_t name_of(const std::string &text) {
    name_string_t name;
    EXPECT_TRUE(name.assign_value(text)) << text;
    return name;
  }
};

typedef answer_case_t case_t;

// The term tree compiled and evaluated once, without the query's options, in an environment of the context; the
// body is given the compiled root and its value.
template <class callable_t>
void eval_root(query_context_t *context, const char *term, callable_t &&body) {
  // Declared before the environment and the scope, so the compiled terms are destroyed after them
  // and outlive the value given to the body.
  const test_support::compiled_query_t query(term);
  // This assertion returns from `eval_root` only. When the term does not compile, the body is not
  // run and the calling test goes on, marked as failed.
  ASSERT_TRUE(query.root.has()) << query.error.message;
  // An interruptor that is not pulsed, so the evaluation is not cut short. The environment holds a
  // pointer to it, so it has to be declared first.
  cond_t never;
  ql::env_t env(context, ql::return_empty_normal_batches_t::NO, &never,
                ql::portable_env_t(global_optargs_t(), auth::user_context_t()), nullptr);
  ql::eval_scope_t scope(&env, ql::var_scope_t());
  // The root is passed by reference and lives only until this function returns; the body must not
  // keep it.
  body(*query.root, query.root->eval(&scope));
}

// The rows a table read gives, in the response: the memory table's streams are over arrays in memory, which the
// query answers as one array.
inline std::string rows_atom(const std::string &rows) { return "[" + rows + "]"; }

// A cluster with the databases "test" and "other", a table "test.rows" holding rows 1 to 3 and an empty "other.rows".
struct rows_cluster_t : public fake_cluster_t {
  rows_cluster_t() : rows(make_counted<test_support::memory_table_t>()) {
    dbs["test"] = generate_uuid();
    dbs["other"] = generate_uuid();
    // Gives {"id": 1, "v": "r1"} up to {"id": 3, "v": "r3"}. The rows are put in directly, so
    // `calls` is still empty when a test starts.
    for (int id = 1; id <= 3; ++id) {
      rows->put(test_support::parse_json(strprintf(R"js({"id": %d, "v": "r%d"})js", id, id)));
    }
    // The map and `rows` share one table: what a query writes to "test.rows" can be read through
    // `rows`.
    tables["test.rows"] = rows;
    tables["other.rows"] = make_counted<test_support::memory_table_t>();
  }

  // Keeps the table within a test's reach even after a query has dropped it from `tables`.
  counted_t<test_support::memory_table_t> rows;
};

}  // namespace test_support
