#pragma once
// region_map_t: a map from the points of one domain region to values, kept as pieces that never overlap. The
// domain is cut along the key axis into consecutive key ranges, and each key range along the hash axis into
// consecutive hash ranges holding one value each. The table store keeps its metainfo (version blobs) in one, the
// backfill its start points (state timestamps).
//
// Serialized, the same in every version, as the domain's left key (written as a bounded right bound), the count of
// key steps and for each its right bound and its hash steps (the left hash edge, their count and for each its right
// hash edge and value), then the hash range's begin and end.

#include <stdint.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "base/archive/stl_types.hpp"
#include "base/archive/varint.hpp"
#include "base/containers/printf_buffer.hpp"
#include "base/errors.hpp"
#include "btree/nodes/key_range.hpp"
#include "region/hash_region.hpp"

template <class value_t>
class region_map_t {
 public:
  // The empty domain.
  region_map_t() : domain_() {}

  // The whole domain holds one value.
  region_map_t(const region_t &domain, const value_t &value) : domain_(domain) {
    if (!region_is_empty(domain)) {
      key_slice_t slice;
      slice.keys = domain.inner;
      slice.pieces.push_back(hash_piece_t{domain.beg, domain.end, value});
      slices_.push_back(std::move(slice));
    }
  }

  const region_t &get_domain() const { return domain_; }

  // Every piece that meets the region, cut to it: key ranges in key order and, inside each, hash ranges in hash
  // order.
  void visit(const region_t &region, const std::function<void(const region_t &, const value_t &)> &cb) const {
    for (const key_slice_t &slice : slices_) {
      const key_range_t keys = slice.keys.intersection(region.inner);
      if (keys.is_empty())
        continue;
      for (const hash_piece_t &piece : slice.pieces) {
        const uint64_t beg = std::max(piece.beg, region.beg);
        const uint64_t end = std::min(piece.end, region.end);
        if (beg >= end)
          continue;
        cb(region_t(beg, end, keys), piece.value);
      }
    }
  }

  // Every piece of the whole domain.
  void visit(const std::function<void(const region_t &, const value_t &)> &cb) const { visit(domain_, cb); }

  // The part of this map inside the region, which must lie in the domain; its domain is that region.
  region_map_t mask(const region_t &region) const {
    guarantee(region_is_superset(domain_, region), "mask outside the map's domain");
    region_map_t out;
    out.domain_ = region;
    if (region_is_empty(region))
      return out;
    visit(region, [&](const region_t &r, const value_t &v) { out.append(r, v); });
    out.normalize();
    return out;
  }

  // Sets every point of the region, which must lie in the domain, to the value.
  void update(const region_t &region, const value_t &value) {
    guarantee(region_is_superset(domain_, region), "update outside the map's domain");
    if (region_is_empty(region))
      return;
    cut_at(region.inner.left);
    if (!region.inner.right.unbounded)
      cut_at(region.inner.right.key());
    for (key_slice_t &slice : slices_) {
      if (!region.inner.contains_range(slice.keys))
        continue;
      std::vector<hash_piece_t> pieces;
      for (const hash_piece_t &piece : slice.pieces) {
        if (piece.end <= region.beg || piece.beg >= region.end) {
          pieces.push_back(piece);
          continue;
        }
        if (piece.beg < region.beg)
          pieces.push_back(hash_piece_t{piece.beg, region.beg, piece.value});
        if (piece.end > region.end)
          pieces.push_back(hash_piece_t{region.end, piece.end, piece.value});
      }
      pieces.push_back(hash_piece_t{region.beg, region.end, value});
      std::sort(pieces.begin(), pieces.end(),
                [](const hash_piece_t &a, const hash_piece_t &b) { return a.beg < b.beg; });
      slice.pieces = std::move(pieces);
    }
    normalize();
  }

  // Sets every piece of the other map, whose domain must lie in this one's.
  void update(const region_map_t &other) {
    other.visit([&](const region_t &r, const value_t &v) { update(r, v); });
  }

  // Appends a map whose domain continues this one's to the right along the key axis, over the same hash range; an
  // empty map on either side leaves the other.
  void concat(const region_map_t &other) {
    if (region_is_empty(other.domain_))
      return;
    if (region_is_empty(domain_)) {
      *this = other;
      return;
    }
    guarantee(domain_.beg == other.domain_.beg && domain_.end == other.domain_.end &&
                  domain_.inner.right == key_range_t::right_bound_t(other.domain_.inner.left),
              "concat of maps that do not join");
    domain_.inner.right = other.domain_.inner.right;
    slices_.insert(slices_.end(), other.slices_.begin(), other.slices_.end());
    normalize();
  }

  bool operator==(const region_map_t &other) const {
    return domain_ == other.domain_ && slices_ == other.slices_;
  }

  template <cluster_version_t W>
  void serialize_steps(write_message_t *wm) const {
    serialize<W>(wm, key_range_t::right_bound_t(domain_.inner.left));
    serialize_varint_uint64(wm, slices_.size());
    for (const key_slice_t &slice : slices_) {
      serialize<W>(wm, slice.keys.right);
      serialize<W>(wm, domain_.beg);
      serialize_varint_uint64(wm, slice.pieces.size());
      for (const hash_piece_t &piece : slice.pieces) {
        serialize<W>(wm, piece.end);
        serialize<W>(wm, piece.value);
      }
    }
    serialize<W>(wm, domain_.beg);
    serialize<W>(wm, domain_.end);
  }

  // Replaces the map with the one read. Edges that do not tile one region (a left edge or step edge out of order, a
  // key step without hash steps or whose hash steps do not span the hash range, a hash range that is empty or leaves
  // the hash space) are RANGE_ERROR; a map of no key steps is the empty map. After a failure the map is empty.
  template <cluster_version_t W>
  archive_result_t deserialize_steps(read_stream_t *s) {
    *this = region_map_t();
    key_range_t::right_bound_t left;
    archive_result_t res = deserialize<W>(s, &left);
    if (res != archive_result_t::SUCCESS) return res;
    uint64_t key_steps;
    res = archive_internal::deserialize_count(s, &key_steps);
    if (res != archive_result_t::SUCCESS) return res;
    if (key_steps > 0 && left.unbounded) return archive_result_t::RANGE_ERROR;
    std::vector<key_slice_t> slices;
    std::vector<uint64_t> hash_lefts;
    key_range_t::right_bound_t prev = left;
    for (uint64_t i = 0; i < key_steps; ++i) {
      key_slice_t slice;
      res = deserialize<W>(s, &slice.keys.right);
      if (res != archive_result_t::SUCCESS) return res;
      if (!(prev < slice.keys.right)) return archive_result_t::RANGE_ERROR;
      slice.keys.left = prev.key();
      prev = slice.keys.right;
      uint64_t hash_left;
      res = deserialize<W>(s, &hash_left);
      if (res != archive_result_t::SUCCESS) return res;
      uint64_t hash_steps;
      res = archive_internal::deserialize_count(s, &hash_steps);
      if (res != archive_result_t::SUCCESS) return res;
      if (hash_steps == 0) return archive_result_t::RANGE_ERROR;
      uint64_t hash_prev = hash_left;
      for (uint64_t j = 0; j < hash_steps; ++j) {
        hash_piece_t piece{hash_prev, 0, value_t()};
        res = deserialize<W>(s, &piece.end);
        if (res != archive_result_t::SUCCESS) return res;
        if (piece.end <= hash_prev) return archive_result_t::RANGE_ERROR;
        res = deserialize<W>(s, &piece.value);
        if (res != archive_result_t::SUCCESS) return res;
        hash_prev = piece.end;
        slice.pieces.push_back(std::move(piece));
      }
      hash_lefts.push_back(hash_left);
      slices.push_back(std::move(slice));
    }
    uint64_t beg, end;
    res = deserialize<W>(s, &beg);
    if (res != archive_result_t::SUCCESS) return res;
    res = deserialize<W>(s, &end);
    if (res != archive_result_t::SUCCESS) return res;
    if (slices.empty()) return archive_result_t::SUCCESS;
    if (!(beg < end && end <= HASH_REGION_HASH_SIZE)) return archive_result_t::RANGE_ERROR;
    for (size_t i = 0; i < slices.size(); ++i) {
      if (hash_lefts[i] != beg || slices[i].pieces.back().end != end) return archive_result_t::RANGE_ERROR;
    }
    domain_.beg = beg;
    domain_.end = end;
    domain_.inner.left = left.key();
    domain_.inner.right = prev;
    slices_ = std::move(slices);
    return archive_result_t::SUCCESS;
  }

  // "| ", the left key, then for each key step " {", its hash steps, "} " and its right bound, then " |"; the hash
  // steps as "| ", the left hash edge, then for each " {", the value, "} " and its right hash edge, then " |", hash
  // edges as quoted decimal numbers.
  void debug_print_steps(printf_buffer_t *buf) const {
    buf->appendf("| ");
    debug_print(buf, domain_.inner.left);
    for (const key_slice_t &slice : slices_) {
      buf->appendf(" {| \"%llu\"", static_cast<unsigned long long>(domain_.beg));
      for (const hash_piece_t &piece : slice.pieces) {
        buf->appendf(" {");
        debug_print(buf, piece.value);
        buf->appendf("} \"%llu\"", static_cast<unsigned long long>(piece.end));
      }
      buf->appendf(" |} ");
      debug_print(buf, slice.keys.right);
    }
    buf->appendf(" |");
  }

 private:
  struct hash_piece_t {
    uint64_t beg;
    uint64_t end;
    value_t value;
    bool operator==(const hash_piece_t &other) const = default;
  };
  struct key_slice_t {
    key_range_t keys;
    std::vector<hash_piece_t> pieces;
    bool operator==(const key_slice_t &other) const = default;
  };

  // Adds a piece after every slice so far, as a mask builds a map in visiting order.
  void append(const region_t &r, const value_t &v) {
    if (slices_.empty() || slices_.back().keys != r.inner) {
      slices_.push_back(key_slice_t{r.inner, {}});
    }
    slices_.back().pieces.push_back(hash_piece_t{r.beg, r.end, v});
  }

  // Splits the key slice that holds the key strictly inside it, so that a slice begins at the key.
  void cut_at(const store_key_t &key) {
    for (size_t i = 0; i < slices_.size(); ++i) {
      key_range_t &keys = slices_[i].keys;
      if (keys.left == key || !keys.contains_key(key))
        continue;
      key_slice_t second = slices_[i];
      second.keys.left = key;
      keys.right = key_range_t::right_bound_t(key);
      slices_.insert(slices_.begin() + i + 1, std::move(second));
      return;
    }
  }

  // Joins neighbouring hash pieces of equal value, then neighbouring key slices whose hash cuts and values are
  // all equal.
  void normalize() {
    for (key_slice_t &slice : slices_) {
      std::vector<hash_piece_t> joined;
      for (hash_piece_t &piece : slice.pieces) {
        if (!joined.empty() && joined.back().end == piece.beg && joined.back().value == piece.value) {
          joined.back().end = piece.end;
        } else {
          joined.push_back(std::move(piece));
        }
      }
      slice.pieces = std::move(joined);
    }
    std::vector<key_slice_t> joined;
    for (key_slice_t &slice : slices_) {
      if (!joined.empty() && joined.back().pieces == slice.pieces && !joined.back().keys.right.unbounded &&
          joined.back().keys.right.key() == slice.keys.left) {
        joined.back().keys.right = slice.keys.right;
      } else {
        joined.push_back(std::move(slice));
      }
    }
    slices_ = std::move(joined);
  }

  region_t domain_;
  std::vector<key_slice_t> slices_;
};

template <cluster_version_t W, class value_t>
void serialize(write_message_t *wm, const region_map_t<value_t> &map) {
  map.template serialize_steps<W>(wm);
}

template <cluster_version_t W, class value_t>
archive_result_t deserialize(read_stream_t *s, region_map_t<value_t> *map) {
  return map->template deserialize_steps<W>(s);
}

template <class value_t>
void debug_print(printf_buffer_t *buf, const region_map_t<value_t> &map) {
  map.debug_print_steps(buf);
}
