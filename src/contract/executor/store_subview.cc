// The store view over one region of another store.
#include "contract/executor/store_subview.hpp"

// The base class gets the narrower region, so get_region() answers for the subview. The store is
// only pointed to, not owned, and must outlive the subview.
store_subview_t::store_subview_t(store_view_t *store_view, const region_t &region)
    : store_view_t(region), store_view_(store_view) {
  // Calls are forwarded without a thread switch, so the subview has to live on the thread of the
  // store it wraps.
  real_home_thread_ = store_view->home_thread();
}

// The base class destructors run after this body, so they already see the destroying thread as the
// home thread.
store_subview_t::~store_subview_t() { real_home_thread_ = get_thread_id(); }

void store_subview_t::drop_changefeed_server(const region_t &shard_region) {
  // Tests for equality, not containment: a smaller region inside the subview's own crashes as
  // well.
  guarantee(get_region() == shard_region);
  store_view_->drop_changefeed_server(shard_region);
}

// The subview issues no tokens of its own. They come from the underlying store, and the later read
// or write hands them back to it.
void store_subview_t::take_read_token(read_token_t *token_out) { store_view_->take_read_token(token_out); }

void store_subview_t::take_write_token(write_token_t *token_out) { store_view_->take_write_token(token_out); }

region_map_t<binary_blob_t> store_subview_t::read_metainfo(order_token_t order_token, read_token_t *token,
                                                           const region_t &region, const signal_t *interruptor) {
  // The region goes on as the caller gave it and is not cut down to the subview's, so callers must
  // ask for the part they mean.
  return store_view_->read_metainfo(order_token, token, region, interruptor);
}

void store_subview_t::write_metainfo(const region_map_t<binary_blob_t> &new_metainfo, order_token_t order_token,
                                     write_token_t *token, write_durability_t durability,
                                     const signal_t *interruptor) {
  store_view_->write_metainfo(new_metainfo, order_token, token, durability, interruptor);
}

void store_subview_t::read(const read_t &read, read_response_t *response, read_token_t *token,
                           const signal_t *interruptor) {
  store_view_->read(read, response, token, interruptor);
}

void store_subview_t::write(const region_map_t<binary_blob_t> &new_metainfo, const write_t &write,
                            write_response_t *response, write_durability_t durability, state_timestamp_t timestamp,
                            order_token_t order_token, write_token_t *token, const signal_t *interruptor) {
  // Metainfo and write travel in one call, so the subview adds no point between them at which only
  // one has been handed over.
  store_view_->write(new_metainfo, write, response, durability, timestamp, order_token, token, interruptor);
}

continue_bool_t store_subview_t::produce_backfill_pre_items(const region_map_t<state_timestamp_t> &start_point,
                                                            backfill_pre_item_consumer_t *pre_item_consumer,
                                                            const signal_t *interruptor) {
  // The store's answer on whether to continue is returned unchanged, here and in the two backfill
  // methods below.
  return store_view_->produce_backfill_pre_items(start_point, pre_item_consumer, interruptor);
}

continue_bool_t store_subview_t::produce_backfill_items(const region_map_t<state_timestamp_t> &start_point,
                                                        backfill_pre_item_producer_t *pre_item_producer,
                                                        backfill_item_consumer_t *item_consumer,
                                                        backfill_memory_budget_t *memory_budget,
                                                        const signal_t *interruptor) {
  return store_view_->produce_backfill_items(start_point, pre_item_producer, item_consumer, memory_budget,
                                             interruptor);
}

continue_bool_t store_subview_t::apply_backfill_items(const region_t &region, backfill_item_producer_t *item_producer,
                                                      const signal_t *interruptor) {
  return store_view_->apply_backfill_items(region, item_producer, interruptor);
}

void store_subview_t::wait_until_backfill_allowed(const signal_t *interruptor) {
  store_view_->wait_until_backfill_allowed(interruptor);
}

// The answer is that of the whole underlying store, so subviews of one store do not differ in it.
bool store_subview_t::is_backfill_allowed() { return store_view_->is_backfill_allowed(); }

void store_subview_t::wipe_region(const binary_blob_t &zero_version, const region_t &subregion,
                                  write_durability_t durability, const signal_t *interruptor) {
  // The extent of the wipe is the subregion passed in; the subview's own region plays no part.
  store_view_->wipe_region(zero_version, subregion, durability, interruptor);
}
