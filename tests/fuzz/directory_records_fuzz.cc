// Directory entries as peers send them, in the current version: the first byte picks the process description or
// the whole entry, the rest is the record.

#include <stddef.h>
#include <stdint.h>

#include "directory/directory_metadata.hpp"
#include "support/fuzz_support.hpp"

// Plants three seeds: a process description by itself, a full server entry that contains the same
// description, and a proxy's entry left mostly at its defaults.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  cluster_directory_metadata_t entry;
  entry.server_id = server_id_t::generate_server_id();
  // Set before the mailbox addresses below, which copy this id so that they name the same peer as
  // the entry.
  entry.peer_id = peer_id_t(generate_uuid());
  entry.server_process.version = "quillmoor";
  entry.server_process.time_started = 1700000000000000;
  entry.server_process.pid = 4242;
  entry.server_process.hostname = "host";
  entry.server_process.cluster_port = 29015;
  entry.server_process.reql_port = 28015;
  entry.server_process.http_admin_port = 8080;
  entry.server_process.canonical_addresses.insert(host_and_port_t("10.0.0.1", port_t(29015)));
  entry.server_process.argv = {"quillmoor", "serve"};
  entry.actual_cache_size_bytes = uint64_t{1} << 30;
  entry.multi_table_manager_bcard.action_mailbox.addr = raw_mailbox_t::address_t(entry.peer_id, 1, 2);
  entry.multi_table_manager_bcard.server_id = entry.server_id;
  entry.server_config.config.name = name_string_t::guarantee_valid("server_a");
  entry.server_config.config.tags.insert(name_string_t::guarantee_valid("default"));
  entry.server_config.version = 2;
  // The card is optional: emplacing it puts a present card in this seed, while the proxy's seed
  // goes without one.
  entry.server_config_business_card.emplace().set_config_addr.addr = raw_mailbox_t::address_t(entry.peer_id, 0, 3);
  cluster_directory_metadata_t proxy;
  proxy.server_id = server_id_t::generate_proxy_id();
  proxy.peer_type = cluster_directory_peer_type_t::PROXY_PEER;
  // The number given to each seed must match its type's place in the list that read_one_of takes
  // below: 0 for the process description, 1 for the whole entry.
  fuzz::plant_seeds(
      *argc, *argv,
      {fuzz::choice_seed(0, entry.server_process), fuzz::choice_seed(1, entry), fuzz::choice_seed(1, proxy)});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Reordering these types would make the planted seeds be read as the wrong record.
  fuzz::read_one_of<cluster_version_t::CLUSTER, server_process_metadata_t, cluster_directory_metadata_t>(data, size);
  return 0;
}
