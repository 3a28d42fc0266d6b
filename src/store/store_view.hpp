#pragma once
// store_view_t: what the replication layer and table persistence ask of one shard store: tokens that fix each
// operation's place in the store's one FIFO order, metainfo reads and writes, reads and writes of documents,
// backfill out of it and into it, and the wipe of a region. read_token_t and write_token_t hold a pending exit of
// the store's token sink until the store has the superblock for the operation.

#include <functional>
#include <optional>

#include "base/containers/binary_blob.hpp"
#include "base/state_timestamp.hpp"
#include "btree/backfill_types.hpp"
#include "btree/nodes/continue_bool.hpp"
#include "btree/nodes/key_range.hpp"
#include "core/cache_types.hpp"
#include "core/concurrency/fifo_enforcer.hpp"
#include "region/hash_region.hpp"
#include "region/region_map.hpp"
#include "runtime/threading.hpp"
#include "shard/namespace_interface.hpp"
#include "shard/protocol.hpp"

class backfill_memory_budget_t;
class signal_t;

// Empty, or holding the read exit of the store's sink that the operation waits for.
class read_token_t {
 public:
  read_token_t() = default;
  read_token_t(const read_token_t &) = delete;
  read_token_t &operator=(const read_token_t &) = delete;

  bool is_filled() const { return main_read_token.has_value(); }
  void reset() { main_read_token.reset(); }

  std::optional<fifo_enforcer_sink_t::exit_read_t> main_read_token;
};

// Empty, or holding the write exit of the store's sink that the operation waits for.
class write_token_t {
 public:
  write_token_t() = default;
  write_token_t(const write_token_t &) = delete;
  write_token_t &operator=(const write_token_t &) = delete;

  bool is_filled() const { return main_write_token.has_value(); }
  void reset() { main_write_token.reset(); }

  std::optional<fifo_enforcer_sink_t::exit_write_t> main_write_token;
};

class store_view_t : public home_thread_mixin_t {
 public:
  // What a backfill's receiving side is told about the parts of its own tree that changed.
  class backfill_pre_item_consumer_t {
   public:
    // ABORT asks the producer to stop after this pre-item.
    virtual continue_bool_t accept_pre_item(const backfill_pre_item_t &item) = 0;
    // Nothing between the last report and the threshold needs a pre-item.
    virtual continue_bool_t accept_empty_range(const key_range_t::right_bound_t &new_threshold) = 0;

   protected:
    virtual ~backfill_pre_item_consumer_t() {}
  };

  // The pre-items received so far, as the sending side reads them.
  class backfill_pre_item_producer_t {
   public:
    // Calls back for the pre-items that start between the cursor and the limit and moves the cursor; ABORT when it
    // holds no pre-items past the cursor yet.
    virtual continue_bool_t take_pre_items(key_range_t::right_bound_t *cursor_inout,
                                           const key_range_t::right_bound_t &limit,
                                           const std::function<void(const backfill_pre_item_t &)> &callback) = 0;
    // True, the range counting as consumed, when it holds the whole range and no pre-item starts in it.
    virtual bool skip_if_empty(const key_range_t &keys) = 0;
    // Continues from a point not after the cursor.
    virtual void rewind_to(const key_range_t::right_bound_t &point) = 0;

   protected:
    virtual ~backfill_pre_item_producer_t() {}
  };

  // Receives the items of the sending side, with the metainfo that holds up to each item's end.
  class backfill_item_consumer_t {
   public:
    virtual void accept_item(const region_map_t<binary_blob_t> &metainfo, backfill_item_t &&item) = 0;
    virtual void accept_empty_range(const region_map_t<binary_blob_t> &metainfo,
                                    const key_range_t::right_bound_t &new_threshold) = 0;

   protected:
    virtual ~backfill_item_consumer_t() {}
  };

  // The items received by the receiving side, handed to the store for application.
  class backfill_item_producer_t {
   public:
    // On CONTINUE either *is_item_out and the item is filled, or nothing more comes up to *edge_out. ABORT: no item
    // is available now.
    virtual continue_bool_t next_item_or_range(bool *is_item_out, backfill_item_t *item_out,
                                               key_range_t::right_bound_t *edge_out) = 0;
    // The versions of everything handed out so far.
    virtual const region_map_t<binary_blob_t> &current_metainfo() = 0;
    // Everything before the bound is applied and committed.
    virtual void note_committed(const key_range_t::right_bound_t &progress) = 0;

   protected:
    virtual ~backfill_item_producer_t() {}
  };

  explicit store_view_t(const region_t &region) : region_(region) {}
  virtual ~store_view_t() {}
  store_view_t(const store_view_t &) = delete;
  store_view_t &operator=(const store_view_t &) = delete;

  const region_t &get_region() const { return region_; }

  // Removes and destroys the changefeed server of exactly that region, if there is one.
  virtual void drop_changefeed_server(const region_t &shard_region) = 0;

  // Fill the token with the store's next read or write exit.
  virtual void take_read_token(read_token_t *token_out) = 0;
  virtual void take_write_token(write_token_t *token_out) = 0;

  // The metainfo of the region. An empty token does not wait for a turn.
  virtual region_map_t<binary_blob_t> read_metainfo(order_token_t order_token, read_token_t *token,
                                                    const region_t &region, const signal_t *interruptor) = 0;
  virtual void write_metainfo(const region_map_t<binary_blob_t> &new_metainfo, order_token_t order_token,
                              write_token_t *token, write_durability_t durability, const signal_t *interruptor) = 0;

  // Runs the read; an empty token does not wait for a turn.
  virtual void read(const read_t &read, read_response_t *response, read_token_t *token,
                    const signal_t *interruptor) = 0;
  // Records the new metainfo and runs the write, in one transaction. A write whose interruptor fires before it is
  // done may have left rows as they were: it leaves the metainfo of its region as it found it (and as the earlier
  // interrupted writes whose regions meet its own found theirs), keeps the rows that landed and throws
  // interrupted_exc_t.
  virtual void write(const region_map_t<binary_blob_t> &new_metainfo, const write_t &write,
                     write_response_t *response, write_durability_t durability, state_timestamp_t timestamp,
                     order_token_t order_token, write_token_t *token, const signal_t *interruptor) = 0;

  virtual continue_bool_t produce_backfill_pre_items(const region_map_t<state_timestamp_t> &start_point,
                                                     backfill_pre_item_consumer_t *pre_item_consumer,
                                                     const signal_t *interruptor) = 0;
  virtual continue_bool_t produce_backfill_items(const region_map_t<state_timestamp_t> &start_point,
                                                 backfill_pre_item_producer_t *pre_item_producer,
                                                 backfill_item_consumer_t *item_consumer,
                                                 backfill_memory_budget_t *memory_budget,
                                                 const signal_t *interruptor) = 0;
  virtual continue_bool_t apply_backfill_items(const region_t &region, backfill_item_producer_t *item_producer,
                                               const signal_t *interruptor) = 0;
  virtual void wait_until_backfill_allowed(const signal_t *interruptor) = 0;
  virtual bool is_backfill_allowed() = 0;

  // Erases every row of the subregion and sets its metainfo to the zero version.
  virtual void wipe_region(const binary_blob_t &zero_version, const region_t &subregion,
                           write_durability_t durability, const signal_t *interruptor) = 0;

 private:
  region_t region_;
};
