#pragma once
// The backfill protocol's vocabulary: the memory limits of one backfill, the backfiller's card and the replica's card
// that carries it, and the two introductions with the mailboxes through which the rest of a backfill travels. Cards
// and introductions are serialized field by field in field order, at the current cluster version.

#include <stdint.h>

#include "base/archive/archive.hpp"
#include "base/state_timestamp.hpp"
#include "btree/backfill_types.hpp"
#include "btree/nodes/key_range.hpp"
#include "core/concurrency/fifo_enforcer.hpp"
#include "query/key_distribution_progress.hpp"
#include "raft/registrar_business_card.hpp"
#include "region/hash_region.hpp"
#include "region/region_map.hpp"
#include "replication/backfill_item_seq.hpp"
#include "replication/history.hpp"
#include "rpc/mailbox/typed.hpp"

class backfill_config_t {
 public:
  bool operator==(const backfill_config_t &other) const = default;

  // Bytes of items sent by the backfiller and not yet acknowledged.
  uint32_t item_queue_mem_size = 0x400000;
  // Bytes reserved before producing one chunk of items, and the budget the store may fill in it.
  uint32_t item_chunk_mem_size = 0x19000;
  // Bytes of pre-items sent by the backfillee and not yet acknowledged.
  uint32_t pre_item_queue_mem_size = 0x400000;
  // Bytes reserved per chunk of pre-items; a chunk closes once its memory size reaches this.
  uint32_t pre_item_chunk_mem_size = 0x19000;
};

// The four counts in field order, 4 bytes each.
void serialize_backfill_config(write_message_t *wm, const backfill_config_t &c);
archive_result_t deserialize_backfill_config(read_stream_t *s, backfill_config_t *c);
ARCHIVE_SAME_IN_EVERY_VERSION(backfill_config_t, serialize_backfill_config, deserialize_backfill_config)

class backfiller_bcard_t {
 public:
  // The backfiller's answer to an introduction.
  class intro_2_t {
   public:
    typedef mailbox_t<void(fifo_enforcer_write_token_t, backfill_item_seq_t<backfill_pre_item_t>)> pre_items_mailbox_t;
    typedef mailbox_t<void(fifo_enforcer_write_token_t, key_range_t::right_bound_t)> begin_session_mailbox_t;
    typedef mailbox_t<void(fifo_enforcer_write_token_t)> end_session_mailbox_t;
    typedef mailbox_t<void(fifo_enforcer_write_token_t, uint32_t)> ack_items_mailbox_t;

    bool operator==(const intro_2_t &other) const = default;

    // Per part of the backfilled region, the timestamp of the latest version both stores share.
    region_map_t<state_timestamp_t> common_version;
    // The branches the backfiller's current versions refer to.
    branch_history_t final_version_history;
    pre_items_mailbox_t::address_t pre_items_mailbox;
    begin_session_mailbox_t::address_t begin_session_mailbox;
    end_session_mailbox_t::address_t end_session_mailbox;
    ack_items_mailbox_t::address_t ack_items_mailbox;
    // How many changes the backfill must bring, at most, over the pieces of the region.
    uint64_t num_changes_estimate = 0;
    distribution_progress_t progress_estimator;
  };

  // The backfillee's introduction, carried by its registration.
  class intro_1_t {
   public:
    typedef mailbox_t<void(intro_2_t)> intro_mailbox_t;
    typedef mailbox_t<void(fifo_enforcer_write_token_t, region_map_t<version_t>, backfill_item_seq_t<backfill_item_t>)>
        items_mailbox_t;
    typedef mailbox_t<void(fifo_enforcer_write_token_t)> ack_end_session_mailbox_t;
    typedef mailbox_t<void(fifo_enforcer_write_token_t, uint32_t)> ack_pre_items_mailbox_t;

    bool operator==(const intro_1_t &other) const = default;

    backfill_config_t config;
    // The backfillee's versions over the whole region to be backfilled, and the branches they refer to.
    region_map_t<version_t> initial_version;
    branch_history_t initial_version_history;
    intro_mailbox_t::address_t intro_mailbox;
    items_mailbox_t::address_t items_mailbox;
    ack_end_session_mailbox_t::address_t ack_end_session_mailbox;
    ack_pre_items_mailbox_t::address_t ack_pre_items_mailbox;
  };

  bool operator==(const backfiller_bcard_t &other) const = default;

  // The region of the backfiller's store.
  region_t region;
  registrar_business_card_t<intro_1_t> registrar;
};

// How a remote replicator client reaches a replica.
class replica_bcard_t {
 public:
  typedef mailbox_t<void(state_timestamp_t, mailbox_addr_t<void()>)> synchronize_mailbox_t;

  bool operator==(const replica_bcard_t &other) const = default;

  synchronize_mailbox_t::address_t synchronize_mailbox;
  // The branch the replica was given.
  uuid_u branch_id;
  backfiller_bcard_t backfiller_bcard;
};

void serialize_backfill_intro_1(write_message_t *wm, const backfiller_bcard_t::intro_1_t &intro);
archive_result_t deserialize_backfill_intro_1(read_stream_t *s, backfiller_bcard_t::intro_1_t *intro);
ARCHIVE_SAME_IN_EVERY_VERSION(backfiller_bcard_t::intro_1_t, serialize_backfill_intro_1, deserialize_backfill_intro_1)

void serialize_backfill_intro_2(write_message_t *wm, const backfiller_bcard_t::intro_2_t &intro);
archive_result_t deserialize_backfill_intro_2(read_stream_t *s, backfiller_bcard_t::intro_2_t *intro);
ARCHIVE_SAME_IN_EVERY_VERSION(backfiller_bcard_t::intro_2_t, serialize_backfill_intro_2, deserialize_backfill_intro_2)

void serialize_backfiller_bcard(write_message_t *wm, const backfiller_bcard_t &card);
archive_result_t deserialize_backfiller_bcard(read_stream_t *s, backfiller_bcard_t *card);
ARCHIVE_SAME_IN_EVERY_VERSION(backfiller_bcard_t, serialize_backfiller_bcard, deserialize_backfiller_bcard)

void serialize_replica_bcard(write_message_t *wm, const replica_bcard_t &card);
archive_result_t deserialize_replica_bcard(read_stream_t *s, replica_bcard_t *card);
ARCHIVE_SAME_IN_EVERY_VERSION(replica_bcard_t, serialize_replica_bcard, deserialize_replica_bcard)
