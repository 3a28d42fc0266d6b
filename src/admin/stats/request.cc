// The four kinds of statistics request, the parse of row ids, and the reduction of the servers' answers.
#include "admin/stats/request.hpp"

#include <string>
#include <utility>

#include "admin/datum_adapter/datum_adapter.hpp"
#include "auth/metadata.hpp"
#include "datum/datum_builder.hpp"
#include "datum/error.hpp"
#include "servers/server_config_client.hpp"

namespace {

// The size of one extent of a table's data file.
const double extent_size = 2097152;
// Shown in a row's "error" field whenever the row's server is not among the gathered answers,
// whatever the cause, so it also covers a server that had no peer to ask.
const char *const timed_out = "Timed out. Unable to retrieve stats.";

// The number under the key, when the object has it.
bool stat_number(const ql::datum_t &object, const char *key, double *value_out) {
  // With NOTHROW a missing key gives an empty datum instead of an error, which is what lets a
  // narrowly filtered answer be parsed by the same code as a full one.
  const ql::datum_t v = object.get_field(key, ql::NOTHROW);
  if (!v.has()) {
    return false;
  }
  // A key that is present but not a number fails the check rather than being treated as absent.
  r_sanity_check(v.get_type() == ql::datum_t::R_NUM);
  *value_out = v.as_num();
  return true;
}

// Drops the result on purpose: when the key is missing the field keeps its earlier value, which is
// 0 in a fresh entry.
void read_stat_number(const ql::datum_t &object, const char *key, double *field) { stat_number(object, key, field); }

// Accumulates instead of assigning, for counters that occur once per shard or per btree. With 10
// in one shard and 5 in the next, the field ends at 15; a missing key adds nothing.
void add_stat_number(const ql::datum_t &object, const char *key, double *field) {
  // Left unset because it is read only after stat_number has returned true and filled it.
  double value;
  if (stat_number(object, key, &value)) {
    *field += value;
  }
}

// Folds the per-shard counters of one table into its entry, walking "shard_N" and then its
// "btree-..." and "cache" children. Everything is added, so the entry must start from zero. If
// shard_0 has two btrees with keys_read 4 and 1, and shard_1 has one with 2, read_docs_per_sec
// becomes 7.
void parse_shard_stats(const ql::datum_t &shard_perf, table_stats_entry_t *entry) {
  r_sanity_check(shard_perf.get_type() == ql::datum_t::R_OBJECT);
  for (size_t i = 0; i < shard_perf.obj_size(); ++i) {
    const auto pair = shard_perf.get_pair(i);
    // The same object also holds the "serializer" child, which does not match this prefix and is
    // handled by parse_serializer_stats.
    if (!pair.first.to_std().starts_with("shard_")) {
      continue;
    }
    r_sanity_check(pair.second.get_type() == ql::datum_t::R_OBJECT);
    for (size_t j = 0; j < pair.second.obj_size(); ++j) {
      const auto sub_pair = pair.second.get_pair(j);
      const std::string key = sub_pair.first.to_std();
      // Matches by prefix, so each btree of the shard counts towards the table's documents, not
      // just one of them.
      if (key.starts_with("btree-")) {
        r_sanity_check(sub_pair.second.get_type() == ql::datum_t::R_OBJECT);
        add_stat_number(sub_pair.second, "keys_read", &entry->read_docs_per_sec);
        add_stat_number(sub_pair.second, "keys_set", &entry->written_docs_per_sec);
        add_stat_number(sub_pair.second, "total_keys_read", &entry->read_docs_total);
        add_stat_number(sub_pair.second, "total_keys_set", &entry->written_docs_total);
      } else if (key == "cache") {
        add_stat_number(sub_pair.second, "in_use_bytes", &entry->cache_in_use_bytes);
      }
    }
  }
}

// Reads the disk counters and derives the space usage from them. Take 10 data extents, 2 lba
// extents, 1000000 garbage bytes and a file of 31457280 bytes: data is 20971520 - 1000000 =
// 19971520, metadata is 4194304, and preallocated is 31457280 - 25165824 = 6291456, or three
// extents.
void parse_serializer_stats(const ql::datum_t &ser_perf, table_stats_entry_t *entry) {
  r_sanity_check(ser_perf.get_type() == ql::datum_t::R_OBJECT);
  read_stat_number(ser_perf, "serializer_read_bytes_per_sec", &entry->read_bytes_per_sec);
  read_stat_number(ser_perf, "serializer_read_bytes_total", &entry->read_bytes_total);
  read_stat_number(ser_perf, "serializer_written_bytes_per_sec", &entry->written_bytes_per_sec);
  read_stat_number(ser_perf, "serializer_written_bytes_total", &entry->written_bytes_total);
  // Until they are derived below, the three sizes hold the counts they are made of.
  read_stat_number(ser_perf, "serializer_data_extents", &entry->data_bytes);
  read_stat_number(ser_perf, "serializer_lba_extents", &entry->metadata_bytes);
  read_stat_number(ser_perf, "serializer_old_garbage_block_bytes", &entry->garbage_bytes);
  read_stat_number(ser_perf, "serializer_file_size_bytes", &entry->preallocated_bytes);
  // The order of these steps matters: garbage must already be read here, and the preallocated size
  // below needs data and metadata converted from extents to bytes.
  entry->data_bytes = entry->data_bytes * extent_size - entry->garbage_bytes;
  entry->metadata_bytes = entry->metadata_bytes * extent_size;
  // Garbage was taken out of the data size above, so it is added back here; the sum in brackets is
  // then the full size of the data and lba extents.
  entry->preallocated_bytes =
      entry->preallocated_bytes - (entry->data_bytes + entry->garbage_bytes + entry->metadata_bytes);
  // A file size below the extents' total, or a missing file size counter, would give a negative
  // remainder, which is shown as 0. Written as a negated comparison, the test also turns a NaN
  // into 0.
  if (!(entry->preallocated_bytes > 0)) {
    entry->preallocated_bytes = 0;
  }
}

// Takes one table's part of a server's answer and files it under the table's id, shard counters
// first and then those of the serializer.
void parse_table_stats(const ql::datum_t &table_perf, const uuid_u &table_id, server_stats_entry_t *server) {
  r_sanity_check(table_perf.get_type() == ql::datum_t::R_OBJECT);
  const ql::datum_t sers_perf = table_perf.get_field("serializers", ql::NOTHROW);
  if (!sers_perf.has()) {
    return;
  }
  r_sanity_check(sers_perf.get_type() == ql::datum_t::R_OBJECT);
  // Creates the entry only now, after "serializers" was found, so a table without that object gets
  // no entry and adds nothing to the sums.
  table_stats_entry_t *entry = &server->tables[table_id];
  parse_shard_stats(sers_perf, entry);
  const ql::datum_t serializer = sers_perf.get_field("serializer", ql::NOTHROW);
  // The filters of the cluster, server and table rows name only "shard_" children below
  // "serializers", so for those reads the serializer is absent and the disk numbers stay 0. Their
  // rows don't show them.
  if (serializer.has()) {
    parse_serializer_stats(serializer, entry);
  }
}

ql::datum_t number(double value) { return ql::datum_t(value); }

// The row's "server", or false for a server without a configuration.
bool add_server_field(const server_id_t &server_id, server_config_client_t *server_config_client,
                      admin_identifier_format_t format, ql::object_builder_t *row) {
  ql::datum_t server;
  // The conversion's error text is not wanted, hence the null last argument; the caller only needs
  // to know that there is no row.
  if (!server_id_to_datum(server_id, format, server_config_client, &server, nullptr)) {
    return false;
  }
  row->overwrite("server", server);
  return true;
}

// The row's "db" and "table", or false for a table that is gone.
bool add_db_and_table_fields(const uuid_u &table_id, const cluster_semilattice_metadata_t &metadata,
                             table_meta_client_t *table_meta_client, admin_identifier_format_t format,
                             ql::object_builder_t *row) {
  ql::datum_t table, db;
  if (!table_id_to_datum(table_id, format, metadata, table_meta_client, &table, nullptr, &db, nullptr)) {
    return false;
  }
  row->overwrite("db", db);
  row->overwrite("table", table);
  return true;
}

// Builds the "id" array of a row, kind word first. The order of the parts must match the positions
// that the parse methods read, for example "table_server", table id, server id, or the id of a
// shown row could not be used to look it up.
ql::datum_t row_id(std::vector<std::string> parts) {
  ql::array_builder_t builder(ql::configured_limits_t::unlimited);
  for (const std::string &part : parts) {
    builder.add(ql::datum_t(part));
  }
  return std::move(builder).to_datum();
}

// Lists the peers of the directory in the order of the map's keys, for the rows that sum over the
// whole cluster.
std::vector<peer_id_t> peers_in_directory(const std::map<peer_id_t, cluster_directory_metadata_t> &directory) {
  std::vector<peer_id_t> peers;
  for (const auto &entry : directory) {
    peers.push_back(entry.first);
  }
  return peers;
}

// Gives one peer, or none when the map has no peer for this server. An empty list is not an error
// here: with nobody to ask, no answer is gathered, and to_datum makes a row with the "error"
// field.
std::vector<peer_id_t> peer_of_server(const server_id_t &server_id, server_config_client_t *server_config_client) {
  const std::optional<peer_id_t> peer = server_config_client->get_server_to_peer_map()->get_key(server_id);
  return peer.has_value() ? std::vector<peer_id_t>{*peer} : std::vector<peer_id_t>{};
}

// The elements of the id after its kind word, or false for an id of another length.
bool id_elements(const ql::datum_t &info, size_t arity) {
  r_sanity_check(info.get_type() == ql::datum_t::R_ARRAY);
  // The arity counts the kind word too: 1 for a cluster id, 2 for a server or table id, 3 for a
  // table on a server.
  return info.arr_size() == arity;
}

// Converts one element of the id. The error text is dropped because a malformed id simply means
// that no such row exists, so callers see only false. The index must lie within the array, which
// id_elements establishes first.
bool element_uuid(const ql::datum_t &info, size_t i, uuid_u *out) {
  admin_err_t dropped;
  return datum_to_uuid(info.get(i), out, &dropped);
}

bool element_server_id(const ql::datum_t &info, size_t i, server_id_t *out) {
  admin_err_t dropped;
  return datum_to_server_id(info.get(i), out, &dropped);
}

}  // namespace

// Reduces the raw answers to one entry per server, keyed by the id inside the answer and not by
// its position in the vector. Servers that did not answer get no entry at all, so they add nothing
// to the sums.
gathered_stats_t::gathered_stats_t(const std::vector<ql::datum_t> &answers) {
  for (const ql::datum_t &s : answers) {
    if (!s.has()) {
      continue;
    }
    r_sanity_check(s.get_type() == ql::datum_t::R_OBJECT);
    // Every stat manager names itself; an answer that does not is no answer.
    server_id_t server_id;
    const ql::datum_t id = s.get_field("server_id", ql::NOTHROW);
    admin_err_t dropped;
    // An id that is missing or can't be converted skips the whole answer before any entry is made,
    // so no numbers are filed under a wrong server.
    if (!id.has() || !datum_to_server_id(id, &server_id, &dropped)) {
      continue;
    }
    server_stats_entry_t *server = &servers[server_id];
    // Set even if the answer holds no counters, so such a server gets a row of zeros and not the
    // timeout error.
    server->responded = true;
    for (size_t i = 0; i < s.obj_size(); ++i) {
      const auto pair = s.get_pair(i);
      const std::string key = pair.first.to_std();
      uuid_u table_id;
      // The keys of an answer are "query_engine", table ids and others such as "server_id"; a key
      // that is neither the first nor a uuid is passed over.
      if (key == "query_engine") {
        const ql::datum_t &qe_perf = pair.second;
        r_sanity_check(qe_perf.get_type() == ql::datum_t::R_OBJECT);
        read_stat_number(qe_perf, "queries_per_sec", &server->queries_per_sec);
        read_stat_number(qe_perf, "queries_total", &server->queries_total);
        read_stat_number(qe_perf, "client_connections", &server->client_connections);
        read_stat_number(qe_perf, "clients_active", &server->clients_active);
      } else if (parse_uuid(key, &table_id)) {
        parse_table_stats(pair.second, table_id, server);
      }
    }
  }
}

// The member pointer picks the counter, so one loop serves all server-wide numbers. With no
// answers the sum is 0.
double gathered_stats_t::sum_over_servers(double server_stats_entry_t::*field) const {
  double sum = 0;
  for (const auto &server : servers) {
    sum += server.second.*field;
  }
  return sum;
}

// Adds up each pair of server and table, so a table with entries on three servers contributes
// three times, once for each server's own count.
double gathered_stats_t::sum_over_all_tables(double table_stats_entry_t::*field) const {
  double sum = 0;
  for (const auto &server : servers) {
    for (const auto &table : server.second.tables) {
      sum += table.second.*field;
    }
  }
  return sum;
}

double gathered_stats_t::sum_over_server_tables(const server_id_t &server, double table_stats_entry_t::*field) const {
  const auto server_it = servers.find(server);
  // The caller must have found the server first, as server_stats_request_t::to_datum does; an
  // unknown id fails the check instead of passing for a server with zero load.
  r_sanity_check(server_it != servers.end());
  double sum = 0;
  for (const auto &table : server_it->second.tables) {
    sum += table.second.*field;
  }
  return sum;
}

// Sums one table across the servers. Servers without an entry for it are skipped, so a table
// nobody reported gives 0.
double gathered_stats_t::sum_table_over_servers(const uuid_u &table, double table_stats_entry_t::*field) const {
  double sum = 0;
  for (const auto &server : servers) {
    const auto it = server.second.tables.find(table);
    if (it != server.second.tables.end()) {
      sum += it->second.*field;
    }
  }
  return sum;
}

// Each inner list is one path, with a pattern per level. These two stop high in the tree, at
// "query_engine" and at each table's "serializers", so that one read holds the counters for all
// four kinds of row.
stat_paths_t all_stats_filter() { return {{"query_engine"}, {"[0-9A-Fa-f-]+", "serializers"}}; }

// These words serve both ways: parse_kind compares them with the first element of an id, and
// to_datum writes them into the id. Changing one changes the ids that clients see and can look up.
const char *const cluster_stats_request_t::row_kind = "cluster";
const char *const server_stats_request_t::row_kind = "server";
const char *const table_stats_request_t::row_kind = "table";
const char *const table_server_stats_request_t::row_kind = "table_server";

bool cluster_stats_request_t::parse(const ql::datum_t &info, std::unique_ptr<stats_request_t> *request_out) {
  if (!id_elements(info, 1)) {
    return false;
  }
  *request_out = std::make_unique<cluster_stats_request_t>();
  return true;
}

bool server_stats_request_t::parse(const ql::datum_t &info, std::unique_ptr<stats_request_t> *request_out) {
  server_id_t server_id;
  // The length test must come first, since the short-circuit keeps element 1 from being read in an
  // id that is too short. The same holds in the other parse methods.
  if (!id_elements(info, 2) || !element_server_id(info, 1, &server_id)) {
    return false;
  }
  *request_out = std::make_unique<server_stats_request_t>(server_id);
  return true;
}

bool table_stats_request_t::parse(const ql::datum_t &info, std::unique_ptr<stats_request_t> *request_out) {
  uuid_u table_id;
  if (!id_elements(info, 2) || !element_uuid(info, 1, &table_id)) {
    return false;
  }
  *request_out = std::make_unique<table_stats_request_t>(table_id);
  return true;
}

bool table_server_stats_request_t::parse(const ql::datum_t &info, std::unique_ptr<stats_request_t> *request_out) {
  uuid_u table_id;
  server_id_t server_id;
  // The table id comes before the server id, the same order in which to_datum writes them.
  if (!id_elements(info, 3) || !element_uuid(info, 1, &table_id) || !element_server_id(info, 2, &server_id)) {
    return false;
  }
  *request_out = std::make_unique<table_server_stats_request_t>(table_id, server_id);
  return true;
}

namespace {

// Compares the kind word before parsing. The server and table ids have the same length and both
// carry a uuid, so the word is what tells them apart.
template <class request_t>
bool parse_kind(const ql::datum_t &info, std::unique_ptr<stats_request_t> *request_out) {
  return info.get(0).as_str().to_std() == request_t::row_kind && request_t::parse(info, request_out);
}

}  // namespace

// The kind words differ, so at most one parse runs. An id with a known word but a bad remainder,
// such as "table" alone, fails there, matches none of the other kinds and gives false with
// request_out untouched.
bool parse_stats_request(const ql::datum_t &info, std::unique_ptr<stats_request_t> *request_out) {
  return parse_kind<cluster_stats_request_t>(info, request_out) ||
         parse_kind<table_stats_request_t>(info, request_out) ||
         parse_kind<server_stats_request_t>(info, request_out) ||
         parse_kind<table_server_stats_request_t>(info, request_out);
}

// The row shows only per-second document counts, so the last path goes down to the "keys_"
// counters of each btree and leaves the totals out.
stat_paths_t cluster_stats_request_t::get_filter() const {
  return {{"query_engine"}, {".*", "serializers", "shard_[0-9]+", "btree-.*", "keys_.*"}};
}

// Stops one level higher than the cluster's filter, because this row also shows document totals,
// read from "total_keys_read" and "total_keys_set".
stat_paths_t server_stats_request_t::get_filter() const {
  return {{"query_engine"}, {".*", "serializers", "shard_[0-9]+", "btree-.*"}};
}

// Names the one table by its id and asks for no "query_engine", since every number in this row
// comes from the table's btrees.
stat_paths_t table_stats_request_t::get_filter() const {
  return {{uuid_to_str(table_id_), "serializers", "shard_[0-9]+", "btree-.*", "keys_.*"}};
}

// Takes the whole "serializers" object, as the row needs the shards' btree and cache counters as
// well as those of the serializer.
stat_paths_t table_server_stats_request_t::get_filter() const { return {{uuid_to_str(table_id_), "serializers"}}; }

std::vector<peer_id_t> cluster_stats_request_t::get_servers(
    const std::map<peer_id_t, cluster_directory_metadata_t> &directory, server_config_client_t *) const {
  return peers_in_directory(directory);
}

// Asks every peer, not just those that hold the table; a server without the table has no entry for
// it and adds nothing in sum_table_over_servers.
std::vector<peer_id_t> table_stats_request_t::get_servers(
    const std::map<peer_id_t, cluster_directory_metadata_t> &directory, server_config_client_t *) const {
  return peers_in_directory(directory);
}

std::vector<peer_id_t> server_stats_request_t::get_servers(const std::map<peer_id_t, cluster_directory_metadata_t> &,
                                                           server_config_client_t *server_config_client) const {
  return peer_of_server(server_id_, server_config_client);
}

std::vector<peer_id_t> table_server_stats_request_t::get_servers(
    const std::map<peer_id_t, cluster_directory_metadata_t> &, server_config_client_t *server_config_client) const {
  return peer_of_server(server_id_, server_config_client);
}

// The cluster row exists at all times, so this returns true in every case. Servers that did not
// answer are left out of the sums without an "error" field.
bool cluster_stats_request_t::to_datum(const gathered_stats_t &stats, const cluster_semilattice_metadata_t &,
                                       server_config_client_t *, table_meta_client_t *, admin_identifier_format_t,
                                       ql::datum_t *row_out) const {
  ql::object_builder_t query_engine;
  query_engine.overwrite("queries_per_sec", number(stats.sum_over_servers(&server_stats_entry_t::queries_per_sec)));
  query_engine.overwrite("client_connections",
                         number(stats.sum_over_servers(&server_stats_entry_t::client_connections)));
  query_engine.overwrite("clients_active", number(stats.sum_over_servers(&server_stats_entry_t::clients_active)));
  query_engine.overwrite("read_docs_per_sec",
                         number(stats.sum_over_all_tables(&table_stats_entry_t::read_docs_per_sec)));
  query_engine.overwrite("written_docs_per_sec",
                         number(stats.sum_over_all_tables(&table_stats_entry_t::written_docs_per_sec)));
  ql::object_builder_t row;
  row.overwrite("id", row_id({row_kind}));
  row.overwrite("query_engine", std::move(query_engine).to_datum());
  *row_out = std::move(row).to_datum();
  return true;
}

bool server_stats_request_t::to_datum(const gathered_stats_t &stats, const cluster_semilattice_metadata_t &,
                                      server_config_client_t *server_config_client, table_meta_client_t *,
                                      admin_identifier_format_t format, ql::datum_t *row_out) const {
  ql::object_builder_t row;
  row.overwrite("id", row_id({row_kind, uuid_to_str(server_id_.get_uuid())}));
  // Existence is settled before looking at the answers: a server without a configuration has no
  // row, while a configured one that is silent still gets a row, with an error.
  if (!add_server_field(server_id_, server_config_client, format, &row)) {
    return false;
  }
  const auto it = stats.servers.find(server_id_);
  // This test also meets the precondition of sum_over_server_tables, which fails its check for a
  // server that is not in the map.
  if (it != stats.servers.end() && it->second.responded) {
    const server_stats_entry_t &entry = it->second;
    ql::object_builder_t query_engine;
    query_engine.overwrite("client_connections", number(entry.client_connections));
    query_engine.overwrite("clients_active", number(entry.clients_active));
    query_engine.overwrite("queries_per_sec", number(entry.queries_per_sec));
    query_engine.overwrite("queries_total", number(entry.queries_total));
    query_engine.overwrite("read_docs_per_sec",
                           number(stats.sum_over_server_tables(server_id_, &table_stats_entry_t::read_docs_per_sec)));
    query_engine.overwrite("read_docs_total",
                           number(stats.sum_over_server_tables(server_id_, &table_stats_entry_t::read_docs_total)));
    query_engine.overwrite("written_docs_per_sec", number(stats.sum_over_server_tables(
                                                       server_id_, &table_stats_entry_t::written_docs_per_sec)));
    query_engine.overwrite("written_docs_total",
                           number(stats.sum_over_server_tables(server_id_, &table_stats_entry_t::written_docs_total)));
    row.overwrite("query_engine", std::move(query_engine).to_datum());
  } else {
    row.overwrite("error", ql::datum_t(timed_out));
  }
  *row_out = std::move(row).to_datum();
  return true;
}

// Only a table that is gone makes this return false. If no server reported the table, the row is
// still made, with both rates 0.
bool table_stats_request_t::to_datum(const gathered_stats_t &stats, const cluster_semilattice_metadata_t &metadata,
                                     server_config_client_t *, table_meta_client_t *table_meta_client,
                                     admin_identifier_format_t format, ql::datum_t *row_out) const {
  ql::object_builder_t row;
  row.overwrite("id", row_id({row_kind, uuid_to_str(table_id_)}));
  if (!add_db_and_table_fields(table_id_, metadata, table_meta_client, format, &row)) {
    return false;
  }
  ql::object_builder_t query_engine;
  query_engine.overwrite("read_docs_per_sec",
                         number(stats.sum_table_over_servers(table_id_, &table_stats_entry_t::read_docs_per_sec)));
  query_engine.overwrite("written_docs_per_sec",
                         number(stats.sum_table_over_servers(table_id_, &table_stats_entry_t::written_docs_per_sec)));
  row.overwrite("query_engine", std::move(query_engine).to_datum());
  *row_out = std::move(row).to_datum();
  return true;
}

bool table_server_stats_request_t::to_datum(const gathered_stats_t &stats,
                                            const cluster_semilattice_metadata_t &metadata,
                                            server_config_client_t *server_config_client,
                                            table_meta_client_t *table_meta_client, admin_identifier_format_t format,
                                            ql::datum_t *row_out) const {
  ql::object_builder_t row;
  row.overwrite("id", row_id({row_kind, uuid_to_str(table_id_), uuid_to_str(server_id_.get_uuid())}));
  // On false the half-filled row is discarded and row_out is not written. Both the server and the
  // table must exist for the row to exist.
  if (!add_server_field(server_id_, server_config_client, format, &row) ||
      !add_db_and_table_fields(table_id_, metadata, table_meta_client, format, &row)) {
    return false;
  }
  const auto it = stats.servers.find(server_id_);
  // The error row keeps the id, server, db and table fields set above and lacks "query_engine" and
  // "storage_engine".
  if (it == stats.servers.end() || !it->second.responded) {
    row.overwrite("error", ql::datum_t(timed_out));
    *row_out = std::move(row).to_datum();
    return true;
  }
  const auto table = it->second.tables.find(table_id_);
  // A server that answered without mentioning the table yields an entry of zeros, not an error; it
  // was reached and simply has no counters for this table.
  const table_stats_entry_t entry = table != it->second.tables.end() ? table->second : table_stats_entry_t();

  ql::object_builder_t query_engine;
  query_engine.overwrite("read_docs_per_sec", number(entry.read_docs_per_sec));
  query_engine.overwrite("read_docs_total", number(entry.read_docs_total));
  query_engine.overwrite("written_docs_per_sec", number(entry.written_docs_per_sec));
  query_engine.overwrite("written_docs_total", number(entry.written_docs_total));

  // The storage part is nested from the inside out: each builder is moved from when turned into a
  // datum, so "space_usage" must be complete before it goes into "disk", and "disk" before
  // "storage_engine".
  ql::object_builder_t cache;
  cache.overwrite("in_use_bytes", number(entry.cache_in_use_bytes));
  ql::object_builder_t space_usage;
  space_usage.overwrite("metadata_bytes", number(entry.metadata_bytes));
  space_usage.overwrite("data_bytes", number(entry.data_bytes));
  space_usage.overwrite("garbage_bytes", number(entry.garbage_bytes));
  space_usage.overwrite("preallocated_bytes", number(entry.preallocated_bytes));
  ql::object_builder_t disk;
  disk.overwrite("read_bytes_per_sec", number(entry.read_bytes_per_sec));
  disk.overwrite("read_bytes_total", number(entry.read_bytes_total));
  disk.overwrite("written_bytes_per_sec", number(entry.written_bytes_per_sec));
  disk.overwrite("written_bytes_total", number(entry.written_bytes_total));
  disk.overwrite("space_usage", std::move(space_usage).to_datum());
  ql::object_builder_t storage_engine;
  storage_engine.overwrite("cache", std::move(cache).to_datum());
  storage_engine.overwrite("disk", std::move(disk).to_datum());

  row.overwrite("query_engine", std::move(query_engine).to_datum());
  row.overwrite("storage_engine", std::move(storage_engine).to_datum());
  *row_out = std::move(row).to_datum();
  return true;
}
