#pragma once
// Job reports: one piece of long-running work a server does now (a query, a backfill into one of its replicas, the
// construction of a secondary index, a disk compaction), as the server reports it and as the jobs table shows it.
// Reports of one job from several servers merge; a merged report becomes one row:
//   {"id": [type, the id's text], "type", "duration_sec" (null when not measured), "servers", "info"}.
//
// Wire form, fields in order: the type (string), the id (16 bytes), the duration in microseconds (8-byte double),
// the servers (a varint count, then each server id); then a backfill's table, ready flag, progress numerator and
// denominator, source and destination servers; an index construction's table, index name, ready flag, numerator
// and denominator; a query's client (27 bytes: the address type, the IPv4 image, the IPv6 image, the IPv6 scope id
// and the port) and text.

#include <set>
#include <string>

#include "admin/datum_adapter/datum_adapter.hpp"
#include "auth/metadata.hpp"
#include "base/archive/stl_types.hpp"
#include "core/uuid.hpp"
#include "datum/datum_builder.hpp"
#include "io/network/address.hpp"
#include "rpc/connectivity/server_id.hpp"

class server_config_client_t;
class table_meta_client_t;

// The namespaces of the ids of the jobs that are not queries.
const uuid_u &backfill_job_namespace();
const uuid_u &index_construction_job_namespace();
const uuid_u &disk_compaction_job_namespace();

// What every report holds.
struct job_report_common_t {
  job_report_common_t() = default;
  job_report_common_t(const char *type_, const uuid_u &id_, double duration_, const std::set<server_id_t> &servers_)
      : type(type_), id(id_), duration(duration_), servers(servers_) {}

  std::string type;
  uuid_u id;
  // Microseconds; negative when not measured.
  double duration = -1;
  std::set<server_id_t> servers;

  // The other report of the same job joined into this one: the longer duration, every server, and what the kind
  // merges of its own.
  template <class report_t>
  void merge(report_t *self, const report_t &other) {
    if (other.duration > duration) duration = other.duration;
    servers.insert(other.servers.begin(), other.servers.end());
    self->merge_details(other);
  }

  // The row; false when the job gives none (no server of it is known, or the kind has nothing to show).
  template <class report_t>
  bool to_row(const report_t &self, admin_identifier_format_t format, server_config_client_t *server_config_client,
              table_meta_client_t *table_meta_client, const cluster_semilattice_metadata_t &metadata,
              ql::datum_t *row_out) const;
};

struct backfill_job_report_t : job_report_common_t {
  backfill_job_report_t() = default;
  backfill_job_report_t(const uuid_u &id, double duration, const server_id_t &server, const uuid_u &table_,
                        bool ready_, double progress, const server_id_t &source, const server_id_t &destination)
      : job_report_common_t("backfill", id, duration, {server, source, destination}),
        table(table_),
        ready(ready_),
        progress_done(progress),
        source_server(source),
        destination_server(destination) {}
  void merge_details(const backfill_job_report_t &other);
  bool add_info(admin_identifier_format_t format, server_config_client_t *server_config_client,
                table_meta_client_t *table_meta_client, const cluster_semilattice_metadata_t &metadata,
                ql::object_builder_t *info) const;

  uuid_u table;
  bool ready = false;
  double progress_done = 0;
  double progress_total = 1.0;
  server_id_t source_server = server_id_t::from_uuid(nil_uuid());
  server_id_t destination_server = server_id_t::from_uuid(nil_uuid());
};

struct disk_compaction_job_report_t : job_report_common_t {
  disk_compaction_job_report_t() = default;
  disk_compaction_job_report_t(const uuid_u &id, double duration, const server_id_t &server)
      : job_report_common_t("disk_compaction", id, duration, {server}) {}
  void merge_details(const disk_compaction_job_report_t &) {}
  bool add_info(admin_identifier_format_t, server_config_client_t *, table_meta_client_t *,
                const cluster_semilattice_metadata_t &, ql::object_builder_t *) const {
    return true;
  }
};

struct index_construction_job_report_t : job_report_common_t {
  index_construction_job_report_t() = default;
  index_construction_job_report_t(const uuid_u &id, double duration, const server_id_t &server, const uuid_u &table_,
                                  const std::string &index_, bool ready_, double done, double total)
      : job_report_common_t("index_construction", id, duration, {server}),
        table(table_),
        index(index_),
        ready(ready_),
        progress_done(done),
        progress_total(total) {}
  void merge_details(const index_construction_job_report_t &other);
  bool add_info(admin_identifier_format_t format, server_config_client_t *server_config_client,
                table_meta_client_t *table_meta_client, const cluster_semilattice_metadata_t &metadata,
                ql::object_builder_t *info) const;

  uuid_u table;
  std::string index;
  bool ready = false;
  double progress_done = 0;
  double progress_total = 0;
};

struct query_job_report_t : job_report_common_t {
  query_job_report_t() = default;
  query_job_report_t(const uuid_u &id, double duration, const server_id_t &server, const ip_and_port_t &client_,
                     const std::string &query_)
      : job_report_common_t("query", id, duration, {server}), client(client_), query(query_) {}
  void merge_details(const query_job_report_t &) {}
  bool add_info(admin_identifier_format_t format, server_config_client_t *server_config_client,
                table_meta_client_t *table_meta_client, const cluster_semilattice_metadata_t &metadata,
                ql::object_builder_t *info) const;

  ip_and_port_t client;
  std::string query;
};

// The row's key, and its parse: an array of a type and a uuid text.
ql::datum_t make_job_key(const std::string &type, const uuid_u &id);
bool parse_job_key(const ql::datum_t &key, std::string *type_out, uuid_u *id_out);

// The servers of a row, each by name or uuid text; the unknown ones left out.
ql::datum_t job_servers_to_datum(const std::set<server_id_t> &servers, admin_identifier_format_t format,
                                 server_config_client_t *server_config_client);
ql::datum_t job_row(const job_report_common_t &report, ql::datum_t servers, ql::datum_t info);

template <class report_t>
bool job_report_common_t::to_row(const report_t &self, admin_identifier_format_t format,
                                 server_config_client_t *server_config_client, table_meta_client_t *table_meta_client,
                                 const cluster_semilattice_metadata_t &metadata, ql::datum_t *row_out) const {
  ql::datum_t servers_datum = job_servers_to_datum(servers, format, server_config_client);
  if (servers_datum.arr_size() == 0) return false;
  ql::object_builder_t info;
  if (!self.add_info(format, server_config_client, table_meta_client, metadata, &info)) return false;
  *row_out = job_row(*this, std::move(servers_datum), std::move(info).to_datum());
  return true;
}

void serialize_ip_and_port(write_message_t *wm, const ip_and_port_t &x);
archive_result_t deserialize_ip_and_port(read_stream_t *s, ip_and_port_t *x);

template <cluster_version_t W, class T>
requires std::is_base_of_v<job_report_common_t, T> void serialize(write_message_t *wm, const T &x) {
  serialize<W>(wm, x.type);
  serialize<W>(wm, x.id);
  serialize<W>(wm, x.duration);
  serialize<W>(wm, x.servers);
  if constexpr (std::is_same_v<T, backfill_job_report_t>) {
    serialize<W>(wm, x.table);
    serialize<W>(wm, x.ready);
    serialize<W>(wm, x.progress_done);
    serialize<W>(wm, x.progress_total);
    serialize<W>(wm, x.source_server);
    serialize<W>(wm, x.destination_server);
  } else if constexpr (std::is_same_v<T, index_construction_job_report_t>) {
    serialize<W>(wm, x.table);
    serialize<W>(wm, x.index);
    serialize<W>(wm, x.ready);
    serialize<W>(wm, x.progress_done);
    serialize<W>(wm, x.progress_total);
  } else if constexpr (std::is_same_v<T, query_job_report_t>) {
    serialize_ip_and_port(wm, x.client);
    serialize<W>(wm, x.query);
  }
}

template <cluster_version_t W, class T>
requires std::is_base_of_v<job_report_common_t, T> archive_result_t deserialize(read_stream_t *s, T *x) {
  archive_result_t res = archive_result_t::SUCCESS;
  const auto read = [&](auto *field) {
    if (res == archive_result_t::SUCCESS) res = deserialize<W>(s, field);
  };
  read(&x->type);
  read(&x->id);
  read(&x->duration);
  read(&x->servers);
  if constexpr (std::is_same_v<T, backfill_job_report_t>) {
    read(&x->table);
    read(&x->ready);
    read(&x->progress_done);
    read(&x->progress_total);
    read(&x->source_server);
    read(&x->destination_server);
  } else if constexpr (std::is_same_v<T, index_construction_job_report_t>) {
    read(&x->table);
    read(&x->index);
    read(&x->ready);
    read(&x->progress_done);
    read(&x->progress_total);
  } else if constexpr (std::is_same_v<T, query_job_report_t>) {
    if (res == archive_result_t::SUCCESS) res = deserialize_ip_and_port(s, &x->client);
    read(&x->query);
  }
  return res;
}
