// The rows of the server_status table.
#include "admin/server_tables/server_status_table.hpp"

#include <set>
#include <string>
#include <utility>

#include "admin/datum_adapter/datum_adapter.hpp"
#include "base/time.hpp"
#include "datum/configured_limits.hpp"
#include "datum/datum_builder.hpp"
#include "datum/error.hpp"
#include "server_config/directory_server_config_client.hpp"

namespace {

ql::datum_t strings_to_datum(const std::vector<std::string> &strings) {
  ql::array_builder_t builder(ql::configured_limits_t::unlimited);
  for (const std::string &s : strings) {
    builder.add(string_to_datum(s));
  }
  return std::move(builder).to_datum();
}

ql::datum_t addresses_to_datum(const std::set<host_and_port_t> &addresses) {
  ql::array_builder_t builder(ql::configured_limits_t::unlimited);
  for (const host_and_port_t &address : addresses) {
    ql::object_builder_t entry;
    entry.overwrite("host", string_to_datum(address.host()));
    entry.overwrite("port", port_to_datum(address.port().value()));
    builder.add(std::move(entry).to_datum());
  }
  return std::move(builder).to_datum();
}

}  // namespace

server_status_artificial_table_backend_t::server_status_artificial_table_backend_t(
    watchable_map_t<peer_id_t, cluster_directory_metadata_t> *_directory,
    directory_server_config_client_t *_server_config_client, admin_identifier_format_t identifier_format)
    : common_server_artificial_table_backend_t(_server_config_client, _directory),
      identifier_format_(identifier_format),
      connect_time_subscription_(
          _directory,
          [this](const peer_id_t &peer_id, const cluster_directory_metadata_t *metadata) {
            if (metadata == nullptr) {
              connect_times_.erase(peer_id);
            } else {
              connect_times_.emplace(peer_id, current_microtime());
            }
          },
          initial_call_t::YES) {}

server_status_artificial_table_backend_t::~server_status_artificial_table_backend_t() { begin_destruction(); }

bool server_status_artificial_table_backend_t::write_row(ql::datum_t, bool, ql::datum_t *, const signal_t *,
                                                         admin_err_t *error_out) {
  *error_out = admin_err_t{"It's illegal to write to the `quillmoor.server_status` table.", query_state_t::FAILED};
  return false;
}

ql::datum_t server_status_artificial_table_backend_t::connected_to(const server_id_t &server_id) {
  const std::map<server_id_t, std::set<server_id_t>> &connections = server_config_client->get_server_connections_map();
  const auto reported = connections.find(server_id);
  ql::object_builder_t builder;
  for (const auto &counted : server_config_client->get_connections_count_map()) {
    const server_id_t &other = counted.first;
    if (other == server_id) {
      continue;
    }
    ql::datum_t key;
    name_string_t name;
    if (!server_id_to_datum(other, identifier_format_, server_config_client, &key, &name)) {
      key = server_id_to_uuid_datum(other);
    }
    const ql::datum_t value = ql::datum_t::boolean(reported != connections.end() && reported->second.count(other) > 0);
    if (builder.add(key.as_str(), value)) {
      // Taken already: two servers of one name.
      guarantee(identifier_format_ == admin_identifier_format_t::NAME);
      std::string conflict_key = key.as_str().to_std() + "__conflict__" + other.print();
      for (char &c : conflict_key) {
        if (c == '-') {
          c = '_';
        }
      }
      if (builder.add(conflict_key.c_str(), value)) {
        rfail_datum(ql::base_exc_t::INTERNAL, "A server already has the duplicate name %s", conflict_key.c_str());
      }
    }
  }
  return std::move(builder).to_datum();
}

bool server_status_artificial_table_backend_t::build_row(const server_id_t &server_id, const peer_id_t &peer_id,
                                                         const cluster_directory_metadata_t &metadata, const signal_t *,
                                                         ql::datum_t *row_out, admin_err_t *) {
  const server_process_metadata_t &process_metadata = metadata.server_process;

  ql::object_builder_t process;
  process.overwrite("time_started", microtime_to_datum(process_metadata.time_started));
  process.overwrite("version", string_to_datum(process_metadata.version));
  process.overwrite("pid", ql::datum_t(static_cast<double>(process_metadata.pid)));
  process.overwrite("argv", strings_to_datum(process_metadata.argv));
  process.overwrite("cache_size_mb", ql::datum_t(static_cast<double>(metadata.actual_cache_size_bytes) / 1048576.0));

  ql::object_builder_t network;
  network.overwrite("hostname", string_to_datum(process_metadata.hostname));
  network.overwrite("cluster_port", port_to_datum(process_metadata.cluster_port));
  network.overwrite("quql_port", port_to_datum(process_metadata.reql_port));
  network.overwrite("http_admin_port", process_metadata.http_admin_port.has_value()
                                           ? port_to_datum(*process_metadata.http_admin_port)
                                           : ql::datum_t("<no http admin>"));
  network.overwrite("canonical_addresses", addresses_to_datum(process_metadata.canonical_addresses));
  network.overwrite("connected_to", connected_to(server_id));
  const auto connected = connect_times_.find(peer_id);
  network.overwrite("time_connected",
                    microtime_to_datum(connected != connect_times_.end() ? connected->second : current_microtime()));

  ql::object_builder_t row;
  row.overwrite("id", uuid_to_datum(server_id.get_uuid()));
  row.overwrite("name", name_to_datum(metadata.server_config.config.name));
  row.overwrite("process", std::move(process).to_datum());
  row.overwrite("network", std::move(network).to_datum());
  *row_out = std::move(row).to_datum();
  return true;
}
