#pragma once
// backfill_item_seq_t: a contiguous run of backfill pre-items or items that travels between the two ends of a
// backfill. It covers a rectangle of the key-hash space (a hash range, and the keys from left_key up to right_key) and
// is authoritative for it: a key of the interval that no element covers has nothing to transfer. Elements are moved
// between sequences by relinking list nodes, never copied.
//
// Serialized as beg_hash and end_hash (8 bytes each), left_key and right_key as right bounds, mem_size (4 bytes),
// a varint count and the elements in their own forms; mem_size is taken from the wire as written. A read covering
// keys that end before they start, or holding elements out of order or outside those keys, is RANGE_ERROR.

#include <stdint.h>

#include <list>
#include <utility>

#include "base/archive/archive.hpp"
#include "base/archive/varint.hpp"
#include "base/errors.hpp"
#include "btree/backfill_types.hpp"
#include "btree/nodes/key_range.hpp"

template <class item_t>
class backfill_item_seq_t {
 public:
  // Filled in place by deserialization.
  backfill_item_seq_t() : beg_hash(0), end_hash(0), mem_size(0) {}
  // Empty, covering nothing, at the bound.
  backfill_item_seq_t(uint64_t _beg_hash, uint64_t _end_hash, key_range_t::right_bound_t key)
      : beg_hash(_beg_hash), end_hash(_end_hash), left_key(key), right_key(key), mem_size(0) {}

  // Copied only where a received message is taken over; everything else moves elements.
  backfill_item_seq_t(const backfill_item_seq_t &) = default;
  backfill_item_seq_t(backfill_item_seq_t &&) = default;
  backfill_item_seq_t &operator=(backfill_item_seq_t &&) = default;

  uint64_t get_beg_hash() const { return beg_hash; }
  uint64_t get_end_hash() const { return end_hash; }
  const key_range_t::right_bound_t &get_left_key() const { return left_key; }
  const key_range_t::right_bound_t &get_right_key() const { return right_key; }
  uint32_t get_mem_size() const { return mem_size; }

  bool empty_of_items() const { return items.empty(); }
  bool empty_domain() const { return left_key == right_key; }

  const item_t &front() const { return items.front(); }
  const item_t &back() const { return items.back(); }
  typename std::list<item_t>::const_iterator begin() const { return items.begin(); }
  typename std::list<item_t>::const_iterator end() const { return items.end(); }

  void push_back(item_t &&item) {
    const key_range_t &item_range = item.get_range();
    guarantee(key_range_t::right_bound_t(item_range.left) >= right_key);
    right_key = item_range.right;
    mem_size += item.get_mem_size();
    items.push_back(std::move(item));
  }

  // Extends the covered keys to the bound with nothing in them.
  void push_back_nothing(const key_range_t::right_bound_t &bound) {
    guarantee(bound >= right_key);
    right_key = bound;
  }
  void push_front_nothing(const key_range_t::right_bound_t &bound) {
    guarantee(bound <= left_key);
    left_key = bound;
  }

  // Drops everything left of the cut; an element across it is narrowed to the keys from the cut on.
  void delete_to_key(const key_range_t::right_bound_t &cut) {
    guarantee(cut >= get_left_key());
    guarantee(cut <= get_right_key());
    while (!items.empty()) {
      item_t &first = items.front();
      if (first.get_range().right <= cut) {
        mem_size -= first.get_mem_size();
        items.pop_front();
      } else if (key_range_t::right_bound_t(first.get_range().left) >= cut) {
        break;
      } else {
        mem_size -= first.get_mem_size();
        first.restrict_to(key_range_t(key_range_t::closed, cut.key(), key_range_t::none, store_key_t()));
        mem_size += first.get_mem_size();
        break;
      }
    }
    left_key = cut;
  }

  // Appends a sequence that starts where this one ends.
  void concat(backfill_item_seq_t &&other) {
    guarantee(beg_hash == other.beg_hash && end_hash == other.end_hash);
    guarantee(right_key == other.left_key);
    right_key = other.right_key;
    mem_size += other.mem_size;
    items.splice(items.end(), std::move(other.items));
  }

  // Moves the first element to the end of other, which ends where this one starts.
  void pop_front_into(backfill_item_seq_t *other) {
    guarantee(beg_hash == other->beg_hash && end_hash == other->end_hash);
    guarantee(get_left_key() == other->get_right_key());
    const size_t size = items.front().get_mem_size();
    const key_range_t::right_bound_t bound = items.front().get_range().right;
    other->items.splice(other->items.end(), items, items.begin());
    other->mem_size += size;
    mem_size -= size;
    left_key = bound;
    other->right_key = bound;
  }

  // Moves the last element to the front of other, which starts where this one ends.
  void pop_back_into(backfill_item_seq_t *other) {
    guarantee(beg_hash == other->beg_hash && end_hash == other->end_hash);
    guarantee(get_right_key() == other->get_left_key());
    const size_t size = items.back().get_mem_size();
    const key_range_t::right_bound_t bound(items.back().get_range().left);
    other->items.splice(other->items.begin(), items, std::prev(items.end()));
    other->mem_size += size;
    mem_size -= size;
    right_key = bound;
    other->left_key = bound;
  }

  template <cluster_version_t W>
  void serialize_seq(write_message_t *wm) const {
    serialize<W>(wm, beg_hash);
    serialize<W>(wm, end_hash);
    serialize<W>(wm, left_key);
    serialize<W>(wm, right_key);
    serialize<W>(wm, mem_size);
    serialize_varint_uint64(wm, items.size());
    for (const item_t &item : items) serialize<W>(wm, item);
  }

  // Elements are read one at a time as they arrive, so a count announced by a peer costs nothing up front.
  template <cluster_version_t W>
  archive_result_t deserialize_seq(read_stream_t *s) {
    archive_result_t res = deserialize<W>(s, &beg_hash);
    if (res == archive_result_t::SUCCESS)
      res = deserialize<W>(s, &end_hash);
    if (res == archive_result_t::SUCCESS)
      res = deserialize<W>(s, &left_key);
    if (res == archive_result_t::SUCCESS)
      res = deserialize<W>(s, &right_key);
    if (res == archive_result_t::SUCCESS)
      res = deserialize<W>(s, &mem_size);
    uint64_t count = 0;
    if (res == archive_result_t::SUCCESS)
      res = deserialize_varint_uint64(s, &count);
    if (res != archive_result_t::SUCCESS)
      return res;
    if (count > UINT32_MAX || right_key < left_key)
      return archive_result_t::RANGE_ERROR;
    key_range_t::right_bound_t last = left_key;
    for (uint64_t i = 0; i < count; ++i) {
      item_t item;
      res = deserialize<W>(s, &item);
      if (res != archive_result_t::SUCCESS)
        return res;
      // In key order inside the covered keys, as push_back and delete_to_key rely on.
      const key_range_t &r = item.get_range();
      if (key_range_t::right_bound_t(r.left) < last || r.right > right_key)
        return archive_result_t::RANGE_ERROR;
      last = r.right;
      items.push_back(std::move(item));
    }
    return archive_result_t::SUCCESS;
  }

 private:
  uint64_t beg_hash;
  uint64_t end_hash;
  key_range_t::right_bound_t left_key;
  key_range_t::right_bound_t right_key;
  uint32_t mem_size;
  std::list<item_t> items;
};

template <cluster_version_t W, class item_t>
void serialize(write_message_t *wm, const backfill_item_seq_t<item_t> &seq) {
  seq.template serialize_seq<W>(wm);
}

template <cluster_version_t W, class item_t>
archive_result_t deserialize(read_stream_t *s, backfill_item_seq_t<item_t> *seq) {
  return seq->template deserialize_seq<W>(s);
}
