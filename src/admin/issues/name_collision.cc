// Name-collision issues.

#include "admin/issues/name_collision.hpp"

#include <map>
#include <utility>

#include "base/containers/printf_buffer.hpp"
#include "datum/datum_builder.hpp"
#include "servers/server_config_client.hpp"
#include "table_manager/table_meta_client.hpp"

namespace {

// Groups the ids of servers, databases and tables by name and makes an issue of each group that
// holds two or more. The tracker's get_issues fills one sorted map per kind and hands it to
// append_collisions, which builds the issues. The issue's constructor derives the id from type_of
// and id_components, so these must keep giving the same answer for the same kind and name. A table
// issue stores just the id of its database; the name is looked up later, in
// build_info_and_description, from the metadata passed there.
const uuid_u &type_of(name_collision_issue_t::kind_t kind) {
  switch (kind) {
    case name_collision_issue_t::kind_t::database:
      return issue_types::db_name_collision();
    case name_collision_issue_t::kind_t::server:
      return issue_types::server_name_collision();
    case name_collision_issue_t::kind_t::table:
      // Tables take the return below the switch, which also keeps the function from ending without
      // a value.
      break;
  }
  return issue_types::table_name_collision();
}

// The parts hashed into the issue id along with the type. A table's database comes first, so
// tables named `users` that collide in two databases give two different ids.
std::vector<issue_t::component_t> id_components(name_collision_issue_t::kind_t kind, const std::string &name,
                                                const uuid_u &database_id) {
  if (kind == name_collision_issue_t::kind_t::table) return {database_id, name};
  return {name};
}

// One issue of the kind for every key that groups two or more ids.
template <class key_t>
void append_collisions(const std::map<key_t, std::vector<std::string>> &groups, name_collision_issue_t::kind_t kind,
                       std::vector<std::unique_ptr<issue_t>> *out) {
  for (const auto &group : groups) {
    // One id is the normal case. With a: [id1, id2] and b: [id3], just a yields an issue.
    if (group.second.size() < 2) continue;
    // The key type picks the branch at compile time: a plain name for servers and databases, which
    // leaves the database id nil, or a (database id, name) pair for tables. An ordinary if would
    // not compile, since a string has no first or second.
    if constexpr (std::is_same_v<key_t, std::string>) {
      out->push_back(std::make_unique<name_collision_issue_t>(kind, group.first, group.second));
    } else {
      out->push_back(
          std::make_unique<name_collision_issue_t>(kind, group.first.second, group.second, group.first.first));
    }
  }
}

}  // namespace

// The base is initialised before the members, so the id has to be computed from the parameters,
// not from kind, name or database_id.
name_collision_issue_t::name_collision_issue_t(kind_t kind_, const std::string &name_, std::vector<std::string> ids_,
                                               const uuid_u &database_id_)
    : issue_t(from_hash(type_of(kind_), id_components(kind_, name_, database_id_))),
      kind(kind_),
      name(name_),
      ids(std::move(ids_)),
      database_id(database_id_) {}

const datum_string_t &name_collision_issue_t::get_name() const {
  // Built once and kept for the life of the program, so the returned reference stays valid.
  static const datum_string_t database("db_name_collision"), server("server_name_collision"),
      table("table_name_collision");
  return kind == kind_t::database ? database : kind == kind_t::server ? server : table;
}

bool name_collision_issue_t::build_info_and_description(const cluster_semilattice_metadata_t &metadata,
                                                        server_config_client_t *, table_meta_client_t *,
                                                        admin_identifier_format_t format, ql::datum_t *info_out,
                                                        datum_string_t *description_out) const {
  std::string plural, kind_word, config_table;
  ql::datum_t db;
  switch (kind) {
    case kind_t::database:
      plural = "databases", kind_word = "database", config_table = "db_config";
      break;
    case kind_t::server:
      plural = "servers", kind_word = "server", config_table = "server_config";
      break;
    case kind_t::table: {
      // The placeholder goes into both the info and the description, and stays there when the
      // database is gone from the metadata or cannot be converted.
      std::string db_name = "__deleted_database__";
      db = ql::datum_t(datum_string_t(db_name));
      auto it = metadata.databases.databases.find(database_id);
      name_string_t live_name;
      // The lookup comes first, so the conversion is asked just about ids the metadata holds. The
      // format shapes the db value, while the description uses the name in either format.
      if (it != metadata.databases.databases.end() &&
          database_id_to_datum(database_id, format, metadata, &db, &live_name)) {
        db_name = live_name.str();
      }
      // The database is part of the plural, so the text reads: There are multiple tables in
      // database `test` named `users`.
      plural = strprintf("tables in database `%s`", db_name.c_str()), kind_word = "table",
      config_table = "table_config";
      break;
    }
  }
  ql::array_builder_t id_array(ql::configured_limits_t::unlimited);
  std::string joined;
  for (const std::string &id : ids) {
    id_array.add(ql::datum_t(datum_string_t(id)));
    if (!joined.empty()) joined += ", ";
    joined += id;
  }
  ql::object_builder_t info;
  info.overwrite("name", ql::datum_t(datum_string_t(name)));
  info.overwrite("ids", std::move(id_array).to_datum());
  if (kind == kind_t::table) info.overwrite("db", db);
  *info_out = std::move(info).to_datum();
  *description_out = datum_string_t(strprintf(
      "There are multiple %s named `%s`. Quillmoor requires that every %s have a unique name. Please update the "
      "`name` field of the conflicting %ss' documents in the `quillmoor.%s` system table.\n\nThe UUIDs of the "
      "conflicting %ss are as follows: %s",
      plural.c_str(), name.c_str(), kind_word.c_str(), kind_word.c_str(), config_table.c_str(), kind_word.c_str(),
      joined.c_str()));
  return true;
}

// Both clients are kept as plain pointers and are not deleted here, so they must outlive the
// tracker; the view is shared.
name_collision_issue_tracker_t::name_collision_issue_tracker_t(
    server_config_client_t *server_config_client,
    std::shared_ptr<semilattice_read_view_t<cluster_semilattice_metadata_t>> cluster_view,
    table_meta_client_t *table_meta_client)
    : server_config_client_(server_config_client),
      cluster_view_(std::move(cluster_view)),
      table_meta_client_(table_meta_client) {}

std::vector<std::unique_ptr<issue_t>> name_collision_issue_tracker_t::get_issues(const signal_t *) const {
  // A copy, so the walk over the databases sees one unchanging state.
  const cluster_semilattice_metadata_t metadata = cluster_view_->get();
  std::vector<std::unique_ptr<issue_t>> issues;

  std::map<std::string, std::vector<std::string>> servers;
  server_config_client_->get_server_config_map()->read_all(
      [&](const server_id_t &server_id, const server_config_versioned_t *config) {
        servers[config->config.name.str()].push_back(server_id.print());
      });
  append_collisions(servers, name_collision_issue_t::kind_t::server, &issues);

  std::map<std::string, std::vector<std::string>> databases;
  for (const auto &entry : metadata.databases.databases) {
    // Deleted databases still have entries. Skipping them before get_ref means that a new database
    // may reuse the name of a deleted one without a collision.
    if (entry.second.is_deleted()) continue;
    databases[entry.second.get_ref().name.get_ref().str()].push_back(uuid_to_str(entry.first));
  }
  append_collisions(databases, name_collision_issue_t::kind_t::database, &issues);

  std::map<uuid_u, table_basic_config_t> names;
  table_meta_client_->list_names(&names);
  // With the database id in the key, equal names in different databases fall into separate groups.
  // The issues come out by database id first, then by name.
  std::map<std::pair<uuid_u, std::string>, std::vector<std::string>> tables;
  for (const auto &entry : names) {
    tables[std::make_pair(entry.second.database, entry.second.name.str())].push_back(uuid_to_str(entry.first));
  }
  append_collisions(tables, name_collision_issue_t::kind_t::table, &issues);
  return issues;
}
