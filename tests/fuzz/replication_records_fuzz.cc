// The replication records that peers send each other: the backfill protocol's limits, introductions and cards, the
// runs of pre-items and items, the replica's card, the remote replicator's cards and introduction, and the bodies of
// the messages that carry them (registrations, backfill sessions, acknowledgements, synchronisation), all in the
// current version; the first byte picks the record. A version held as a store's metainfo blob is checked too: any
// blob a version reads from is the blob that version writes.

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>

#include "replication/backfill_metadata.hpp"
#include "replication/remote_replicator_metadata.hpp"
#include "replication/version_blob.hpp"
#include "support/fuzz_support.hpp"
#include "support/mailbox_message.hpp"

namespace {

using intro_1_t = backfiller_bcard_t::intro_1_t;
using intro_2_t = backfiller_bcard_t::intro_2_t;
using pre_item_seq_t = backfill_item_seq_t<backfill_pre_item_t>;
using item_seq_t = backfill_item_seq_t<backfill_item_t>;
using pre_items_message_t = fuzz::mailbox_message_t<intro_2_t::pre_items_mailbox_t>;
using begin_session_message_t = fuzz::mailbox_message_t<intro_2_t::begin_session_mailbox_t>;
using ack_items_message_t = fuzz::mailbox_message_t<intro_2_t::ack_items_mailbox_t>;
using items_message_t = fuzz::mailbox_message_t<intro_1_t::items_mailbox_t>;
using backfill_registration_t =
    fuzz::mailbox_message_t<registrar_business_card_t<intro_1_t>::create_mailbox_t>;
using replicator_registration_t =
    fuzz::mailbox_message_t<registrar_business_card_t<remote_replicator_client_bcard_t>::create_mailbox_t>;
using synchronize_message_t = fuzz::mailbox_message_t<replica_bcard_t::synchronize_mailbox_t>;

// The number of records read_one_of picks from, and the choices of the two runs.
constexpr uint8_t record_kinds = 17, pre_item_run_choice = 5, item_run_choice = 6;

template <class address_t>
address_t address(const peer_id_t &peer, uint64_t id) {
  address_t a;
  a.addr = raw_mailbox_t::address_t(peer, 1, id);
  return a;
}

// The blob form, tried on the whole input (the tag byte included, so that every length is reached).
void check_version_blob(const uint8_t *data, size_t size) {
  const binary_blob_t blob(data, size);
  version_t v;
  if (!blob_to_version(blob, &v))
    return;
  if (!(version_to_blob(v) == blob))
    fuzz::fail("a version read from a blob writes another blob", std::string(reinterpret_cast<const char *>(data), size));
}

// Moves every element of a copy of the run, from its front or from its back, into a run that meets it there, joins
// the two again and returns what the joined run writes.
template <class seq_t>
std::string moved_and_joined(const seq_t &run, bool from_front) {
  seq_t source = run;
  seq_t target(run.get_beg_hash(), run.get_end_hash(), from_front ? run.get_left_key() : run.get_right_key());
  while (!source.empty_of_items()) {
    if (from_front)
      source.pop_front_into(&target);
    else
      source.pop_back_into(&target);
  }
  seq_t &left = from_front ? target : source;
  left.concat(std::move(from_front ? source : target));
  return fuzz::bytes_of(left);
}

// What a receiver does with a run it accepted: moves it element by element and joins the pieces again, and cuts it
// at the end of each element. None of this may stop the process, and the joined pieces write what the run wrote.
template <class item_t>
void check_run_moves(const uint8_t *data, size_t size) {
  buffer_read_stream_t s = fuzz::input_stream(data, size);
  backfill_item_seq_t<item_t> run;
  if (fuzz::guarded_read([&] { return deserialize<cluster_version_t::CLUSTER>(&s, &run); }) !=
      archive_result_t::SUCCESS)
    return;
  const std::string bytes = fuzz::bytes_of(run);
  for (const bool from_front : {true, false}) {
    if (moved_and_joined(run, from_front) != bytes)
      fuzz::fail("a run moved element by element and joined again writes differently", bytes);
  }
  for (const item_t &item : run) {
    backfill_item_seq_t<item_t> cut = run;
    cut.delete_to_key(item.get_range().right);
  }
}

std::string blob_seed(const version_t &v) {
  const binary_blob_t blob = version_to_blob(v);
  return std::string(static_cast<const char *>(blob.data()), blob.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  const peer_id_t peer(generate_uuid());
  const key_range_t keys(key_range_t::closed, store_key_t("a"), key_range_t::open, store_key_t("q"));
  const region_t region(0, 100, keys);
  const branch_id_t branch = generate_uuid();

  branch_history_t history;
  branch_birth_certificate_t cert;
  cert.initial_timestamp = state_timestamp_t{3};
  cert.origin = region_map_t<version_t>(region, version_t::zero());
  history.branches[branch] = cert;

  intro_1_t intro_1;
  intro_1.config.item_chunk_mem_size = 77;
  intro_1.initial_version = region_map_t<version_t>(region, version_t(branch, state_timestamp_t{5}));
  intro_1.initial_version_history = history;
  intro_1.intro_mailbox = address<intro_1_t::intro_mailbox_t::address_t>(peer, 1);
  intro_1.items_mailbox = address<intro_1_t::items_mailbox_t::address_t>(peer, 2);
  intro_1.ack_end_session_mailbox = address<intro_1_t::ack_end_session_mailbox_t::address_t>(peer, 3);
  intro_1.ack_pre_items_mailbox = address<intro_1_t::ack_pre_items_mailbox_t::address_t>(peer, 4);

  intro_2_t intro_2;
  intro_2.common_version = region_map_t<state_timestamp_t>(region, state_timestamp_t{2});
  intro_2.final_version_history = history;
  intro_2.pre_items_mailbox = address<intro_2_t::pre_items_mailbox_t::address_t>(peer, 5);
  intro_2.begin_session_mailbox = address<intro_2_t::begin_session_mailbox_t::address_t>(peer, 6);
  intro_2.end_session_mailbox = address<intro_2_t::end_session_mailbox_t::address_t>(peer, 7);
  intro_2.ack_items_mailbox = address<intro_2_t::ack_items_mailbox_t::address_t>(peer, 8);
  intro_2.num_changes_estimate = 1000;

  backfiller_bcard_t backfiller;
  backfiller.region = region;
  backfiller.registrar.create_mailbox =
      address<registrar_business_card_t<intro_1_t>::create_mailbox_t::address_t>(peer, 9);
  backfiller.registrar.delete_mailbox =
      address<registrar_business_card_t<intro_1_t>::delete_mailbox_t::address_t>(peer, 10);
  replica_bcard_t replica;
  replica.synchronize_mailbox = address<replica_bcard_t::synchronize_mailbox_t::address_t>(peer, 11);
  replica.branch_id = branch;
  replica.backfiller_bcard = backfiller;

  const key_range_t::right_bound_t left(store_key_t("a"));
  pre_item_seq_t pre_items(0, 100, left);
  backfill_pre_item_t pre_item;
  pre_item.range = key_range_t(key_range_t::closed, store_key_t("b"), key_range_t::open, store_key_t("c"));
  pre_items.push_back(std::move(pre_item));
  pre_items.push_back_nothing(key_range_t::right_bound_t(store_key_t("q")));
  item_seq_t items(0, 100, left);
  backfill_item_t item;
  item.range = key_range_t(key_range_t::closed, store_key_t("b"), key_range_t::closed, store_key_t("d"));
  item.pairs.push_back({store_key_t("b"), repli_timestamp_t{4}, std::vector<char>{'x', 'y'}});
  item.pairs.push_back({store_key_t("d"), repli_timestamp_t{5}, std::nullopt});
  item.deletion_cutoff = repli_timestamp_t{2};
  items.push_back(std::move(item));

  remote_replicator_client_intro_t replicator_intro;
  replicator_intro.streaming_begin_point = state_timestamp_t{12};
  replicator_intro.ready_mailbox = address<mailbox_addr_t<void()>>(peer, 12);
  remote_replicator_client_bcard_t client;
  client.server_id = server_id_t::generate_server_id();
  client.intro_mailbox = address<remote_replicator_client_bcard_t::intro_mailbox_t::address_t>(peer, 13);
  client.read_mailbox = address<remote_replicator_client_bcard_t::read_mailbox_t::address_t>(peer, 14);
  remote_replicator_server_bcard_t server;
  server.branch = branch;
  server.region = region;

  const fifo_enforcer_write_token_t token(3, 1);
  fuzz::plant_seeds(
      *argc, *argv,
      {fuzz::choice_seed(0, intro_1.config), fuzz::choice_seed(1, intro_1), fuzz::choice_seed(2, intro_2),
       fuzz::choice_seed(3, backfiller), fuzz::choice_seed(4, replica), fuzz::choice_seed(pre_item_run_choice, pre_items),
       fuzz::choice_seed(item_run_choice, items), fuzz::choice_seed(7, replicator_intro), fuzz::choice_seed(8, client),
       fuzz::choice_seed(9, server), fuzz::choice_seed(10, pre_items_message_t(token, std::move(pre_items))),
       fuzz::choice_seed(11, begin_session_message_t(token, left)),
       fuzz::choice_seed(12, ack_items_message_t(token, 4096)),
       fuzz::choice_seed(13, items_message_t(token, intro_1.initial_version, std::move(items))),
       fuzz::choice_seed(14, backfill_registration_t(generate_uuid(), peer, intro_1)),
       fuzz::choice_seed(15, replicator_registration_t(generate_uuid(), peer, client)),
       fuzz::choice_seed(16, synchronize_message_t(state_timestamp_t{9}, replicator_intro.ready_mailbox)),
       blob_seed(version_t(branch, state_timestamp_t{7}))});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::read_one_of<cluster_version_t::CLUSTER, backfill_config_t, intro_1_t, intro_2_t, backfiller_bcard_t,
                    replica_bcard_t, pre_item_seq_t, item_seq_t, remote_replicator_client_intro_t,
                    remote_replicator_client_bcard_t, remote_replicator_server_bcard_t, pre_items_message_t,
                    begin_session_message_t, ack_items_message_t, items_message_t, backfill_registration_t,
                    replicator_registration_t, synchronize_message_t>(data, size);
  if (size > 0 && data[0] % record_kinds == pre_item_run_choice)
    check_run_moves<backfill_pre_item_t>(data + 1, size - 1);
  if (size > 0 && data[0] % record_kinds == item_run_choice)
    check_run_moves<backfill_item_t>(data + 1, size - 1);
  check_version_blob(data, size);
  return 0;
}
