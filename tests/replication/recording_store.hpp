/*
 * Wraps a store and forwards each call with its arguments unchanged, so the code under test works
 * on real data. Three of the calls also leave a note in a public vector on the way: data writes,
 * metainfo writes and dropped changefeed servers. A test runs its scenario through the wrapper and
 * then reads the vectors, which hold the calls in the order they were made.
 */
#pragma once
// A store view that passes every operation to a real store and records the durability of each write and the
// regions whose changefeed servers it was asked to drop.

#include <vector>

#include "store/store_view.hpp"

namespace replication_test {

class recording_store_t : public store_view_t {
 public:
  // Takes its region from the inner store, so both cover the same one. The inner store is borrowed
  // and must outlive this object.
  explicit recording_store_t(store_view_t *inner) : store_view_t(inner->get_region()), inner_(inner) {}

  void drop_changefeed_server(const region_t &shard_region) override {
    // Recorded before the call is passed on, as in the two write methods, so a call that the inner
    // store ends with an exception is still listed.
    dropped_changefeed_regions.push_back(shard_region);
    inner_->drop_changefeed_server(shard_region);
  }
  void take_read_token(read_token_t *token_out) override { inner_->take_read_token(token_out); }
  void take_write_token(write_token_t *token_out) override { inner_->take_write_token(token_out); }
  region_map_t<binary_blob_t> read_metainfo(order_token_t order_token, read_token_t *token, const region_t &region,
                                            const signal_t *interruptor) override {
    return inner_->read_metainfo(order_token, token, region, interruptor);
  }
  void write_metainfo(const region_map_t<binary_blob_t> &new_metainfo, order_token_t order_token,
                      write_token_t *token, write_durability_t durability, const signal_t *interruptor) override {
    // Kept apart from the durabilities of data writes, so a test can check the two kinds
    // separately.
    metainfo_durabilities.push_back(durability);
    inner_->write_metainfo(new_metainfo, order_token, token, durability, interruptor);
  }
  void read(const read_t &read, read_response_t *response, read_token_t *token,
            const signal_t *interruptor) override {
    inner_->read(read, response, token, interruptor);
  }
  void write(const region_map_t<binary_blob_t> &new_metainfo, const write_t &write, write_response_t *response,
             write_durability_t durability, state_timestamp_t timestamp, order_token_t order_token,
             write_token_t *token, const signal_t *interruptor) override {
    // Only the durability is kept. The timestamp, the metainfo and the write itself go through
    // unrecorded.
    write_durabilities.push_back(durability);
    inner_->write(new_metainfo, write, response, durability, timestamp, order_token, token, interruptor);
  }
  continue_bool_t produce_backfill_pre_items(const region_map_t<state_timestamp_t> &start_point,
                                             backfill_pre_item_consumer_t *pre_item_consumer,
                                             const signal_t *interruptor) override {
    // The inner store's answer goes back as it is, here and in the two backfill methods below, so
    // the caller sees the same stop or continue signal.
    return inner_->produce_backfill_pre_items(start_point, pre_item_consumer, interruptor);
  }
  continue_bool_t produce_backfill_items(const region_map_t<state_timestamp_t> &start_point,
                                         backfill_pre_item_producer_t *pre_item_producer,
                                         backfill_item_consumer_t *item_consumer,
                                         backfill_memory_budget_t *memory_budget,
                                         const signal_t *interruptor) override {
    return inner_->produce_backfill_items(start_point, pre_item_producer, item_consumer, memory_budget, interruptor);
  }
  continue_bool_t apply_backfill_items(const region_t &region, backfill_item_producer_t *item_producer,
                                       const signal_t *interruptor) override {
    return inner_->apply_backfill_items(region, item_producer, interruptor);
  }
  void wait_until_backfill_allowed(const signal_t *interruptor) override {
    inner_->wait_until_backfill_allowed(interruptor);
  }
  bool is_backfill_allowed() override { return inner_->is_backfill_allowed(); }
  // Also takes a durability, but it appears in neither list.
  void wipe_region(const binary_blob_t &zero_version, const region_t &subregion, write_durability_t durability,
                   const signal_t *interruptor) override {
    inner_->wipe_region(zero_version, subregion, durability, interruptor);
  }

  // The lists only grow. A test that checks one phase of a scenario has to clear them or remember
  // their size first.
  std::vector<write_durability_t> write_durabilities;
  std::vector<write_durability_t> metainfo_durabilities;
  std::vector<region_t> dropped_changefeed_regions;

 private:
  // Not owned, and never replaced after construction.
  store_view_t *inner_;
};

}  // namespace replication_test
