#pragma once
// `S2Cell`: one cell of the face quadtree with its (u, v) bounds worked out, for vertices, edges, areas and bounds.

#include <stdint.h>

#include "geo/kernel/s2cap.hpp"
#include "geo/kernel/s2cellid.hpp"
#include "geo/kernel/s2metrics.hpp"
#include "geo/kernel/s2region.hpp"

namespace geo {

class S2LatLngRect;

class S2Cell : public S2Region {
 public:
  // Id 0; the other fields are meaningless until assigned.
  S2Cell() : face_(0), level_(0), orientation_(0), id_(), uv_{{0, 0}, {0, 0}} {}
  explicit S2Cell(S2CellId id);
  static S2Cell FromFace(int face) { return S2Cell(S2CellId::FaceCell(face)); }

  int FaceOf() const { return face_; }
  int LevelOf() const { return level_; }
  int OrientationOf() const { return orientation_; }
  S2CellId CellIdOf() const { return id_; }
  bool IsLeafCell() const { return level_ == S2CellId::kMaxLevel; }
  // [0] lo, [1] hi of u (axis 0) and v (axis 1).
  double BoundUV(int axis, int side) const { return uv_[axis][side]; }

  // Counter-clockwise from (u_lo, v_lo); not normalised.
  S2Point VertexUnnormalised(int k) const;
  S2Point Vertex(int k) const { return VertexUnnormalised(k).Normalized(); }
  // The normal of the great circle through vertices k and k + 1, pointing into the cell; not normalised.
  S2Point InwardEdgeNormal(int k) const;
  S2Point CenterUnnormalised() const { return id_.CenterPointUnnormalised(); }
  S2Point Center() const { return CenterUnnormalised().Normalized(); }
  // Points on a shared edge belong to both cells.
  bool ContainsUnitPoint(const S2Point &p) const;
  // False for a leaf; otherwise the four children in curve order.
  bool SplitIntoChildren(S2Cell children[4]) const;

  static double MeanAreaAtLevel(int level) { return kAvgArea.ValueAtLevel(level); }
  double QuickArea() const;
  double TrueArea() const;

  S2Cell *NewCopy() const override { return new S2Cell(*this); }
  S2Cap CoveringCap() const override;
  S2LatLngRect CoveringRect() const override;
  bool HoldsWholeCell(const S2Cell &cell) const override { return id_.ContainsId(cell.id_); }
  bool CouldIntersectCell(const S2Cell &cell) const override { return id_.IntersectsId(cell.id_); }
  bool HoldsPoint(const S2Point &p) const override { return ContainsUnitPoint(p); }
  // Cells have no byte record.
  void EncodeTo(Encoder *encoder) const override;
  bool DecodeFrom(Decoder *) override { return false; }

 private:
  int8_t face_;
  int8_t level_;
  uint8_t orientation_;
  S2CellId id_;
  double uv_[2][2];
};

}  // namespace geo
