#pragma once
// range_map_t: a map from the points of one interval [left edge, right edge) of an ordered key type to values, kept
// as zones that follow each other: each zone ends at its right edge (where the next begins) and holds one value.
// Neighbouring zones may hold equal values except where an update has merged them.
//
// Serialized as the left edge, a varint count of zones (at most 2^32 - 1) and for each zone its right edge and its
// value. Right edges that do not ascend strictly from the left edge are RANGE_ERROR; a reader that fails leaves the
// map empty at the left edge it read.

#include <stdint.h>

#include <functional>
#include <utility>
#include <vector>

#include "base/archive/stl_types.hpp"
#include "base/archive/varint.hpp"
#include "base/errors.hpp"

template <class key_t, class value_t>
class range_map_t {
 public:
  // No zones, at a default key.
  range_map_t() : left_() {}
  // One zone over [left, right), none when they are equal; left must not be above right.
  range_map_t(const key_t &left, const key_t &right, const value_t &value) : left_(left) {
    guarantee(!(right < left), "A range map's right edge lies below its left edge.");
    if (left < right)
      zones_.emplace_back(right, value);
  }

  const key_t &left_edge() const { return left_; }
  const key_t &right_edge() const { return zones_.empty() ? left_ : zones_.back().first; }

  // Hands the value of each zone over [left, right) to the callback, after splitting the zones that straddle either
  // end; then merges neighbouring zones with equal values from the zone ending at `left` to the one ending at
  // `right`. The interval must lie within the map's.
  void update(const key_t &left, const key_t &right, const std::function<void(value_t *)> &callback) {
    guarantee(!(left < left_) && !(right_edge() < right) && !(right < left), "Updating a range map outside it.");
    if (!(left < right))
      return;
    split_at(left);
    split_at(right);
    size_t first = first_zone_after(left);
    size_t i = first;
    for (; i < zones_.size() && !(right < zones_[i].first); ++i) callback(&zones_[i].second);
    // From the zone ending at left (when there is one) to the last zone updated, each against its successor.
    size_t at = first > 0 ? first - 1 : 0;
    size_t last = i;
    while (at + 1 < zones_.size() && at + 1 <= last) {
      if (zones_[at].second == zones_[at + 1].second) {
        zones_[at].first = zones_[at + 1].first;
        zones_.erase(zones_.begin() + at + 1);
        --last;
      } else {
        ++at;
      }
    }
  }

  // Hands each zone's part of [left, right), in key order, to the callback: its left and right edges and its value.
  void visit(const key_t &left, const key_t &right,
             const std::function<void(const key_t &, const key_t &, const value_t &)> &callback) const {
    key_t zone_left = left_;
    for (const auto &zone : zones_) {
      const key_t &from = zone_left < left ? left : zone_left;
      const key_t &to = right < zone.first ? right : zone.first;
      if (from < to)
        callback(from, to, zone.second);
      zone_left = zone.first;
    }
  }

  bool operator==(const range_map_t &other) const = default;

  template <cluster_version_t W, class K, class V>
  friend void serialize(write_message_t *wm, const range_map_t<K, V> &map);
  template <cluster_version_t W, class K, class V>
  friend archive_result_t deserialize(read_stream_t *s, range_map_t<K, V> *map);

 private:
  // The index of the first zone whose right edge lies above the key.
  size_t first_zone_after(const key_t &key) const {
    size_t i = 0;
    while (i < zones_.size() && !(key < zones_[i].first)) ++i;
    return i;
  }

  // Makes `key` the edge of a zone, unless it is one already or lies at an end.
  void split_at(const key_t &key) {
    if (!(left_ < key))
      return;
    const size_t i = first_zone_after(key);
    if (i == zones_.size())
      return;
    if (i > 0 && !(zones_[i - 1].first < key))
      return;
    zones_.insert(zones_.begin() + i, std::make_pair(key, zones_[i].second));
  }

  key_t left_;
  // Each zone's right edge and value, the edges strictly ascending above left_.
  std::vector<std::pair<key_t, value_t>> zones_;
};

template <cluster_version_t W, class K, class V>
void serialize(write_message_t *wm, const range_map_t<K, V> &map) {
  serialize<W>(wm, map.left_);
  serialize_varint_uint64(wm, map.zones_.size());
  for (const auto &zone : map.zones_) {
    serialize<W>(wm, zone.first);
    serialize<W>(wm, zone.second);
  }
}

template <cluster_version_t W, class K, class V>
archive_result_t deserialize(read_stream_t *s, range_map_t<K, V> *map) {
  map->zones_.clear();
  archive_result_t res = deserialize<W>(s, &map->left_);
  if (res != archive_result_t::SUCCESS)
    return res;
  uint64_t count;
  res = archive_internal::deserialize_count(s, &count);
  if (res != archive_result_t::SUCCESS)
    return res;
  std::vector<std::pair<K, V>> zones;
  for (uint64_t i = 0; i < count; ++i) {
    std::pair<K, V> zone;
    res = deserialize<W>(s, &zone);
    if (res == archive_result_t::SUCCESS && !((zones.empty() ? map->left_ : zones.back().first) < zone.first))
      res = archive_result_t::RANGE_ERROR;
    if (res != archive_result_t::SUCCESS)
      return res;
    zones.push_back(std::move(zone));
  }
  map->zones_ = std::move(zones);
  return archive_result_t::SUCCESS;
}
