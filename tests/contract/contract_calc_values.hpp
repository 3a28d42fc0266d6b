#pragma once
// Test helper for the contract calculations: five servers A < B < C < D < E in server order, contracts and shard
// configurations written in one line, acknowledgement fragments, and connection maps.

#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>

#include "base/containers/printf_buffer.hpp"
#include "contract/contract_test_values.hpp"
#include "contract/coordinator/calculate_contract.hpp"
#include "core/concurrency/watchable_map_var.hpp"

namespace contract_calc_test {

// Server order puts greater uuid bytes first.
inline const server_id_t A = contract_test::server(0xe0);
inline const server_id_t B = contract_test::server(0xd0);
inline const server_id_t C = contract_test::server(0xc0);
inline const server_id_t D = contract_test::server(0xb0);
inline const server_id_t E = contract_test::server(0xa0);
inline const server_id_t NONE = server_id_t();

typedef std::set<server_id_t> servers_t;
typedef contract_ack_t::state_t st;

inline contract_t contract(servers_t replicas, servers_t voters, std::optional<servers_t> temp_voters,
                           std::optional<server_id_t> primary, std::optional<server_id_t> hand_over = std::nullopt,
                           bool emergency_repaired = false) {
  contract_t c;
  c.replicas = std::move(replicas);
  c.voters = std::move(voters);
  c.temp_voters = std::move(temp_voters);
  if (primary.has_value())
    c.primary = contract_t::primary_t{*primary, hand_over};
  c.emergency_repaired = emergency_repaired;
  return c;
}

inline table_config_t::shard_t shard(servers_t all, servers_t nonvoting, server_id_t primary) {
  table_config_t::shard_t s;
  s.all_replicas = std::move(all);
  s.nonvoting_replicas = std::move(nonvoting);
  s.primary_replica = primary;
  return s;
}

inline ack_fragment_t frag(st state, std::optional<uint64_t> canonical = std::nullopt,
                           std::optional<uint64_t> raw = std::nullopt) {
  ack_fragment_t f;
  f.state = state;
  if (canonical.has_value())
    f.canonical_timestamp = state_timestamp_t{*canonical};
  if (raw.has_value())
    f.raw_version = version_t(contract_test::id(0x42), state_timestamp_t{*raw});
  return f;
}

typedef std::map<std::pair<server_id_t, server_id_t>, empty_value_t> connections_t;
typedef watchable_map_var_t<std::pair<server_id_t, server_id_t>, empty_value_t> connections_var_t;

// Every listed server reports its connections, and sees itself and the servers it is listed with.
inline connections_t sees(const std::map<server_id_t, servers_t> &seen) {
  connections_t out;
  for (const auto &[judge, targets] : seen) {
    out[{judge, judge}] = empty_value_t();
    for (const server_id_t &t : targets) out[{judge, t}] = empty_value_t();
  }
  return out;
}

// Born at the initial timestamp from the one parent version over the whole table.
inline branch_birth_certificate_t born_from(const version_t &parent, uint64_t initial) {
  branch_birth_certificate_t c;
  c.initial_timestamp = state_timestamp_t{initial};
  c.origin = region_map_t<version_t>(region_t::universe(), parent);
  return c;
}

inline std::string describe(const contract_t &c) {
  printf_buffer_t buf;
  debug_print(&buf, c);
  return std::string(buf.c_str()) + (c.emergency_repaired ? " emergency_repaired" : "");
}

}  // namespace contract_calc_test

// Readable failure messages in place of byte dumps.
inline void PrintTo(const contract_t &c, std::ostream *os) { *os << contract_calc_test::describe(c); }
inline void PrintTo(const region_t &r, std::ostream *os) {
  printf_buffer_t buf;
  debug_print(&buf, r);
  *os << buf.c_str();
}
