// Directory entries: their archive forms, field after field.

#include "directory/directory_metadata.hpp"

#include "base/archive/in_turn.hpp"
#include "base/archive/stl_types.hpp"

// Turns the two directory types into bytes and back, each by a writer that passes its fields by
// value and a reader that passes the same fields by address. The order of those lists is the
// archive format, so the two lists of a pair must match item for item. An entry passes its process
// as a single item, which is the type the first pair handles.
template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const server_process_metadata_t &x) {
  // Both plain ports are 16-bit numbers, so swapping them in one list alone would still decode
  // without an error and leave each port in the other's field.
  serialize_in_turn<W>(wm, x.version, x.time_started, x.pid, x.hostname, x.cluster_port, x.reql_port,
                       x.http_admin_port, x.canonical_addresses, x.argv);
}

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) archive_result_t deserialize(read_stream_t *s, server_process_metadata_t *x) {
  return deserialize_in_turn<W>(s, &x->version, &x->time_started, &x->pid, &x->hostname, &x->cluster_port,
                                &x->reql_port, &x->http_admin_port, &x->canonical_addresses, &x->argv);
}

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const cluster_directory_metadata_t &x) {
  // The jobs card is spelled out as its two addresses instead of being passed whole, so a field
  // added to that card travels only once it is named here and in the reader below.
  serialize_in_turn<W>(wm, x.server_id, x.peer_id, x.server_process, x.actual_cache_size_bytes,
                       x.multi_table_manager_bcard, x.jobs_mailbox.get_job_reports_mailbox_address,
                       x.jobs_mailbox.job_interrupt_mailbox_address, x.get_stats_mailbox_address, x.log_mailbox,
                       x.local_issue_bcard, x.server_config, x.server_config_business_card, x.peer_type);
}

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) archive_result_t
    deserialize(read_stream_t *s, cluster_directory_metadata_t *x) {
  return deserialize_in_turn<W>(s, &x->server_id, &x->peer_id, &x->server_process, &x->actual_cache_size_bytes,
                                &x->multi_table_manager_bcard, &x->jobs_mailbox.get_job_reports_mailbox_address,
                                &x->jobs_mailbox.job_interrupt_mailbox_address, &x->get_stats_mailbox_address,
                                &x->log_mailbox, &x->local_issue_bcard, &x->server_config,
                                &x->server_config_business_card, &x->peer_type);
}

// The template bodies live in this source file, so other files can link only against the
// instantiations made here.
template void serialize<cluster_version_t::CLUSTER>(write_message_t *, const server_process_metadata_t &);
template archive_result_t deserialize<cluster_version_t::CLUSTER>(read_stream_t *, server_process_metadata_t *);
template void serialize<cluster_version_t::CLUSTER>(write_message_t *, const cluster_directory_metadata_t &);
template archive_result_t deserialize<cluster_version_t::CLUSTER>(read_stream_t *, cluster_directory_metadata_t *);
