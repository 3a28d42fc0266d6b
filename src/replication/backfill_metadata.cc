// The byte forms of a backfill's memory limits, cards and introductions.

#include "replication/backfill_metadata.hpp"

namespace {

// Writes every field in order at the current version.
template <class... fields_t>
void write_fields(write_message_t *wm, const fields_t &...fields) {
  (serialize<cluster_version_t::CLUSTER>(wm, fields), ...);
}

// Reads every field in order; the first field that fails gives the result.
template <class... fields_t>
archive_result_t read_fields(read_stream_t *s, fields_t *...fields) {
  // The conditional in the fold stops calling deserialize after the first failure, so later fields
  // keep the values they had. If the second of four fields fails, the first is already overwritten
  // and the last two are untouched; a caller must not use the object unless the result is SUCCESS.
  archive_result_t res = archive_result_t::SUCCESS;
  ((res = res == archive_result_t::SUCCESS ? deserialize<cluster_version_t::CLUSTER>(s, fields) : res), ...);
  return res;
}

}  // namespace

// The limits go out as bare numbers with nothing to tell them apart. If this order and the
// reader's differed, reading would still succeed and the limits would simply trade places.
void serialize_backfill_config(write_message_t *wm, const backfill_config_t &c) {
  write_fields(wm, c.item_queue_mem_size, c.item_chunk_mem_size, c.pre_item_queue_mem_size, c.pre_item_chunk_mem_size);
}

archive_result_t deserialize_backfill_config(read_stream_t *s, backfill_config_t *c) {
  return read_fields(s, &c->item_queue_mem_size, &c->item_chunk_mem_size, &c->pre_item_queue_mem_size,
                     &c->pre_item_chunk_mem_size);
}

// A field added to the introduction must be added here and in the reader at the same position. If
// both leave it out, nothing fails and the receiver keeps the field's default value.
void serialize_backfill_intro_1(write_message_t *wm, const backfiller_bcard_t::intro_1_t &i) {
  write_fields(wm, i.config, i.initial_version, i.initial_version_history, i.intro_mailbox, i.items_mailbox,
               i.ack_end_session_mailbox, i.ack_pre_items_mailbox);
}

archive_result_t deserialize_backfill_intro_1(read_stream_t *s, backfiller_bcard_t::intro_1_t *i) {
  return read_fields(s, &i->config, &i->initial_version, &i->initial_version_history, &i->intro_mailbox,
                     &i->items_mailbox, &i->ack_end_session_mailbox, &i->ack_pre_items_mailbox);
}

// The version map and the history come first and the estimates last; the reader below lists the
// same eight fields in the same order.
void serialize_backfill_intro_2(write_message_t *wm, const backfiller_bcard_t::intro_2_t &i) {
  write_fields(wm, i.common_version, i.final_version_history, i.pre_items_mailbox, i.begin_session_mailbox,
               i.end_session_mailbox, i.ack_items_mailbox, i.num_changes_estimate, i.progress_estimator);
}

archive_result_t deserialize_backfill_intro_2(read_stream_t *s, backfiller_bcard_t::intro_2_t *i) {
  return read_fields(s, &i->common_version, &i->final_version_history, &i->pre_items_mailbox, &i->begin_session_mailbox,
                     &i->end_session_mailbox, &i->ack_items_mailbox, &i->num_changes_estimate, &i->progress_estimator);
}

void serialize_backfiller_bcard(write_message_t *wm, const backfiller_bcard_t &card) {
  write_fields(wm, card.region, card.registrar);
}

archive_result_t deserialize_backfiller_bcard(read_stream_t *s, backfiller_bcard_t *card) {
  return read_fields(s, &card->region, &card->registrar);
}

// The nested backfiller card is written through its own serializer, so a change to that card's
// form changes this one too.
void serialize_replica_bcard(write_message_t *wm, const replica_bcard_t &card) {
  write_fields(wm, card.synchronize_mailbox, card.branch_id, card.backfiller_bcard);
}

archive_result_t deserialize_replica_bcard(read_stream_t *s, replica_bcard_t *card) {
  return read_fields(s, &card->synchronize_mailbox, &card->branch_id, &card->backfiller_bcard);
}
