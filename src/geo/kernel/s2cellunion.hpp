#pragma once
// `S2CellUnion`: a region made of cells, a sorted vector of cell ids; the form coverings are handled in. A
// normalised union has its ids ascending, no cell inside another and no four siblings (they become their parent).
// The queries and set operations need normalised inputs.

#include <stdint.h>

#include <vector>

#include "geo/kernel/s2cellid.hpp"
#include "geo/kernel/s2region.hpp"

namespace geo {

class S2CellUnion : public S2Region {
 public:
  S2CellUnion() = default;

  void AssignAndNormalize(const std::vector<S2CellId> &ids);
  void AssignNumbersAndNormalize(const std::vector<uint64_t> &numbers);
  void AssignRaw(const std::vector<S2CellId> &ids) { cells_ = ids; }
  void AssignRawNumbers(const std::vector<uint64_t> &numbers);
  // Take the caller's cells, leaving its vector empty.
  void TakeAndNormalize(std::vector<S2CellId> *ids);
  void TakeRaw(std::vector<S2CellId> *ids);
  // Hands the cells to the caller and leaves this union empty.
  void Release(std::vector<S2CellId> *ids);
  // The fewest cells covering exactly the leaves from first_leaf to last_leaf.
  void AssignRangeCover(S2CellId first_leaf, S2CellId last_leaf);
  void AssignUnionOf(const S2CellUnion &x, const S2CellUnion &y);
  void AssignIntersectionOf(const S2CellUnion &x, const S2CellUnion &y);
  void AssignIntersectionWithId(const S2CellUnion &x, S2CellId id);
  void AssignDifferenceOf(const S2CellUnion &x, const S2CellUnion &y);
  void ShrinkStorage(int64_t excess);

  // True when normalising removed cells.
  bool NormalizeCells();
  // The same region with cells only at min_level, min_level + level_mod, ... and 30.
  void SplitToLevels(int min_level, int level_mod, std::vector<S2CellId> *out) const;
  // Every cell raised to at most the level and ringed by cells of the level.
  void GrowByNeighbours(int level);
  // Grown by at least the radius, at most max_level_diff levels coarser than its finest cell.
  void GrowByRadius(double radius, int max_level_diff);

  const std::vector<S2CellId> &cells() const { return cells_; }
  size_t size() const { return cells_.size(); }
  S2CellId cell(size_t k) const { return cells_[k]; }

  bool ContainsId(S2CellId id) const;
  bool IntersectsId(S2CellId id) const;
  bool ContainsUnion(const S2CellUnion &y) const;
  bool IntersectsUnion(const S2CellUnion &y) const;
  bool ContainsUnitPoint(const S2Point &p) const { return ContainsId(S2CellId::FromUnitPoint(p)); }

  uint64_t LeafCount() const;
  double MeanBasedArea() const;
  double QuickArea() const;
  double TrueArea() const;

  bool SameCells(const S2CellUnion &o) const { return cells_ == o.cells_; }

  S2CellUnion *NewCopy() const override;
  S2Cap CoveringCap() const override;
  S2LatLngRect CoveringRect() const override;
  bool HoldsWholeCell(const S2Cell &cell) const override;
  bool CouldIntersectCell(const S2Cell &cell) const override;
  bool HoldsPoint(const S2Point &p) const override { return ContainsUnitPoint(p); }
  // Cell unions have no byte record.
  void EncodeTo(Encoder *encoder) const override;
  bool DecodeFrom(Decoder *) override { return false; }

 private:
  std::vector<S2CellId> cells_;
};

}  // namespace geo
