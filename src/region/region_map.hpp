#pragma once
// region_map_t: a map from the points of one domain region to values, kept as pieces that never overlap. The
// domain is cut along the key axis into consecutive key ranges, and each key range along the hash axis into
// consecutive hash ranges holding one value each. The table store keeps its metainfo (version blobs) in one, the
// backfill its start points (state timestamps).

#include <stdint.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "btree/key_range.hpp"
#include "errors.hpp"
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

  bool operator==(const region_map_t &other) const {
    return domain_ == other.domain_ && slices_ == other.slices_;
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
