// The keys of the server's own records in the metadata file.

#include "persist/file.hpp"

metadata_file_t::key_t<cluster_semilattice_metadata_t> metadata_key_cluster_semilattice() {
  return metadata_file_t::key_t<cluster_semilattice_metadata_t>("cluster_semilattice");
}

metadata_file_t::key_t<auth_semilattice_metadata_t> metadata_key_auth_semilattice() {
  return metadata_file_t::key_t<auth_semilattice_metadata_t>("auth_semilattice");
}

metadata_file_t::key_t<heartbeat_semilattice_metadata_t> metadata_key_heartbeat_semilattice() {
  return metadata_file_t::key_t<heartbeat_semilattice_metadata_t>("heartbeat_semilattice");
}

metadata_file_t::key_t<server_config_versioned_t> metadata_key_server_config() {
  return metadata_file_t::key_t<server_config_versioned_t>("server_config");
}

metadata_file_t::key_t<server_id_t> metadata_key_server_id() {
  return metadata_file_t::key_t<server_id_t>("server_id");
}
