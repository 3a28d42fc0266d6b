#pragma once
// The configuration of a server that an administrator may change (its name, its tags and its cache size), the same
// with the version counter under which a server stores and publishes it, and the map of server names that table
// configurations keep to name servers that are not connected. Written in the current cluster version, read in
// versions 6, 7 and 8, whose forms are the same.

#include <stdint.h>

#include <map>
#include <optional>
#include <set>
#include <utility>

#include "base/archive/archive.hpp"
#include "base/containers/name_string.hpp"
#include "rpc/connectivity/server_id.hpp"

template <cluster_version_t W>
concept server_config_readable_version =
    W == cluster_version_t::v2_1 || W == cluster_version_t::v2_2 || W == cluster_version_t::v2_3;

class server_config_t {
 public:
  name_string_t name;
  std::set<name_string_t> tags;
  // Empty for automatic sizing.
  std::optional<uint64_t> cache_size_bytes;

  bool operator==(const server_config_t &other) const = default;
};

class server_config_versioned_t {
 public:
  server_config_t config;
  // Raised by one for every accepted change.
  uint64_t version = 0;

  bool operator==(const server_config_versioned_t &other) const = default;
};

class server_name_map_t {
 public:
  // The name stored for the server. A server that is missing is logged as an internal error and named
  // "__unknown_server__".
  name_string_t get(const server_id_t &server) const;

  bool operator==(const server_name_map_t &other) const = default;

  // For each server, the version of its configuration at which it took the name, and the name.
  std::map<server_id_t, std::pair<uint64_t, name_string_t>> names;
};

// The name, the tags (a varint count and each tag, in order) and the cache size (a presence byte and 8 bytes).
template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const server_config_t &x);
template <cluster_version_t W>
requires server_config_readable_version<W> archive_result_t deserialize(read_stream_t *s, server_config_t *x);

// The configuration, then the version (8 bytes).
template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const server_config_versioned_t &x);
template <cluster_version_t W>
requires server_config_readable_version<W> archive_result_t deserialize(read_stream_t *s, server_config_versioned_t *x);

// A varint count, then per server in order its id (16 bytes), the version (8 bytes) and the name.
template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const server_name_map_t &x);
template <cluster_version_t W>
requires server_config_readable_version<W> archive_result_t deserialize(read_stream_t *s, server_name_map_t *x);
