// The identities, replicated values and ordering tokens that peers exchange: uuids, server and peer ids, versioned
// and deletable values around names and strings, and FIFO write tokens.

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "base/archive/stl_types.hpp"
#include "base/containers/name_string.hpp"
#include "core/concurrency/fifo_enforcer.hpp"
#include "core/uuid.hpp"
#include "rpc/connectivity/server_id.hpp"
#include "rpc/semilattice/joins/deletable.hpp"
#include "rpc/semilattice/joins/versioned.hpp"
#include "support/fuzz_support.hpp"

namespace {

using deletable_name_t = deletable_t<versioned_t<name_string_t>>;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  fuzz::plant_seeds(
      *argc, *argv,
      {fuzz::choice_seed(0, generate_uuid()), fuzz::choice_seed(1, server_id_t::generate_proxy_id()),
       fuzz::choice_seed(2, peer_id_t(generate_uuid())),
       fuzz::choice_seed(3, versioned_t<std::string>(std::string("value"))),
       fuzz::choice_seed(4, deletable_name_t(versioned_t<name_string_t>(name_string_t::guarantee_valid("db_1")))),
       fuzz::choice_seed(4, deletable_name_t()), fuzz::choice_seed(5, fifo_enforcer_write_token_t(7, 3))});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::read_one_of<cluster_version_t::CLUSTER, uuid_u, server_id_t, peer_id_t, versioned_t<std::string>,
                    deletable_name_t, fifo_enforcer_write_token_t>(data, size);
  return 0;
}
