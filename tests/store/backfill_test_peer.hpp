#pragma once
// The other side of a store's backfill as the tests play it: a consumer that collects a store's pre-items, a
// producer of pre-items that have all arrived, a consumer that collects a sender's items and empty ranges with the
// versions they came with, and a producer that hands such a recording to a receiving store, keeping what it was
// told was committed.

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "base/archive/vector_stream.hpp"
#include "base/containers/binary_blob.hpp"
#include "btree/backfill.hpp"
#include "btree/backfill_types.hpp"
#include "core/concurrency/cond_var.hpp"
#include "datum/serialize_datum.hpp"
#include "store/store_view.hpp"

namespace backfill_test {

typedef key_range_t::right_bound_t right_bound_t;

class pre_item_collector_t : public store_view_t::backfill_pre_item_consumer_t {
 public:
  continue_bool_t accept_pre_item(const backfill_pre_item_t &item) override {
    pre_items.push_back(item);
    threshold = item.range.right;
    return continue_bool_t::CONTINUE;
  }
  continue_bool_t accept_empty_range(const right_bound_t &new_threshold) override {
    threshold = new_threshold;
    return continue_bool_t::CONTINUE;
  }
  std::vector<backfill_pre_item_t> pre_items;
  right_bound_t threshold{store_key_t()};
};

// Every pre-item has arrived.
class arrived_pre_items_t : public store_view_t::backfill_pre_item_producer_t {
 public:
  explicit arrived_pre_items_t(std::vector<backfill_pre_item_t> pre_items) : pre_items_(std::move(pre_items)) {}

  continue_bool_t take_pre_items(right_bound_t *cursor_inout, const right_bound_t &limit,
                                 const std::function<void(const backfill_pre_item_t &)> &callback) override {
    key_range_t span;
    span.left = cursor_inout->key();
    span.right = limit;
    for (const backfill_pre_item_t &pre_item : pre_items_) {
      if (pre_item.range.overlaps(span))
        callback(pre_item);
    }
    *cursor_inout = limit;
    return continue_bool_t::CONTINUE;
  }
  bool skip_if_empty(const key_range_t &keys) override {
    for (const backfill_pre_item_t &pre_item : pre_items_) {
      if (pre_item.range.overlaps(keys))
        return false;
    }
    return true;
  }
  // Every pass of the sender starts with a rewind to where the last one stopped.
  void rewind_to(const right_bound_t &point) override { rewinds.push_back(point); }

  std::vector<right_bound_t> rewinds;

 private:
  std::vector<backfill_pre_item_t> pre_items_;
};

// One thing a sender handed on: an item, or an empty range up to a bound.
struct event_t {
  std::optional<backfill_item_t> item;
  right_bound_t bound;
};

// What a sender handed on, with the versions of everything up to the last bound.
class item_collector_t : public store_view_t::backfill_item_consumer_t {
 public:
  item_collector_t() : versions(region_t::universe(), binary_blob_t()) {}

  void accept_item(const region_map_t<binary_blob_t> &metainfo, backfill_item_t &&item) override {
    record_versions(metainfo, item.range.right);
    events.push_back(event_t{std::move(item), threshold});
  }
  void accept_empty_range(const region_map_t<binary_blob_t> &metainfo, const right_bound_t &new_threshold) override {
    record_versions(metainfo, new_threshold);
    events.push_back(event_t{std::nullopt, new_threshold});
  }

  std::vector<event_t> events;
  region_map_t<binary_blob_t> versions;
  right_bound_t threshold{store_key_t()};

 private:
  void record_versions(const region_map_t<binary_blob_t> &metainfo, const right_bound_t &new_threshold) {
    EXPECT_LE(threshold, new_threshold);
    key_range_t keys;
    keys.left = threshold.key();
    keys.right = new_threshold;
    if (!keys.is_empty())
      versions.update(metainfo.mask(region_t(keys)));
    threshold = new_threshold;
  }
};

// Hands the events on in order; asked for the event at `interrupt_at`, it pulses the interruptor instead. Past the
// last event it has nothing more.
class recorded_items_t : public store_view_t::backfill_item_producer_t {
 public:
  recorded_items_t(std::vector<event_t> events, region_map_t<binary_blob_t> versions)
      : events_(std::move(events)), versions_(std::move(versions)) {}

  continue_bool_t next_item_or_range(bool *is_item_out, backfill_item_t *item_out, right_bound_t *edge_out) override {
    if (next_ == interrupt_at && interruptor != nullptr)
      interruptor->pulse_if_not_already_pulsed();
    if (next_ >= events_.size())
      return continue_bool_t::ABORT;
    const event_t &event = events_[next_++];
    *is_item_out = event.item.has_value();
    if (event.item.has_value()) {
      *item_out = *event.item;
    } else {
      *edge_out = event.bound;
    }
    return continue_bool_t::CONTINUE;
  }
  const region_map_t<binary_blob_t> &current_metainfo() override { return versions_; }
  void note_committed(const right_bound_t &progress) override {
    EXPECT_LT(committed, progress);
    committed = progress;
  }

  right_bound_t committed{store_key_t()};
  size_t interrupt_at = SIZE_MAX;
  cond_t *interruptor = nullptr;

 private:
  std::vector<event_t> events_;
  region_map_t<binary_blob_t> versions_;
  size_t next_ = 0;
};

// The events from the bound on: later ones whole, the one across it cut to it.
inline std::vector<event_t> events_from(const std::vector<event_t> &events, const right_bound_t &from) {
  std::vector<event_t> out;
  key_range_t rest = key_range_t::universe();
  rest.left = from.key();
  for (const event_t &event : events) {
    if (!(from < event.bound))
      continue;
    event_t copy = event;
    if (copy.item.has_value())
      copy.item->restrict_to(rest);
    out.push_back(std::move(copy));
  }
  return out;
}

// The pieces of a map: each key range as text with its blob's bytes.
inline std::vector<std::pair<std::string, std::string>> pieces(const region_map_t<binary_blob_t> &map) {
  std::vector<std::pair<std::string, std::string>> out;
  map.visit([&](const region_t &region, const binary_blob_t &blob) {
    out.emplace_back(key_range_to_string(region.inner),
                     std::string(static_cast<const char *>(blob.data()), blob.size()));
  });
  return out;
}

// A document as a sender's value: its stored serialization.
inline std::vector<char> stored_value(const ql::datum_t &doc) {
  write_message_t wm;
  EXPECT_EQ(datum_serialize_result_t::SUCCESS, datum_serialize(&wm, doc, datum_serialization_check_t::CHECK_NESTED));
  vector_stream_t stream;
  EXPECT_EQ(0, send_write_message(&stream, &wm));
  std::vector<char> bytes;
  stream.swap(&bytes);
  return bytes;
}

}  // namespace backfill_test
