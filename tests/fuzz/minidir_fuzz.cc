// Minidir messages as a peer sends them: the first byte picks the body of an update to the leader's reader of
// contract acknowledgements (the writing peer, the channel, the order token, the closing flag, the key and the
// value, read one after the other as the update mailbox reads them) or a reader's card; the rest is read as one.

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <utility>

#include "base/archive/in_turn.hpp"
#include "contract/contract_metadata.hpp"
#include "raft/minidir.hpp"
#include "support/fuzz_support.hpp"

namespace {

using key_t = std::pair<server_id_t, contract_id_t>;
using bcard_t = minidir_bcard_t<key_t, contract_ack_t>;

// The update mailbox's arguments, in their order.
struct update_t {
  peer_id_t sender;
  uuid_u channel_id;
  fifo_enforcer_write_token_t token;
  bool closing = false;
  std::optional<key_t> key;
  std::optional<contract_ack_t> value;
};

template <cluster_version_t W>
void serialize(write_message_t *wm, const update_t &x) {
  serialize_in_turn<W>(wm, x.sender, x.channel_id, x.token, x.closing, x.key, x.value);
}

template <cluster_version_t W>
archive_result_t deserialize(read_stream_t *s, update_t *x) {
  return deserialize_in_turn<W>(s, &x->sender, &x->channel_id, &x->token, &x->closing, &x->key, &x->value);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  update_t set;
  set.sender = peer_id_t(generate_uuid());
  set.channel_id = generate_uuid();
  set.token.timestamp = 4;
  set.token.num_preceding_reads = 1;
  set.key = std::make_pair(server_id_t::generate_server_id(), generate_uuid());
  contract_ack_t ack(contract_ack_t::state_t::primary_need_branch);
  ack.branch = generate_uuid();
  set.value = ack;
  update_t erase = set;
  erase.value.reset();
  update_t close = erase;
  close.closing = true;
  close.key.reset();
  fuzz::plant_seeds(*argc, *argv,
                    {fuzz::choice_seed(0, set), fuzz::choice_seed(0, erase), fuzz::choice_seed(0, close),
                     fuzz::choice_seed(1, bcard_t())});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::read_one_of<cluster_version_t::CLUSTER, update_t, bcard_t>(data, size);
  return 0;
}
