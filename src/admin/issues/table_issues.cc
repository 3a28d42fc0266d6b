// The issues of tables.

#include "admin/issues/table_issues.hpp"

#include <utility>

#include "admin/tables/table_status_datum.hpp"
#include "base/containers/printf_buffer.hpp"
#include "base/logger.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/signal.hpp"
#include "core/concurrency/throttled_pmap.hpp"
#include "datum/datum_builder.hpp"
#include "table_manager/multi_table_manager.hpp"
#include "table_manager/table_meta_client.hpp"

namespace {

// Reports tables that are short of ready servers and indexes that should be remade, both as issues
// and, at start-up, as log lines. The table tracker computes a status for each table and moves it
// into an issue, which later renders that stored status without computing it again. The index
// tracker gathers every outdated index it finds into one issue. Both the tracker and the start-up
// log decide through is_outdated_index, so they agree on what counts as outdated. Names are
// resolved when an issue is rendered, so a table dropped since then is left out.
const char *readiness_text(table_readiness_t readiness) {
  switch (readiness) {
    case table_readiness_t::UNAVAILABLE:
      return "not available for any operations";
    case table_readiness_t::READY_FOR_OUTDATED_READS:
      return "available for outdated reads, but not up-to-date reads or writes";
    case table_readiness_t::READY_FOR_READS:
      return "available for outdated and up-to-date reads, but not writes";
    case table_readiness_t::READY_FOR_WRITES:
      return "available for all operations, but some replicas are not ready";
    // The tracker drops fully ready tables before it makes an issue, so no text exists for this
    // value and reaching it ends in unreachable().
    case table_readiness_t::ALL_REPLICAS_READY:
      break;
  }
  unreachable();
}

}  // namespace

bool is_outdated_index(const sindex_definition_t &definition) {
  // An index of the latest version is settled by the first test, without a look at its function.
  // An older one escapes only if its function is a simple selector.
  return definition.func_version != quql_version_t::LATEST && !definition.func.get_func()->is_simple_selector();
}

// The id comes from the table id alone, so the issue keeps it while the readiness or the set of
// unreachable servers changes.
table_availability_issue_t::table_availability_issue_t(const uuid_u &table_id_, computed_table_status_t &&status_)
    : issue_t(from_hash(issue_types::table_availability(), {table_id_})), table_id(table_id_), status(std::move(status_)) {}

// Relies on the enumerators being declared from worst to best: READY_FOR_READS is critical,
// READY_FOR_WRITES is not. Reordering them would change the answer.
bool table_availability_issue_t::is_critical() const { return status.readiness < table_readiness_t::READY_FOR_WRITES; }

const datum_string_t &table_availability_issue_t::get_name() const {
  static const datum_string_t name("table_availability");
  return name;
}

bool table_availability_issue_t::build_info_and_description(const cluster_semilattice_metadata_t &metadata,
                                                            server_config_client_t *,
                                                            table_meta_client_t *table_meta_client,
                                                            admin_identifier_format_t format, ql::datum_t *info_out,
                                                            datum_string_t *description_out) const {
  ql::datum_t table, db;
  name_string_t table_name, db_name;
  // The table may have been dropped after the tracker ran. Returning here leaves both outputs
  // unwritten.
  if (!table_id_to_datum(table_id, format, metadata, table_meta_client, &table, &table_name, &db, &db_name)) {
    return false;
  }
  // When no server is reachable, the tracker has reset the status and set just its readiness and
  // this flag, so the error form is built without the status.
  ql::object_builder_t info(status.none_reachable
                                ? table_status_error_to_datum(table_id, table_name, db, format)
                                : table_status_to_datum(table_id, table_name, db, status, format));
  info.overwrite("table", table);
  info.overwrite("db", db);
  *info_out = std::move(info).to_datum();
  // There is no list of disconnected servers to name in this case, so the text ends here.
  if (status.none_reachable) {
    *description_out = datum_string_t(
        strprintf("Table `%s.%s` is not available for any operations. No servers are reachable for this table.",
                  db_name.c_str(), table_name.c_str()));
    return true;
  }
  std::string servers;
  for (const server_id_t &server : status.disconnected) {
    if (!servers.empty()) servers += ", ";
    // The name comes from the status itself, recorded when it was computed, so no server lookup is
    // needed for a server that is out of reach.
    servers += status.server_names.get(server).str();
  }
  *description_out =
      datum_string_t(strprintf("Table `%s.%s` is %s. The following servers are not reachable: %s", db_name.c_str(),
                               table_name.c_str(), readiness_text(status.readiness), servers.c_str()));
  return true;
}

table_issue_tracker_t::table_issue_tracker_t(server_config_client_t *server_config_client,
                                             table_meta_client_t *table_meta_client,
                                             table_query_interfaces_t table_query_interfaces)
    : server_config_client_(server_config_client),
      table_meta_client_(table_meta_client),
      table_query_interfaces_(std::move(table_query_interfaces)) {}

std::vector<std::unique_ptr<issue_t>> table_issue_tracker_t::get_issues(const signal_t *interruptor) const {
  std::map<uuid_u, table_basic_config_t> names;
  table_meta_client_->list_names(&names);
  // The parallel loop hands out positions from 0 to size - 1, so the ids are copied from the map
  // into a vector that can be indexed.
  std::vector<uuid_u> tables;
  for (const auto &entry : names) tables.push_back(entry.first);
  std::vector<std::unique_ptr<issue_t>> issues;
  throttled_pmap(
      static_cast<int64_t>(tables.size()),
      [&](int64_t i) {
        // Each check has a status of its own; only the vector of issues is shared between the
        // checks.
        computed_table_status_t status;
        try {
          table_config_and_shards_t config;
          table_meta_client_->get_config(tables[i], interruptor, &config);
          compute_table_status(tables[i], config, table_query_interfaces_, table_meta_client_, server_config_client_,
                               interruptor, &status);
          // Both conditions matter: a table that is merely READY_FOR_READS while all its servers
          // are connected yields no issue.
          if (status.readiness == table_readiness_t::ALL_REPLICAS_READY || status.disconnected.empty()) return;
        } catch (const interrupted_exc_t &) {
          // The check just ends here; the test after the loop turns the interruption into one
          // exception for the caller, and the issues found so far are dropped.
          return;
        } catch (const no_such_table_exc_t &) {
          // The table was dropped after its name was listed, so there is nothing to report.
          return;
        } catch (const failed_table_op_exc_t &) {
          // The failed call may have filled part of the status, so it is replaced by a fresh one
          // before the two fields that matter are set.
          status = computed_table_status_t();
          status.readiness = table_readiness_t::UNAVAILABLE;
          status.none_reachable = true;
        }
        issues.push_back(std::make_unique<table_availability_issue_t>(tables[i], std::move(status)));
      },
      16);
  if (interruptor->is_pulsed()) throw interrupted_exc_t();
  return issues;
}

outdated_index_issue_t::outdated_index_issue_t(std::map<uuid_u, std::set<std::string>> &&outdated_indexes_)
    : issue_t(issue_types::outdated_index()), outdated_indexes(std::move(outdated_indexes_)) {}

const datum_string_t &outdated_index_issue_t::get_name() const {
  static const datum_string_t name("outdated_index");
  return name;
}

bool outdated_index_issue_t::build_info_and_description(const cluster_semilattice_metadata_t &metadata,
                                                        server_config_client_t *,
                                                        table_meta_client_t *table_meta_client,
                                                        admin_identifier_format_t format, ql::datum_t *info_out,
                                                        datum_string_t *description_out) const {
  ql::array_builder_t tables(ql::configured_limits_t::unlimited);
  std::string lines;
  for (const auto &entry : outdated_indexes) {
    ql::datum_t table, db;
    name_string_t table_name, db_name;
    // A table that no longer exists is skipped, and the others are still reported.
    if (!table_id_to_datum(entry.first, format, metadata, table_meta_client, &table, &table_name, &db, &db_name)) {
      continue;
    }
    ql::array_builder_t indexes(ql::configured_limits_t::unlimited);
    std::string names;
    // The set is sorted, so the indexes come in name order, as in: For table `test.users`: `age`,
    // `city`.
    for (const std::string &index : entry.second) {
      indexes.add(ql::datum_t(datum_string_t(index)));
      if (!names.empty()) names += ", ";
      names += "`" + index + "`";
    }
    ql::object_builder_t row;
    row.overwrite("table", table);
    row.overwrite("db", db);
    row.overwrite("indexes", std::move(indexes).to_datum());
    tables.add(std::move(row).to_datum());
    lines += strprintf("\nFor table `%s.%s`: %s", db_name.c_str(), table_name.c_str(), names.c_str());
  }
  // Each table that could be converted added a line, so empty text means that none is left. The
  // outputs are still unwritten at this point.
  if (lines.empty()) return false;
  ql::object_builder_t info;
  info.overwrite("tables", std::move(tables).to_datum());
  *info_out = std::move(info).to_datum();
  *description_out = datum_string_t(
      "The cluster contains indexes that were created with a previous version of the query language which contained "
      "some bugs.  These should be remade to avoid relying on broken behavior.  See "
      "https://quillmoor.org/docs/troubleshooting/#my-secondary-index-is-outdated for details." +
      lines);
  return true;
}

std::vector<std::unique_ptr<issue_t>> outdated_index_issue_tracker_t::get_issues(const signal_t *interruptor) const {
  std::map<uuid_u, table_config_and_shards_t> configs;
  std::map<uuid_u, table_basic_config_t> unanswered;
  // The interruptor is handed to this call alone; the rest works on the collected maps without
  // waiting.
  table_meta_client_->list_configs(interruptor, &configs, &unanswered);
  std::map<uuid_u, std::set<std::string>> outdated;
  for (const auto &table : configs) {
    for (const auto &index : table.second.config.sindexes) {
      // The subscript creates a table's entry at its first outdated index. Tables without one stay
      // absent, which is why an empty map below means no issue.
      if (is_outdated_index(index.second)) outdated[table.first].insert(index.first);
    }
  }
  std::vector<std::unique_ptr<issue_t>> issues;
  if (!outdated.empty()) issues.push_back(std::make_unique<outdated_index_issue_t>(std::move(outdated)));
  return issues;
}

void log_outdated_indexes_on_start(multi_table_manager_t *multi_table_manager,
                                   const cluster_semilattice_metadata_t &metadata, const signal_t *interruptor) {
  std::vector<uuid_u> tables;
  // Only the ids are collected here; the visits, which can be interrupted, start after read_all
  // has returned.
  multi_table_manager->get_table_basic_configs()->read_all(
      [&](const uuid_u &table_id, const auto *) { tables.push_back(table_id); });
  // The try encloses the whole loop, so an interrupted visit also skips the tables after it. Lines
  // already logged stay.
  try {
    for (const uuid_u &table_id : tables) {
      multi_table_manager->visit_table(
          table_id, interruptor, access_t::read, [&](multistore_ptr_t *, table_manager_t *table_manager) {
            // Without a table manager there is no configuration to examine, so the table is passed
            // over.
            if (table_manager == nullptr) return;
            // A copy of the committed configuration, so the loop and the log line below read one
            // and the same state.
            const table_config_and_shards_t config =
                table_manager->get_raft()->get_committed_state()->get().state.config;
            std::string names;
            for (const auto &index : config.config.sindexes) {
              if (!is_outdated_index(index.second)) continue;
              if (!names.empty()) names += ", ";
              names += "'" + index.first + "'";
            }
            if (names.empty()) return;
            std::string db_name = "__deleted_database__";
            auto db = metadata.databases.databases.find(config.config.basic.database);
            // The entry of a deleted database can still be found, so is_deleted is tested before
            // get_ref; otherwise the placeholder stays.
            if (db != metadata.databases.databases.end() && !db->second.is_deleted()) {
              db_name = db->second.get_ref().name.get_ref().str();
            }
            // The id is logged beside the name because names can collide, and because a deleted
            // database leaves only the placeholder.
            logWRN("Table %s.%s (%s) contains these outdated indexes which should be recreated: %s", db_name.c_str(),
                   config.config.basic.name.c_str(), uuid_to_str(table_id).c_str(), names.c_str());
          });
    }
  } catch (const interrupted_exc_t &) {
  }
}
