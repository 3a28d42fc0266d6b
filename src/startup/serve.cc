// The serving sequence. The cluster port connects this process with the other servers of the cluster (joining those
// of --join before anything else is built); the driver port and the administrative HTTP port serve clients.

#include "startup/serve.hpp"

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <memory>

#include "runtime/daemonize.hpp"
#include "io/network/address.hpp"
#include "io/network/network_errors.hpp"
#include "runtime/thread_pool.hpp"
#include "extproc/extproc_pool.hpp"
#include "extproc/http_destination.hpp"
#include "frontend/driver/administrative_http_server.hpp"
#include "frontend/driver/server.hpp"
#include "directory/network_logger.hpp"
#include "admin/issues/table_issues.hpp"
#include "admin/jobs/jobs_manager.hpp"
#include "logs/server/log_server.hpp"
#include "logs/thread_pool_log_writer.hpp"
#include "startup/cluster_secret_file.hpp"
#include "startup/initial_join.hpp"
#include "startup/memory_checker.hpp"
#include "startup/serve_directory.hpp"
#include "startup/serve_listeners.hpp"
#include "startup/serve_tables.hpp"
#include "startup/startup_bodies.hpp"
#include "startup/startup_metadata.hpp"
#include "startup/version_check.hpp"
#include "auth/metadata.hpp"
#include "persist/file.hpp"
#include "persist/metadata_persisters.hpp"
#include "admin/real_quql_cluster_interface.hpp"
#include "servers/auto_reconnector.hpp"
#include "servers/config.hpp"
#include "server_config/directory_server_config_client.hpp"
#include "server_config/server_config_server.hpp"
#include "admin/stats/stat_manager.hpp"
#include "admin/system/system_table_backends.hpp"
#include "routing/table_query_bcard.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/watchable_map_transform.hpp"
#include "base/containers/empty_value.hpp"
#include "base/containers/name_string.hpp"
#include "base/errors.hpp"
#include "base/logger.hpp"
#include "perfmon/core.hpp"
#include "startup/stage_times_file.hpp"
#include "query/context.hpp"
#include "frontend/query_server.hpp"
#include "query/worker_js_job.hpp"
#include "rpc/connectivity/cluster.hpp"
#include "rpc/connectivity/message_tags.hpp"
#include "rpc/connectivity/server_id.hpp"
#include "rpc/directory/map_read_manager.hpp"
#include "rpc/directory/map_write_manager.hpp"
#include "rpc/directory/read_manager.hpp"
#include "rpc/directory/write_manager.hpp"
#include "rpc/mailbox/mailbox_manager.hpp"
#include "rpc/semilattice/semilattice_manager.hpp"
#include "rpc/semilattice/watchable.hpp"

namespace {

// The heartbeat timeout that the connections follow; a value beyond the signed range counts as the largest one.
int64_t heartbeat_timeout_of(const heartbeat_semilattice_metadata_t &metadata) {
  const uint64_t timeout = metadata.heartbeat_timeout_ms.get_ref();
  return timeout > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                              : static_cast<int64_t>(timeout);
}

// Whether the cluster's "admin" user has a password, which a server without one may not join.
bool has_admin_password(const auth_semilattice_metadata_t &metadata) {
  auto it = metadata.users.find(auth::username_t("admin"));
  return it != metadata.users.end() && it->second.get_ref().has_value() &&
         !it->second.get_ref()->get_password().is_empty();
}

// "address" for a set of exactly one, "addresses" otherwise (the empty set stands for all of them).
const char *address_plural(const std::set<ip_address_t> &addresses) { return addresses.size() == 1 ? "" : "es"; }

// Where the HTTP requests of queries may connect: never to these ports (0 for none) at an address of this machine.
http_destinations_t http_term_destinations(bool allow_local, std::initializer_list<int> ports) {
  http_destinations_t destinations;
  destinations.allow_local = allow_local;
  for (int port : ports) {
    if (port > 0)
      destinations.own_ports.push_back(static_cast<uint16_t>(port));
  }
  for (const ip_address_t &address : get_machine_ip_addresses())
    destinations.own_addresses.push_back(http_address_bytes(address));
  return destinations;
}

void log_bind_addresses(const service_ports_t &ports) {
  const std::set<ip_address_t> machine_addresses = get_machine_ip_addresses();
  logNTC("Listening on cluster address%s: %s\n", address_plural(ports.cluster_bind_addresses),
         format_bind_addresses(ports.cluster_bind_addresses, machine_addresses).c_str());
  logNTC("Listening on driver address%s: %s\n", address_plural(ports.driver_bind_addresses),
         format_bind_addresses(ports.driver_bind_addresses, machine_addresses).c_str());
  logNTC("Listening on http address%s: %s\n", address_plural(ports.http_bind_addresses),
         format_bind_addresses(ports.http_bind_addresses, machine_addresses).c_str());
}

// Only when the process is not bound to all addresses.
void log_bind_hint(const serve_info_t &serve_info) {
  if (serve_info.service_ports.bind_addresses.empty())
    return;
  if (serve_info.config_file_path) {
    logNTC(
        "To fully expose Quillmoor on the network, bind to all addresses by adding `bind=all' to the config file "
        "(%s).",
        serve_info.config_file_path->c_str());
  } else {
    logNTC(
        "To fully expose Quillmoor on the network, bind to all addresses by running quillmoor with the `--bind "
        "all` command line option.");
  }
}

}  // namespace

bool serve(disk_io_service_t *io_backender, const base_path_t &base_path, metadata_file_t *metadata_file,
           const serve_info_t &serve_info, os_signal_cond_t *stop_cond) {
  return do_serve(true, io_backender, base_path, metadata_file, serve_info, stop_cond, "");
}

bool serve_proxy(const serve_info_t &serve_info, const std::string &initial_password, os_signal_cond_t *stop_cond) {
  return do_serve(false, nullptr, base_path_t("."), nullptr, serve_info, stop_cond, initial_password);
}

bool do_serve(bool i_am_a_server, disk_io_service_t *io_backender, const base_path_t &base_path,
              metadata_file_t *metadata_file, const serve_info_t &serve_info, os_signal_cond_t *stop_cond,
              const std::string &proxy_initial_password) {
  try {
    // The operating system as the version checker reports it.
    const std::string os_description = describe_os_version();
    thread_pool_log_writer_t log_writer;
    // The worker processes, first of the services and last to go: one handle per event-loop thread.
    extproc_pool_t extproc_pool(get_thread_count());

    // The starting values of the replicated metadata and this process's identity.
    cluster_semilattice_metadata_t cluster_metadata;
    auth_semilattice_metadata_t auth_metadata;
    heartbeat_semilattice_metadata_t heartbeat_metadata;
    server_id_t server_id;
    if (i_am_a_server) {
      guarantee(proxy_initial_password.empty());
      cond_t non_interruptor;
      metadata_file_t::read_txn_t txn(metadata_file, &non_interruptor);
      cluster_metadata = txn.read(metadata_key_cluster_semilattice(), &non_interruptor);
      auth_metadata = txn.read(metadata_key_auth_semilattice(), &non_interruptor);
      heartbeat_metadata = txn.read(metadata_key_heartbeat_semilattice(), &non_interruptor);
      server_id = txn.read(metadata_key_server_id(), &non_interruptor);
    } else {
      server_id = server_id_t::generate_proxy_id();
      auth_metadata = make_initial_auth_metadata(proxy_initial_password);
      heartbeat_metadata = make_initial_heartbeat_metadata();
    }

    // The cluster layer: the connection manager, then the services under their tags, then the run.
    connectivity_cluster_t connectivity_cluster;
    mailbox_manager_t mailbox_manager(&connectivity_cluster, mailbox_tag);
    semilattice_manager_t<cluster_semilattice_metadata_t> cluster_metadata_manager(
        &connectivity_cluster, cluster_semilattice_tag, cluster_metadata);
    semilattice_manager_t<auth_semilattice_metadata_t> auth_metadata_manager(&connectivity_cluster,
                                                                             auth_semilattice_tag, auth_metadata);
    semilattice_manager_t<heartbeat_semilattice_metadata_t> heartbeat_metadata_manager(
        &connectivity_cluster, heartbeat_semilattice_tag, heartbeat_metadata);
    directory_read_manager_t<cluster_directory_metadata_t> directory_read_manager(&connectivity_cluster, directory_tag);
    directory_map_read_manager_t<uuid_u, table_manager_bcard_t> table_directory_read_manager(
        &connectivity_cluster, table_manager_directory_tag);
    directory_map_read_manager_t<std::pair<uuid_u, uuid_u>, table_query_bcard_t> table_query_directory_read_manager(
        &connectivity_cluster, table_query_directory_tag);
    directory_map_read_manager_t<server_id_t, empty_value_t> server_connection_read_manager(
        &connectivity_cluster, server_connection_directory_tag);

    // Who is who in the cluster: this server's configuration service, every process's view of the servers from
    // the directory, and the lines and the set of the processes that come and go.
    std::unique_ptr<server_config_server_t> server_config_server;
    if (i_am_a_server) {
      server_config_server = std::make_unique<server_config_server_t>(&mailbox_manager, metadata_file);
    }
    directory_server_config_client_t server_config_client(&mailbox_manager, directory_read_manager.get_peer_values(),
                                                          server_connection_read_manager.get_map());
    network_logger_t network_logger(connectivity_cluster.get_me(), directory_read_manager.get_peer_values());
    // Every process answers the others' requests for the lines of its log file.
    log_server_t log_server(&mailbox_manager, &log_writer);
    // Every process, a proxy too, answers the cluster's requests for its performance counters.
    stat_manager_t stat_manager(&mailbox_manager, server_id);

    semilattice_watchable_t<heartbeat_semilattice_metadata_t> heartbeat_watchable(
        heartbeat_metadata_manager.get_root_view());
    std::unique_ptr<watchable_t<int64_t>> heartbeat_timeout = heartbeat_watchable.subview(&heartbeat_timeout_of);
    std::shared_ptr<semilattice_readwrite_view_t<auth_semilattice_metadata_t>> auth_view =
        auth_metadata_manager.get_root_view();

    const service_ports_t &ports = serve_info.service_ports;
    const cluster_access_t cluster_access =
        make_cluster_access(serve_info.cluster_secret, ports.cluster_bind_addresses);
    std::unique_ptr<connectivity_cluster_t::run_t> cluster_run = start_cluster_run(
        &connectivity_cluster, server_id, ports, serve_info.join_delay_seconds, heartbeat_timeout.get(),
        [auth_view]() { return has_admin_password(auth_view->get()); }, cluster_access);
    if (ports.port != 0) {
      guarantee(serve_info.service_ports.port == cluster_run->get_port());
    }
    logNTC("Listening for intracluster connections on port %d\n", cluster_run->get_port());
    auto_reconnector_t auto_reconnector(&connectivity_cluster, cluster_run.get(),
                                        server_config_client.get_peer_to_server_map(),
                                        server_config_client.get_server_to_peer_map(), serve_info.join_delay_seconds,
                                        serve_info.reconnect_timeout_seconds * 1000);

    std::unique_ptr<initial_joiner_t> initial_joiner;
    if (!serve_info.peer_addresses.empty()) {
      initial_joiner = std::make_unique<initial_joiner_t>(&connectivity_cluster, cluster_run.get(),
                                                          serve_info.peer_addresses, serve_info.join_delay_seconds, -1);
      try {
        wait_interruptible(initial_joiner->get_ready_signal(), stop_cond);
      } catch (const interrupted_exc_t &) {
        return false;
      }
    }

    // Queries reach the users and permissions through the context, and the databases through the system database's
    // interface, which is set below once the administration objects exist.
    ql::worker_js_source_t js_source(&extproc_pool);
    query_context_t query_context(&js_source, &mailbox_manager, nullptr, auth_view, get_global_perfmon_collection(),
                                  serve_info.http_term_proxy);
    // The tables: a server hosts those it is told to and those it stored, within the cache size its configuration
    // service works out; a proxy only follows them. The managers of all tables are found in the directory.
    watchable_map_value_transform_t<peer_id_t, cluster_directory_metadata_t, multi_table_manager_bcard_t>
        multi_table_manager_directory(
            directory_read_manager.get_peer_values(),
            [](const cluster_directory_metadata_t *entry) { return &entry->multi_table_manager_bcard; });
    std::unique_ptr<watchable_t<uint64_t>> actual_cache_size;
    std::optional<serve_tables_t::hosting_t> hosting;
    if (i_am_a_server) {
      actual_cache_size = server_config_server->get_actual_cache_size_bytes();
      hosting = serve_tables_t::hosting_t{io_backender,
                                          base_path,
                                          metadata_file,
                                          &query_context,
                                          server_config_client.get_server_config_map(),
                                          server_config_client.get_connections_map(),
                                          actual_cache_size.get()};
    }
    auto tables = std::make_unique<serve_tables_t>(server_id, &mailbox_manager, &multi_table_manager_directory,
                                                   table_directory_read_manager.get_map(), &server_config_client,
                                                   hosting, get_global_perfmon_collection());

    // The tables hosted here whose indexes were made under an older query language are named in the log.
    if (i_am_a_server) {
      log_outdated_indexes_on_start(tables->get_multi_table_manager(), cluster_metadata_manager.get_root_view()->get(),
                                    stop_cond);
    }

    // The administration objects, all at home on this thread: the interface of the user databases, then the system
    // database around it, whose interface is the one queries call.
    auto admin = std::make_unique<real_quql_cluster_interface_t>(
        &mailbox_manager, auth_view, cluster_metadata_manager.get_root_view(), &query_context, &server_config_client,
        tables->get_table_meta_client(), table_query_directory_read_manager.get_map(),
        tables->get_multi_table_manager());
    auto system_tables = std::make_unique<system_table_backends_t>(
        system_table_services_of(admin.get(), auth_view, cluster_metadata_manager.get_root_view(),
                                 heartbeat_metadata_manager.get_root_view(), tables->get_table_meta_client(),
                                 &server_config_client, &mailbox_manager, directory_read_manager.get_peer_values()));
    admin->system_table_backends = system_tables->get_admin_tables();
    query_context.cluster_interface = system_tables->get_cluster_interface();

    // A server warns in its log while more and more of it is swapped out.
    std::unique_ptr<memory_checker_t> memory_checker;
    if (i_am_a_server) {
      memory_checker = std::make_unique<memory_checker_t>();
    }

    // This process's directory entry, with a server's configuration and cache size kept up to date in it, published
    // to every peer with the set of processes it sees and the cards of the tables it hosts.
    auto directory_entry = std::make_unique<directory_entry_var_t>(
        make_directory_entry(i_am_a_server, server_id, connectivity_cluster.get_me(), serve_info, *cluster_run,
                             tables->get_multi_table_manager()->get_multi_table_manager_bcard()));
    // Every process reports its jobs and stops its queries when the jobs table asks.
    auto jobs_manager = std::make_unique<jobs_manager_t>(
        &mailbox_manager, server_id, &query_context, [&tables] { return tables->any_compaction_running(); },
        tables->get_multi_table_manager());
    // A server answers for its log-write and memory problems; a proxy, which has no memory checker, does not.
    std::unique_ptr<local_issue_server_t> local_issue_server;
    if (i_am_a_server) {
      local_issue_server = std::make_unique<local_issue_server_t>(
          &mailbox_manager, log_writer.get_log_write_issue_tracker(), memory_checker->get_memory_issue_tracker());
    }
    directory_entry->apply_atomic_op([&](cluster_directory_metadata_t *entry) {
      entry->log_mailbox = log_server.get_business_card().address.addr;
      entry->jobs_mailbox = jobs_manager->get_business_card();
      entry->get_stats_mailbox_address = stat_manager.get_address().addr;
      if (local_issue_server != nullptr) entry->local_issue_bcard = local_issue_server->get_business_card();
      return true;
    });
    std::unique_ptr<directory_field_copier_t<uint64_t>> cache_size_copier;
    std::unique_ptr<watchable_t<server_config_versioned_t>> own_config;
    std::unique_ptr<directory_field_copier_t<server_config_versioned_t>> config_copier;
    if (i_am_a_server) {
      directory_entry->apply_atomic_op([&](cluster_directory_metadata_t *entry) {
        entry->server_config_business_card = server_config_server->get_business_card();
        return true;
      });
      cache_size_copier = std::make_unique<directory_field_copier_t<uint64_t>>(
          actual_cache_size.get(), directory_entry.get(), &cluster_directory_metadata_t::actual_cache_size_bytes);
      own_config = server_config_server->get_config();
      config_copier = std::make_unique<directory_field_copier_t<server_config_versioned_t>>(
          own_config.get(), directory_entry.get(), &cluster_directory_metadata_t::server_config);
    }
    std::unique_ptr<watchable_t<cluster_directory_metadata_t>> directory_entry_view = directory_entry->get_watchable();
    auto directory_writer = std::make_unique<directory_write_manager_t<cluster_directory_metadata_t>>(
        &connectivity_cluster, directory_tag, directory_entry_view.get());
    auto server_connection_writer = std::make_unique<directory_map_write_manager_t<server_id_t, empty_value_t>>(
        &connectivity_cluster, server_connection_directory_tag, network_logger.get_local_connections_map());
    std::unique_ptr<directory_map_write_manager_t<uuid_u, table_manager_bcard_t>> table_directory_writer;
    std::unique_ptr<directory_map_write_manager_t<std::pair<uuid_u, uuid_u>, table_query_bcard_t>>
        table_query_directory_writer;
    if (i_am_a_server) {
      multi_table_manager_t *multi_table_manager = tables->get_multi_table_manager();
      table_directory_writer = std::make_unique<directory_map_write_manager_t<uuid_u, table_manager_bcard_t>>(
          &connectivity_cluster, table_manager_directory_tag, multi_table_manager->get_table_manager_bcards());
      table_query_directory_writer =
          std::make_unique<directory_map_write_manager_t<std::pair<uuid_u, uuid_u>, table_query_bcard_t>>(
              &connectivity_cluster, table_query_directory_tag, multi_table_manager->get_table_query_bcards());
    }

    auto query_server =
        std::make_unique<qmo_query_server_t>(ports.driver_bind_addresses, ports.quql_port, &query_context,
                                             &server_config_client, server_id, serve_info.max_client_connections);
    logNTC("Listening for client driver connections on port %d\n", query_server->get_port());
    set_directory_driver_port(directory_entry.get(), query_server->get_port());

    // A server keeps the replicated records in its metadata file from now on; a proxy has none.
    std::unique_ptr<metadata_persisters_t> metadata_persisters;
    if (i_am_a_server) {
      metadata_persisters = std::make_unique<metadata_persisters_t>(
          metadata_file, cluster_metadata_manager.get_root_view(), auth_metadata_manager.get_root_view(),
          heartbeat_metadata_manager.get_root_view());
    }

    std::unique_ptr<administrative_http_server_t> http_server;
    if (ports.http_admin_disabled) {
      logNTC("Administrative HTTP connections are disabled.\n");
    } else {
      guarantee(serve_info.service_ports.http_port < 65536);
      http_server = std::make_unique<administrative_http_server_t>(
          ports.http_bind_addresses, ports.http_port, query_server->get_query_server(), serve_info.web_assets_directory,
          serve_info.max_client_connections);
      logNTC("Listening for administrative HTTP connections on port %d\n", http_server->get_port());
      set_directory_http_port(directory_entry.get(), http_server->get_port());
    }
    // Only now are all the ports known that the HTTP requests of queries must never reach.
    query_context.http_destinations.publish(http_term_destinations(
        serve_info.http_term_allow_local,
        {cluster_run->get_port(), query_server->get_port(), http_server != nullptr ? http_server->get_port() : 0}));

    log_bind_addresses(ports);
    log_bind_hint(serve_info);
    log_missing_cluster_secret(cluster_access);

    if (i_am_a_server) {
      logNTC("Server ready, \"%s\" %s\n", own_config->get().config.name.c_str(), server_id.print().c_str());
    } else {
      logNTC("Proxy ready, %s", server_id.print().c_str());
    }
    // A process started with --daemon lets the command that started it end, once the lines logged so far are
    // written (and so are in that command's output too).
    log_writer.wait_until_written();
    os_report_daemon_started();
    // A server asks the update service about newer releases, unless told not to. Its worker process comes after the
    // daemon's start is reported, so that it holds none of the launching command's streams.
    std::unique_ptr<version_checker_t> version_checker;
    if (i_am_a_server && serve_info.check_for_updates) {
      version_checker = std::make_unique<version_checker_t>(&query_context, os_description,
                                                            tables->get_table_meta_client(), &server_config_client);
    }

    stage_times_file_t stage_times_file;
    stop_cond->wait_lazily_unordered();
    logNTC("Server got %s; shutting down...", stop_cond->get_source_signal_name().c_str());

    version_checker.reset();
    http_server.reset();
    // Every change of the three records seen so far goes into the file before clients are cut off.
    if (metadata_persisters != nullptr) {
      cond_t non_interruptor;
      metadata_persisters->stop_and_flush(&non_interruptor);
    }
    logNTC("Shutting down client connections...\n");
    query_server.reset();
    logNTC("All client connections closed.\n");
    logNTC(
        "Shutting down storage engine... (This may take a while if you had a lot of unflushed data in the writeback "
        "cache.)\n");
    table_query_directory_writer.reset();
    table_directory_writer.reset();
    server_connection_writer.reset();
    directory_writer.reset();
    config_copier.reset();
    cache_size_copier.reset();
    directory_entry_view.reset();
    directory_entry.reset();
    local_issue_server.reset();
    jobs_manager.reset();
    memory_checker.reset();
    query_context.cluster_interface = nullptr;
    admin->system_table_backends = admin_system_tables_t();
    system_tables.reset();
    admin.reset();
    tables.reset();
    logNTC("Storage engine shut down.\n");
  } catch (const address_in_use_exc_t &e) {
    logERR("%s.\n", e.what());
    return false;
  } catch (const tcp_socket_exc_t &e) {
    logERR("%s.\n", e.what());
    return false;
  }
  return true;
}

std::vector<peer_address_t> resolve_join_targets(const std::vector<host_and_port_t> &joins) {
  std::vector<peer_address_t> peers;
  for (const host_and_port_t &join : joins) {
    const bool duplicate = std::any_of(peers.begin(), peers.end(),
                                       [&](const peer_address_t &peer) { return peer.primary_host() == join; });
    if (duplicate) {
      logWRN("Duplicate peer in --join parameters, ignoring: '%s:%d'", join.host().c_str(),
             static_cast<int>(join.port().value()));
      continue;
    }
    peers.emplace_back(std::set<host_and_port_t>{join});
  }
  return peers;
}

std::string format_bind_addresses(std::set<ip_address_t> addresses, const std::set<ip_address_t> &machine_addresses) {
  if (addresses.empty())
    addresses = machine_addresses;
  std::string text;
  for (const ip_address_t &address : addresses) {
    if (!text.empty())
      text += ", ";
    text += address.to_string();
  }
  return text;
}
