// Server configuration records: the lookup of a server's name and the archive forms.

#include "servers/config.hpp"

#include <string>

#include "base/archive/stl_types.hpp"
#include "base/logger.hpp"

// Looks up server names and turns the three configuration records into bytes and back. Writers and
// readers share one field order, and a record that contains another leaves that part to the inner
// record's own functions. A lookup that misses logs the ids that are known and returns a
// placeholder, so the caller still gets a name to show.
name_string_t server_name_map_t::get(const server_id_t &server) const {
  auto it = names.find(server);
  if (it != names.end()) {
    return it->second.second;
  }
  // Builds the list for the log as id=name, separated by commas; the name is the second half of
  // the stored pair.
  std::string found;
  for (const auto &entry : names) {
    if (!found.empty()) {
      found += ", ";
    }
    found += uuid_to_str(entry.first.get_uuid()) + "=" + entry.second.second.str();
  }
  if (names.empty()) {
    found = "(none)";
  }
  logERR("Internal error: Couldn't find server name for server ID. Expected: %s Found: %s Please file a bug report.",
         server.print().c_str(), found.c_str());
  return name_string_t::guarantee_valid("__unknown_server__");
}

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const server_config_t &x) {
  // The order is the format: deserialize reads name, tags and cache size in this same sequence, so
  // a reordering on one side alone would misread the data.
  serialize<W>(wm, x.name);
  serialize<W>(wm, x.tags);
  serialize<W>(wm, x.cache_size_bytes);
}

template <cluster_version_t W>
requires server_config_readable_version<W> archive_result_t deserialize(read_stream_t *s, server_config_t *x) {
  // Reading stops at the first field that fails, which can leave *x partly filled; its content
  // counts only after SUCCESS.
  archive_result_t res = deserialize<W>(s, &x->name);
  if (res != archive_result_t::SUCCESS) {
    return res;
  }
  res = deserialize<W>(s, &x->tags);
  if (res != archive_result_t::SUCCESS) {
    return res;
  }
  return deserialize<W>(s, &x->cache_size_bytes);
}

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const server_config_versioned_t &x) {
  serialize<W>(wm, x.config);
  serialize<W>(wm, x.version);
}

template <cluster_version_t W>
requires server_config_readable_version<W> archive_result_t deserialize(read_stream_t *s,
                                                                        server_config_versioned_t *x) {
  const archive_result_t res = deserialize<W>(s, &x->config);
  if (res != archive_result_t::SUCCESS) {
    return res;
  }
  return deserialize<W>(s, &x->version);
}

template <cluster_version_t W>
requires(W == cluster_version_t::CLUSTER) void serialize(write_message_t *wm, const server_name_map_t &x) {
  serialize<W>(wm, x.names);
}

template <cluster_version_t W>
requires server_config_readable_version<W> archive_result_t deserialize(read_stream_t *s, server_name_map_t *x) {
  return deserialize<W>(s, &x->names);
}

// The template bodies are in this .cc, so other sources can link only to the instantiations made
// here: writing for CLUSTER, reading for the versions listed below.
template void serialize<cluster_version_t::CLUSTER>(write_message_t *, const server_config_t &);
template void serialize<cluster_version_t::CLUSTER>(write_message_t *, const server_config_versioned_t &);
template void serialize<cluster_version_t::CLUSTER>(write_message_t *, const server_name_map_t &);

#define SERVER_CONFIG_READERS(W)                                                          \
  template archive_result_t deserialize<W>(read_stream_t *, server_config_t *);           \
  template archive_result_t deserialize<W>(read_stream_t *, server_config_versioned_t *); \
  template archive_result_t deserialize<W>(read_stream_t *, server_name_map_t *);

SERVER_CONFIG_READERS(cluster_version_t::v2_1)
SERVER_CONFIG_READERS(cluster_version_t::v2_2)
SERVER_CONFIG_READERS(cluster_version_t::v2_3)
