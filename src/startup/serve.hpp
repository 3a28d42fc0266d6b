#pragma once
// The serving sequence: the body of a running server or proxy, which builds the process's components in a fixed
// order, listens on its ports, announces readiness, waits for the stop condition and takes everything down again in
// reverse order. Also the resolution of the --join targets and the text of bind addresses for the start-up lines.

#include <set>
#include <string>
#include <vector>

#include "base/base_path.hpp"
#include "core/os_signal_cond.hpp"
#include "io/network/address.hpp"
#include "startup/serve_info.hpp"

class disk_io_service_t;
class metadata_file_t;
class os_signal_cond_t;

// A server on its metadata file, with its tables' data files in the data directory. True after an orderly stop,
// false when serving failed to start.
bool serve(disk_io_service_t *io_backender, const base_path_t &base_path, metadata_file_t *metadata_file,
           const serve_info_t &serve_info, os_signal_cond_t *stop_cond);

// A proxy, which stores nothing; its admin user has the initial password.
bool serve_proxy(const serve_info_t &serve_info, const std::string &initial_password, os_signal_cond_t *stop_cond);

// Both of the above: a server has a metadata file, a data directory and an empty proxy password, a proxy neither.
bool do_serve(bool i_am_a_server, disk_io_service_t *io_backender, const base_path_t &base_path,
              metadata_file_t *metadata_file, const serve_info_t &serve_info, os_signal_cond_t *stop_cond,
              const std::string &proxy_initial_password);

// One peer address per --join entry, in order; an entry with the host text and port of an earlier one is skipped
// with a warning. Throws host_lookup_exc_t for a host that does not resolve.
std::vector<peer_address_t> resolve_join_targets(const std::vector<host_and_port_t> &joins);

// The addresses' texts in order, joined by ", "; the empty set (all addresses) shows every one of the machine's
// addresses.
std::string format_bind_addresses(std::set<ip_address_t> addresses, const std::set<ip_address_t> &machine_addresses);
