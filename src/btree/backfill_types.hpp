#pragma once
// The records of a backfill and the interfaces through which the tree's backfill traversals hand them out and take
// them in. A pre-item, from the replica being brought up to date, names a key range that it changed since the
// reference timestamp; an item, from the replica that is up to date, carries the complete current content of a key
// range. Both travel between servers in key order.

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <optional>
#include <vector>

#include "base/archive/archive.hpp"
#include "base/repli_timestamp.hpp"
#include "btree/nodes/continue_bool.hpp"
#include "btree/nodes/key_range.hpp"
#include "btree/nodes/keys.hpp"

class buf_parent_t;
class signal_t;

class backfill_pre_item_t {
 public:
  // What a pre-item costs the memory that backfill peers hold in flight, whatever its keys.
  static constexpr size_t mem_size = 503;
  size_t get_mem_size() const { return mem_size; }
  const key_range_t &get_range() const { return range; }
  // The range becomes its intersection with m.
  void restrict_to(const key_range_t &m) { range = range.intersection(m); }

  bool operator==(const backfill_pre_item_t &other) const = default;

  key_range_t range;
};

class backfill_item_t {
 public:
  class entry_t {
   public:
    bool operator==(const entry_t &other) const = default;

    store_key_t key;
    // The time of the key's last change on the sender.
    repli_timestamp_t recency{0};
    // Absent for a deletion; else the value's bytes as the table store copies them out of the leaf.
    std::optional<std::vector<char>> value;
  };

  // What an item costs the memory of backfills beyond its values: a fixed part and one for each entry.
  static constexpr size_t item_mem_size = 528;
  static constexpr size_t entry_mem_size = 280;
  // The fixed parts and the byte length of every value held.
  size_t get_mem_size() const;

  const key_range_t &get_range() const { return range; }

  // The range becomes its intersection with m, and only the entries whose keys m contains remain, in their order.
  void restrict_to(const key_range_t &m);

  bool operator==(const backfill_item_t &other) const = default;

  key_range_t range;
  // In ascending key order: every key of the range that exists on the sender, and the deletions it remembers there.
  std::vector<entry_t> pairs;
  // The sender remembered every deletion in the range from this time on.
  repli_timestamp_t deletion_cutoff{0};
};

// Receives the pre-items of a scan of the backfillee's tree.
class btree_backfill_pre_item_consumer_t {
 public:
  // One more pre-item, in key order.
  virtual continue_bool_t accept_pre_item(backfill_pre_item_t &&pre_item) = 0;
  // No further pre-item starts before the threshold: everything below it has been reported.
  virtual continue_bool_t accept_empty_range(const key_range_t::right_bound_t &threshold) = 0;
  virtual ~btree_backfill_pre_item_consumer_t() {}
};

// Hands the backfillee's pre-items to the item scan of the backfiller's tree.
class btree_backfill_pre_item_producer_t {
 public:
  // The cursor is the producer's own last position. Moves it forward, never past the limit, and calls the function,
  // in key order, with each of its pre-items that intersects the span from the old to the new cursor (a pre-item
  // that reaches past the limit is given again by the next call); CONTINUE. ABORT when the cursor cannot move
  // because the pre-items beyond it have not arrived yet.
  virtual continue_bool_t take_pre_items(key_range_t::right_bound_t *cursor_inout,
                                         const key_range_t::right_bound_t &limit,
                                         const std::function<void(const backfill_pre_item_t &)> &callback) = 0;
  // True, with the cursor moved to the range's right end, when the range starts at the cursor and no pre-item
  // intersects it.
  virtual bool skip_empty_range(const key_range_t &range) = 0;
  virtual ~btree_backfill_pre_item_producer_t() {}
};

// Receives the items of a scan of the backfiller's tree, and copies values out of its leaves for it.
class btree_backfill_item_consumer_t {
 public:
  // One more item, in key order.
  virtual continue_bool_t accept_item(backfill_item_t &&item) = 0;
  // Every key below the threshold is covered by the items already given.
  virtual continue_bool_t accept_empty_range(const key_range_t::right_bound_t &threshold) = 0;
  // Copies the value stored in the leaf at value_in_leaf into value_out; the leaf's lock is the parent of the
  // value's own blocks. May throw interrupted_exc_t.
  virtual void load_value(buf_parent_t leaf, const void *value_in_leaf, const signal_t *interruptor,
                          std::vector<char> *value_out) = 0;
  // The number of bytes that load_value will produce for the value.
  virtual int measure_value(buf_parent_t leaf, const void *value_in_leaf) = 0;
  virtual ~btree_backfill_item_consumer_t() {}
};

// The wire forms, the same in every version. A pre-item is its range. An item is its range, the varint number of
// entries, per entry the key (size byte and bytes), the 8-byte recency, a presence byte and, when present, the
// varint length and the value's bytes, and last the 8-byte deletion cutoff.
void serialize_backfill_pre_item(write_message_t *wm, const backfill_pre_item_t &pre_item);
archive_result_t deserialize_backfill_pre_item(read_stream_t *s, backfill_pre_item_t *pre_item);

void serialize_backfill_item(write_message_t *wm, const backfill_item_t &item);
// Replaces the item's entries. RANGE_ERROR for a key above MAX_KEY_SIZE bytes, a count or value length above 32
// bits or a presence byte above 1; SOCK_ERROR and SOCK_EOF from the stream.
archive_result_t deserialize_backfill_item(read_stream_t *s, backfill_item_t *item);

ARCHIVE_SAME_IN_EVERY_VERSION(backfill_pre_item_t, serialize_backfill_pre_item, deserialize_backfill_pre_item)
ARCHIVE_SAME_IN_EVERY_VERSION(backfill_item_t, serialize_backfill_item, deserialize_backfill_item)
