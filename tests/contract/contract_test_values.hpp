#pragma once
// Test helper: server, proxy, contract and branch ids told apart by their first byte, and their 16-byte forms; server
// names; a configuration of one server; birth certificates of branches born from the zero version.

#include <stdint.h>

#include <string>
#include <utility>

#include "base/archive/test_streams.hpp"
#include "contract/contract_metadata.hpp"

namespace contract_test {

inline uuid_u id(uint8_t first_byte) {
  uuid_u u = nil_uuid();
  u.data()[0] = first_byte;
  u.data()[15] = 0x0c;
  return u;
}

inline server_id_t server(uint8_t first_byte) { return server_id_t::from_uuid(id(first_byte)); }
inline server_id_t proxy(uint8_t first_byte) { return server_id_t::from_proxy_uuid(id(first_byte)); }

// A server id as the archive writes it: the proxy flag in bit 0x40 of byte 8.
inline std::string server_bytes(const server_id_t &s) {
  std::string bytes = archive_test::uuid_bytes(s.get_uuid());
  if (s.is_proxy())
    bytes[8] = static_cast<char>(bytes[8] | 0x40);
  return bytes;
}

inline std::pair<uint64_t, name_string_t> name(uint64_t version, const char *text) {
  return {version, name_string_t::guarantee_valid(text)};
}

// Born at the timestamp from the zero version over the whole universe.
inline branch_birth_certificate_t zero_born(uint64_t initial_timestamp) {
  branch_birth_certificate_t c;
  c.initial_timestamp = state_timestamp_t{initial_timestamp};
  c.origin = region_map_t<version_t>(region_t::universe(), version_t::zero());
  return c;
}

// One shard with the server as its only replica and its primary, and the server named "a".
inline table_config_and_shards_t one_server_config(const server_id_t &s) {
  table_config_and_shards_t config;
  config.config.shards.resize(1);
  config.config.shards[0].all_replicas = {s};
  config.config.shards[0].primary_replica = s;
  config.server_names.names[s] = name(1, "a");
  return config;
}

using archive_test::bytes;

}  // namespace contract_test
