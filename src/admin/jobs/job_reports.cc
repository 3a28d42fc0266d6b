// Job reports: their merging, their rows and the wire form of a client's address.

#include "admin/jobs/job_reports.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>

#include <cmath>
#include <vector>

namespace {

// Turns reports of running jobs into rows and moves client addresses between servers in binary
// form. Partial reports of one job are combined by merge_details; add_info then fills the type's
// own info fields and returns false when the job should have no row. The caller passes that info
// and the result of job_servers_to_datum to job_row, which adds the key made by make_job_key.
// parse_job_key reads such a key back, so the two must keep the same layout. The same holds for
// serialize_ip_and_port and deserialize_ip_and_port, whose fields must stay in the same order and
// of the same width.
#define QM_JOB_NAMESPACE(name, text)                             \
  const uuid_u &name() {                                         \
    static const uuid_u id = parse_uuid(std::string(text));      \
    return id;                                                   \
  }

// The table and its database on the info object; false when the table is gone.
bool add_table(const uuid_u &table, admin_identifier_format_t format, table_meta_client_t *table_meta_client,
               const cluster_semilattice_metadata_t &metadata, ql::object_builder_t *info) {
  ql::datum_t table_datum, db_datum;
  if (!table_id_to_datum(table, format, metadata, table_meta_client, &table_datum, nullptr, &db_datum, nullptr)) {
    return false;
  }
  // Written only after the conversion succeeded, so a missing table leaves the info object as it
  // was.
  info->overwrite("table", table_datum);
  info->overwrite("db", db_datum);
  return true;
}

}  // namespace

// Each line defines a function that parses its text once, at the first call, and returns a
// reference to that same id from then on.
QM_JOB_NAMESPACE(backfill_job_namespace, "a5e1b38d-c712-42d7-ab4c-f177a3fb0d20")
QM_JOB_NAMESPACE(index_construction_job_namespace, "74d855a5-0c40-4930-a451-d1ce508ef2d2")
QM_JOB_NAMESPACE(disk_compaction_job_namespace, "b8766ece-d15c-4f96-bee5-c0edacf10c9c")
#undef QM_JOB_NAMESPACE

void backfill_job_report_t::merge_details(const backfill_job_report_t &other) {
  // The merged job is ready only when every part is. Done and total are summed separately, so
  // larger parts weigh more: 1 of 2 and 3 of 4 give 4 of 6.
  ready = ready && other.ready;
  progress_done += other.progress_done;
  progress_total += other.progress_total;
}

bool backfill_job_report_t::add_info(admin_identifier_format_t format, server_config_client_t *server_config_client,
                                     table_meta_client_t *table_meta_client,
                                     const cluster_semilattice_metadata_t &metadata, ql::object_builder_t *info) const {
  // A finished job gets no row, and testing ready first spares the table lookup.
  if (ready || !add_table(table, format, table_meta_client, metadata, info)) return false;
  ql::datum_t source, destination;
  // Both ends must be known. On this false the info object already holds table and db, so the
  // caller has to discard it.
  if (!server_id_to_datum(source_server, format, server_config_client, &source, nullptr) ||
      !server_id_to_datum(destination_server, format, server_config_client, &destination, nullptr)) {
    return false;
  }
  info->overwrite("source_server", source);
  info->overwrite("destination_server", destination);
  info->overwrite("progress", ql::datum_t(progress_done / progress_total));
  return true;
}

void index_construction_job_report_t::merge_details(const index_construction_job_report_t &other) {
  // As with backfills, one unfinished part keeps the whole job unfinished.
  ready = ready && other.ready;
  progress_done += other.progress_done;
  progress_total += other.progress_total;
}

bool index_construction_job_report_t::add_info(admin_identifier_format_t format, server_config_client_t *,
                                               table_meta_client_t *table_meta_client,
                                               const cluster_semilattice_metadata_t &metadata,
                                               ql::object_builder_t *info) const {
  if (ready || !add_table(table, format, table_meta_client, metadata, info)) return false;
  info->overwrite("index", ql::datum_t(datum_string_t(index)));
  // A job with a total of zero is shown at 0, which avoids dividing by zero.
  info->overwrite("progress", ql::datum_t(progress_total == 0 ? 0.0 : progress_done / progress_total));
  return true;
}

// Nothing is looked up here, so a query has a row in every case. The port becomes a double, which
// holds each 16-bit value exactly.
bool query_job_report_t::add_info(admin_identifier_format_t, server_config_client_t *, table_meta_client_t *,
                                  const cluster_semilattice_metadata_t &, ql::object_builder_t *info) const {
  info->overwrite("client_address", ql::datum_t(datum_string_t(client.ip().to_string())));
  info->overwrite("client_port", ql::datum_t(static_cast<double>(client.port().value())));
  info->overwrite("query", ql::datum_t(datum_string_t(query)));
  return true;
}

ql::datum_t make_job_key(const std::string &type, const uuid_u &id) {
  // The key is an array of two strings, the type and then the id as text.
  std::vector<ql::datum_t> key{ql::datum_t(datum_string_t(type)), ql::datum_t(datum_string_t(uuid_to_str(id)))};
  return ql::datum_t(std::move(key), ql::configured_limits_t());
}

bool parse_job_key(const ql::datum_t &key, std::string *type_out, uuid_u *id_out) {
  // The shape is checked before the elements are read, and their types before they are used as
  // strings, so a key of any other form gives false. The type is written last and stays untouched
  // on failure.
  if (key.get_type() != ql::datum_t::R_ARRAY || key.arr_size() != 2) return false;
  const ql::datum_t type = key.get(0), id = key.get(1);
  if (type.get_type() != ql::datum_t::R_STR || id.get_type() != ql::datum_t::R_STR) return false;
  if (!parse_uuid(id.as_str().to_std(), id_out)) return false;
  *type_out = type.as_str().to_std();
  return true;
}

ql::datum_t job_servers_to_datum(const std::set<server_id_t> &servers, admin_identifier_format_t format,
                                 server_config_client_t *server_config_client) {
  // The extra parentheses are needed: without them the line would declare a function instead of a
  // builder.
  ql::array_builder_t array((ql::configured_limits_t()));
  for (const server_id_t &server : servers) {
    ql::datum_t datum;
    // Servers that cannot be converted are left out, so the array can be shorter than the set.
    if (server_id_to_datum(server, format, server_config_client, &datum, nullptr)) array.add(datum);
  }
  return std::move(array).to_datum();
}

ql::datum_t job_row(const job_report_common_t &report, ql::datum_t servers, ql::datum_t info) {
  ql::object_builder_t row;
  row.overwrite("id", make_job_key(report.type, report.id));
  row.overwrite("type", ql::datum_t(datum_string_t(report.type)));
  // Durations are in microseconds, so 3000000 gives 3 seconds. A negative one stands for no known
  // duration and becomes null.
  row.overwrite("duration_sec",
                report.duration >= 0 ? ql::datum_t(report.duration / 1000000) : ql::datum_t::null());
  row.overwrite("servers", std::move(servers));
  row.overwrite("info", std::move(info));
  return std::move(row).to_datum();
}

void serialize_ip_and_port(write_message_t *wm, const ip_and_port_t &x) {
  const ip_address_t &ip = x.ip();
  // Both addresses start as zeros and both are written whatever the type, so the layout is fixed
  // and the unused one sends zeros rather than leftover memory. An address of neither family goes
  // out as type 0.
  in_addr v4{};
  in6_addr v6{};
  uint32_t scope = 0;
  int8_t type = 0;
  if (ip.is_ipv4()) {
    type = 1;
    v4 = ip.get_ipv4_addr();
  } else if (ip.is_ipv6()) {
    type = 2;
    v6 = ip.get_ipv6_addr();
    scope = ip.get_ipv6_scope_id();
  }
  serialize<cluster_version_t::CLUSTER>(wm, type);
  // The address structures are written as raw bytes, already in network order, and read back the
  // same way.
  wm->append(&v4, sizeof(v4));
  wm->append(&v6, sizeof(v6));
  serialize<cluster_version_t::CLUSTER>(wm, scope);
  serialize<cluster_version_t::CLUSTER>(wm, x.port().value());
}

archive_result_t deserialize_ip_and_port(read_stream_t *s, ip_and_port_t *x) {
  int8_t type;
  archive_result_t res = deserialize<cluster_version_t::CLUSTER>(s, &type);
  if (res != archive_result_t::SUCCESS) return res;
  // The type is checked before anything else is read; only 0, 1 and 2 are ever written.
  if (type < 0 || type > 2) return archive_result_t::RANGE_ERROR;
  in_addr v4;
  in6_addr v6;
  uint32_t scope;
  uint16_t port;
  // Each read runs only if the one before succeeded, so the first failure is the one returned, and
  // x is not changed.
  res = archive_internal::read_image(s, &v4);
  if (res == archive_result_t::SUCCESS) res = archive_internal::read_image(s, &v6);
  if (res == archive_result_t::SUCCESS) res = deserialize<cluster_version_t::CLUSTER>(s, &scope);
  if (res == archive_result_t::SUCCESS) res = deserialize<cluster_version_t::CLUSTER>(s, &port);
  if (res != archive_result_t::SUCCESS) return res;
  // Type 0 keeps this default address. For the others a socket address is filled in just to
  // construct the ip; its port stays zero, since the port is passed separately below.
  ip_address_t ip;
  if (type == 1) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = v4;
    ip = ip_address_t(reinterpret_cast<const sockaddr *>(&sa));
  } else if (type == 2) {
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_addr = v6;
    // The scope matters for IPv6 alone; for the other types it is read, to stay in step with the
    // stream, and then dropped.
    sa.sin6_scope_id = scope;
    ip = ip_address_t(reinterpret_cast<const sockaddr *>(&sa));
  }
  *x = ip_and_port_t(ip, port_t(port));
  return archive_result_t::SUCCESS;
}
