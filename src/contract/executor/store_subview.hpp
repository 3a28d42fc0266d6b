#pragma once
// store_subview_t: a store view over one region of another store. Everything goes to the underlying store as it is;
// its home thread is the underlying store's.

#include "store/store_view.hpp"

class store_subview_t : public store_view_t {
 public:
  store_subview_t(store_view_t *store_view, const region_t &region);
  // May run on any thread: it takes the destroying thread as its home thread first.
  ~store_subview_t() override;

  // The region must be the subview's own.
  void drop_changefeed_server(const region_t &shard_region) override;

  void take_read_token(read_token_t *token_out) override;
  void take_write_token(write_token_t *token_out) override;

  region_map_t<binary_blob_t> read_metainfo(order_token_t order_token, read_token_t *token, const region_t &region,
                                            const signal_t *interruptor) override;
  void write_metainfo(const region_map_t<binary_blob_t> &new_metainfo, order_token_t order_token,
                      write_token_t *token, write_durability_t durability, const signal_t *interruptor) override;

  void read(const read_t &read, read_response_t *response, read_token_t *token,
            const signal_t *interruptor) override;
  void write(const region_map_t<binary_blob_t> &new_metainfo, const write_t &write, write_response_t *response,
             write_durability_t durability, state_timestamp_t timestamp, order_token_t order_token,
             write_token_t *token, const signal_t *interruptor) override;

  continue_bool_t produce_backfill_pre_items(const region_map_t<state_timestamp_t> &start_point,
                                             backfill_pre_item_consumer_t *pre_item_consumer,
                                             const signal_t *interruptor) override;
  continue_bool_t produce_backfill_items(const region_map_t<state_timestamp_t> &start_point,
                                         backfill_pre_item_producer_t *pre_item_producer,
                                         backfill_item_consumer_t *item_consumer,
                                         backfill_memory_budget_t *memory_budget,
                                         const signal_t *interruptor) override;
  continue_bool_t apply_backfill_items(const region_t &region, backfill_item_producer_t *item_producer,
                                       const signal_t *interruptor) override;
  void wait_until_backfill_allowed(const signal_t *interruptor) override;
  bool is_backfill_allowed() override;

  void wipe_region(const binary_blob_t &zero_version, const region_t &subregion, write_durability_t durability,
                   const signal_t *interruptor) override;

 private:
  store_view_t *store_view_;
};
