// This process's directory entry: the process description and the entry's first form, and the listener ports.

#include "startup/serve_directory.hpp"

#include "base/time.hpp"
#include "base/version.hpp"
#include "io/network/address.hpp"
#include "runtime/process_id.hpp"

namespace {

// Sets one port of the process description (the HTTP one is optional); the entry changes only when the port does.
template <class port_t>
void set_port(directory_entry_var_t *entry, port_t server_process_metadata_t::*field, int port) {
  // The cast keeps the low 16 bits, so callers must pass a port in 0..65535. For the HTTP field,
  // port_t is the optional type, so the value compared and stored below is an optional that holds
  // a port.
  const port_t value = static_cast<uint16_t>(port);
  entry->apply_atomic_op([&](cluster_directory_metadata_t *metadata) {
    port_t *published = &(metadata->server_process.*field);
    // An HTTP field without a port is unequal to any port, so the first one set counts as a
    // change. Returning false leaves the entry as it was: asked for 8080 and got 8080 publishes
    // nothing, asked for 0 and got 49152 does.
    if (*published == value)
      return false;
    *published = value;
    return true;
  });
}

}  // namespace

cluster_directory_metadata_t make_directory_entry(bool i_am_a_server, const server_id_t &server_id,
                                                  const peer_id_t &peer_id, const serve_info_t &serve_info,
                                                  const connectivity_cluster_t::run_t &cluster_run,
                                                  const multi_table_manager_bcard_t &multi_table_manager_bcard) {
  const service_ports_t &ports = serve_info.service_ports;
  cluster_directory_metadata_t entry;
  entry.server_id = server_id;
  entry.peer_id = peer_id;
  server_process_metadata_t *process = &entry.server_process;
  process->version = QUILLMOOR_VERSION_BANNER;
  process->time_started = current_microtime();
  process->pid = os_process_id();
  process->hostname = get_host_name();
  // The cluster run is already listening, so its port comes from the run itself. The driver and
  // HTTP ports below are still the requested ones, which set_port corrects later.
  process->cluster_port = static_cast<uint16_t>(cluster_run.get_port());
  process->reql_port = static_cast<uint16_t>(ports.quql_port);
  // With the HTTP listener disabled the field is left unset, which differs from publishing port 0.
  if (!ports.http_admin_disabled)
    process->http_admin_port = static_cast<uint16_t>(ports.http_port);
  process->canonical_addresses = cluster_run.get_canonical_addresses();
  // Peers can read this copy, so it relies on command_line already having the value of
  // --initial-password replaced.
  process->argv = serve_info.command_line;
  entry.multi_table_manager_bcard = multi_table_manager_bcard;
  entry.peer_type =
      i_am_a_server ? cluster_directory_peer_type_t::SERVER_PEER : cluster_directory_peer_type_t::PROXY_PEER;
  return entry;
}

void set_directory_driver_port(directory_entry_var_t *entry, int port) {
  set_port(entry, &server_process_metadata_t::reql_port, port);
}

void set_directory_http_port(directory_entry_var_t *entry, int port) {
  set_port(entry, &server_process_metadata_t::http_admin_port, port);
}
