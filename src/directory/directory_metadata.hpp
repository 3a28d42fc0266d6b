#pragma once
// The entry that every process of a cluster publishes about itself under the directory's tag: who it is (server id,
// peer id, server or proxy), the process behind it (version, start time, pid, host, ports, addresses, command line),
// the cache it uses, its configuration, and the addresses of its services. Peers read it to find each other's table
// managers and configuration services. Its archive form exists in the current cluster version only.

#include <stdint.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/archive/archive.hpp"
#include "io/network/address.hpp"
#include "rpc/connectivity/server_id.hpp"
#include "rpc/mailbox/raw_mailbox.hpp"
#include "servers/config.hpp"
#include "servers/server_config_business_card.hpp"
#include "table_manager/table_metadata.hpp"

enum class cluster_directory_peer_type_t : int8_t {
  SERVER_PEER = 0,
  PROXY_PEER = 1,
};

ARCHIVE_RANGED_ENUM(cluster_directory_peer_type_t, int8_t, cluster_directory_peer_type_t::SERVER_PEER,
                    cluster_directory_peer_type_t::PROXY_PEER)

// The process behind a directory entry.
class server_process_metadata_t {
 public:
  std::string version;
  // Microseconds since 1970.
  uint64_t time_started = 0;
  int64_t pid = 0;
  std::string hostname;
  // The ports the listeners really got; no HTTP port when administrative HTTP is off.
  uint16_t cluster_port = 0;
  uint16_t reql_port = 0;
  std::optional<uint16_t> http_admin_port;
  std::set<host_and_port_t> canonical_addresses;
  std::vector<std::string> argv;

  bool operator==(const server_process_metadata_t &other) const = default;
};

// The cards of the services that report jobs, statistics, logs and local issues to the rest of the cluster. A
// process that runs none of these services publishes nil addresses.
class jobs_manager_business_card_t {
 public:
  raw_mailbox_t::address_t get_job_reports_mailbox_address;
  raw_mailbox_t::address_t job_interrupt_mailbox_address;

  bool operator==(const jobs_manager_business_card_t &other) const = default;
};

class cluster_directory_metadata_t {
 public:
  server_id_t server_id;
  peer_id_t peer_id;
  server_process_metadata_t server_process;
  uint64_t actual_cache_size_bytes = 0;
  multi_table_manager_bcard_t multi_table_manager_bcard;
  jobs_manager_business_card_t jobs_mailbox;
  raw_mailbox_t::address_t get_stats_mailbox_address;
  raw_mailbox_t::address_t log_mailbox;
  raw_mailbox_t::address_t local_issue_bcard;
  server_config_versioned_t server_config;
  // Absent for a proxy, which has no configuration service.
  std::optional<server_config_business_card_t> server_config_business_card;
  cluster_directory_peer_type_t peer_type = cluster_directory_peer_type_t::SERVER_PEER;

  bool operator==(const cluster_directory_metadata_t &other) const = default;
};

// In field order: the server id (16 bytes with the proxy flag), the peer id (16 bytes), the process (version text,
// start time and pid in 8 bytes each, host text, cluster and driver port in 2 bytes each, a presence byte and the
// HTTP port, the canonical addresses and the arguments as counted lists), the cache size (8 bytes), the table
// manager's card, the jobs card's two addresses, the statistics, log and local-issue addresses, the configuration,
// a presence byte and the configuration service's address, and the peer type (one byte: 0 or 1, RANGE_ERROR above).
template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const server_process_metadata_t &x);
template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) archive_result_t deserialize(read_stream_t *s, server_process_metadata_t *x);
template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const cluster_directory_metadata_t &x);
template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) archive_result_t deserialize(read_stream_t *s, cluster_directory_metadata_t *x);
