#pragma once
// The next contract of one fragment of a table: from the contract in force, the configuration of the user shard the
// fragment lies in, what each server acknowledged of that contract over the fragment, and which servers see which.

#include <map>
#include <optional>
#include <utility>

#include "base/containers/empty_value.hpp"
#include "contract/contract_metadata.hpp"
#include "core/concurrency/watchable_map.hpp"

// A present key (a, b): server a sees server b. An absent key (a, a): nothing is known of a's connections.
typedef watchable_map_t<std::pair<server_id_t, server_id_t>, empty_value_t> server_connections_map_t;

// One server's acknowledgement restricted to one fragment of a table.
class ack_fragment_t {
 public:
  bool operator==(const ack_fragment_t &other) const = default;

  contract_ack_t::state_t state = contract_ack_t::state_t::primary_need_branch;
  std::optional<branch_id_t> branch;
  // The ack's own version over the fragment; absent when the ack carries none.
  std::optional<version_t> raw_version;
  // The timestamp of the latest version that the server's version and the fragment's current branch share; only for
  // voters of a contract that is not emergency-repaired.
  std::optional<state_timestamp_t> canonical_timestamp;
};

// The server is one of the contract's voters or of its temp_voters.
bool is_voting(const contract_t &c, const server_id_t &s);

// Moves the fragment one safe step towards its configuration: replicas added and dropped, a change of voters begun
// through temp_voters or completed, a primary appointed, kept, handed over or dropped. Pure apart from the lookups in
// the connections map.
contract_t calculate_contract(const contract_t &old_c, const table_config_t::shard_t &config,
                              const std::map<server_id_t, ack_fragment_t> &acks,
                              server_connections_map_t *connections_map);
