// The addresses peers announce of themselves: ports, host names with ports, and peer addresses (their host lists).
// Reading resolves nothing.

#include <stddef.h>
#include <stdint.h>

#include <set>

#include "base/archive/stl_types.hpp"
#include "io/network/address.hpp"
#include "support/fuzz_support.hpp"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  const host_and_port_t host("db.example", port_t(29015));
  // A peer address is its list of hosts on the wire; one built here would resolve them.
  fuzz::plant_seeds(*argc, *argv,
                    {fuzz::choice_seed(0, port_t(8080)), fuzz::choice_seed(1, host),
                     fuzz::choice_seed(2, std::set<host_and_port_t>{host, host_and_port_t("10.0.0.1", port_t(1))})});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::read_one_of<cluster_version_t::CLUSTER, port_t, host_and_port_t, peer_address_t>(data, size);
  return 0;
}
