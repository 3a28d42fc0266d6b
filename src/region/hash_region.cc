// The key hash, the region tests and the join of regions into one rectangle.

#include "region/hash_region.hpp"

#include <algorithm>
#include <compare>

#include "base/containers/printf_buffer.hpp"

// Maps key bytes to a hash below 2^63 and treats a region as a rectangle, with hashes on one axis
// and keys on the other. The region tests check the two axes separately and need both to hold. The
// join cuts both axes at the regions' own edges and marks the cells of that grid which each region
// covers: a cell marked twice is an overlap, one left unmarked a gap. No state is kept between
// calls.
uint64_t hash_region_hasher(const uint8_t *s, size_t len) {
  uint64_t h = 0x47A59E381FB2DC06ULL;
  for (size_t i = 0; i < len; ++i) {
    const uint64_t b = s[i];
    // Spreads the byte's bits over the whole word with no table.
    const uint64_t t = ((b * 0x80200802ULL) & 0x0884422110ULL) * 0x0080808080800000ULL;
    h += t;
    h = h ^ (h << 21) ^ (h >> 11);
  }
  return h & 0x7FFFFFFFFFFFFFFFULL;
}

uint64_t hash_store_key(const store_key_t &key) { return hash_region_hasher(key.contents(), key.size()); }

uint64_t hash_btree_key(const btree_key_t *key) { return hash_region_hasher(key->contents, key->size); }

bool region_is_empty(const key_range_t &r) { return r.is_empty(); }

bool region_contains_key(const region_t &region, const store_key_t &key) {
  return region_contains_hashed_key(region, key, hash_store_key(key));
}

// The hash is taken as given and not checked against the key. With hash ranges [0, 8) and [8, 16),
// hash 8 lies only in the second.
bool region_contains_hashed_key(const region_t &region, const store_key_t &key, uint64_t hash) {
  return region.beg <= hash && hash < region.end && region.inner.contains_key(key);
}

bool regions_overlap(const region_t &a, const region_t &b) {
  return std::max(a.beg, b.beg) < std::min(a.end, b.end) && a.inner.overlaps(b.inner);
}

region_t region_intersection(const region_t &a, const region_t &b) {
  // Disjoint regions must leave here, since the constructor below fails its guarantee on an empty
  // hash or key range.
  if (!regions_overlap(a, b))
    return region_t();
  return region_t(std::max(a.beg, b.beg), std::min(a.end, b.end), a.inner.intersection(b.inner));
}

bool region_is_superset(const region_t &outer, const region_t &inner) {
  // An empty region stores beg 0, so the edge test below would reject it for an outer region that
  // begins higher.
  if (region_is_empty(inner))
    return true;
  return outer.beg <= inner.beg && inner.end <= outer.end && outer.inner.contains_range(inner.inner);
}

namespace {

// The key boundaries of a join, named by index: 2 * i is the left key of region i, 2 * i + 1 its right end. A left
// key orders as a right end bounded at that key.
class key_boundaries_t {
 public:
  explicit key_boundaries_t(const std::vector<region_t> &regions) : regions_(regions) {}

  // Unbounded right ends equal each other and sort after every key; settling them first keeps
  // key() from being asked for a key they lack.
  std::strong_ordering compare(size_t a, size_t b) const {
    const bool a_unbounded = is_unbounded(a);
    const bool b_unbounded = is_unbounded(b);
    if (a_unbounded || b_unbounded)
      return a_unbounded <=> b_unbounded;
    return key(a) <=> key(b);
  }

  bool is_unbounded(size_t index) const { return index % 2 == 1 && regions_[index / 2].inner.right.unbounded; }

  const store_key_t &key(size_t index) const {
    const key_range_t &range = regions_[index / 2].inner;
    return index % 2 == 0 ? range.left : range.right.key();
  }

 private:
  const std::vector<region_t> &regions_;
};

}  // namespace

region_join_result_t region_join(const std::vector<region_t> &regions, region_t *out) {
  std::vector<uint64_t> hash_bounds;
  hash_bounds.reserve(2 * regions.size());
  for (const region_t &r : regions) {
    hash_bounds.push_back(r.beg);
    hash_bounds.push_back(r.end);
  }
  std::sort(hash_bounds.begin(), hash_bounds.end());
  hash_bounds.erase(std::unique(hash_bounds.begin(), hash_bounds.end()), hash_bounds.end());

  const key_boundaries_t boundaries(regions);
  auto less = [&boundaries](size_t a, size_t b) { return boundaries.compare(a, b) < 0; };
  std::vector<size_t> key_bounds(2 * regions.size());
  for (size_t i = 0; i < key_bounds.size(); ++i) key_bounds[i] = i;
  std::sort(key_bounds.begin(), key_bounds.end(), less);
  key_bounds.erase(std::unique(key_bounds.begin(), key_bounds.end(),
                               [&boundaries](size_t a, size_t b) { return boundaries.compare(a, b) == 0; }),
                   key_bounds.end());

  // Signed, so that no regions at all give -1 here, not a huge unsigned count.
  const int64_t granular_height = static_cast<int64_t>(hash_bounds.size()) - 1;
  const int64_t granular_width = static_cast<int64_t>(key_bounds.size()) - 1;
  if (granular_height < 1 || granular_width < 1) {
    for (const region_t &hr : regions) {
      guarantee(region_is_empty(hr));
    }
    *out = region_t();
    return REGION_JOIN_OK;
  }
  // Dividing bounds the cell count without computing a product that could overflow; the height is
  // at least 1 here.
  guarantee(granular_width < 2147483647 / granular_height);

  // Cell (y, x) is the hash step y crossed with the key step x.
  std::vector<bool> grid(granular_height * granular_width, false);
  int64_t cells_set = 0;
  for (size_t i = 0; i < regions.size(); ++i) {
    const region_t &r = regions[i];
    const int64_t y_beg = std::lower_bound(hash_bounds.begin(), hash_bounds.end(), r.beg) - hash_bounds.begin();
    const int64_t y_end = std::lower_bound(hash_bounds.begin(), hash_bounds.end(), r.end) - hash_bounds.begin();
    // The index 2 * i may have been dropped as a duplicate, but an equal boundary remains and the
    // search compares keys, not indexes.
    const int64_t x_beg = std::lower_bound(key_bounds.begin(), key_bounds.end(), 2 * i, less) - key_bounds.begin();
    const int64_t x_end = std::lower_bound(key_bounds.begin(), key_bounds.end(), 2 * i + 1, less) - key_bounds.begin();
    for (int64_t y = y_beg; y < y_end; ++y) {
      for (int64_t x = x_beg; x < x_end; ++x) {
        const int64_t cell = y * granular_width + x;
        // A region visits each of its cells once, so a cell already set belongs to an earlier
        // region.
        if (grid[cell])
          return REGION_JOIN_OVERLAP;
        grid[cell] = true;
        ++cells_set;
      }
    }
  }
  // No cell is counted twice, so the count alone proves full cover: three quadrants of a 2 by 2
  // grid give 3 < 4, a gap.
  if (cells_set < granular_height * granular_width)
    return REGION_JOIN_GAP;

  key_range_t inner;
  // The first of at least two distinct boundaries cannot be unbounded, so it has a key.
  inner.left = boundaries.key(key_bounds.front());
  const size_t last = key_bounds.back();
  inner.right =
      boundaries.is_unbounded(last) ? key_range_t::right_bound_t() : key_range_t::right_bound_t(boundaries.key(last));
  *out = region_t(hash_bounds.front(), hash_bounds.back(), inner);
  return REGION_JOIN_OK;
}

void debug_print(printf_buffer_t *buf, const region_t &region) {
  buf->appendf("hash_region_t{beg: 0x%llx, end: 0x%llx, inner: ", static_cast<unsigned long long>(region.beg),
               static_cast<unsigned long long>(region.end));
  debug_print(buf, region.inner);
  buf->appendf("}");
}
