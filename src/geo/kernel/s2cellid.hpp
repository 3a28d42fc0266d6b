#pragma once
// `S2CellId`: the 64-bit number of a cell of the cube-face quadtree. Three face bits, two bits a level of the
// position along the face's Hilbert curve, then a single 1 bit; the integer order is the curve order and each
// cell's descendants are one contiguous range. Ids are written into index keys as their hexadecimal text.

#include <stdint.h>

#include <ostream>
#include <string>
#include <vector>

#include "geo/kernel/s2.hpp"
#include "geo/kernel/s2faceuv.hpp"
#include "geo/kernel/s2latlng.hpp"

namespace geo {

class S2CellId {
 public:
  static constexpr int kFaceBits = 3;
  static constexpr int kNumFaces = 6;
  static constexpr int kMaxLevel = kMaxCellLevel;
  static constexpr int kPosBits = 2 * kMaxLevel + 1;

  constexpr S2CellId() : id_(0) {}
  constexpr explicit S2CellId(uint64_t id) : id_(id) {}

  static constexpr S2CellId NoCell() { return S2CellId(); }
  static constexpr S2CellId PastEnd() { return S2CellId(~uint64_t{0}); }
  static constexpr S2CellId FaceCell(int face) {
    return S2CellId((static_cast<uint64_t>(face) << kPosBits) + LowestBitAtLevel(0));
  }
  // pos lays out the curve position like the id's bits below the face.
  static S2CellId FromFaceAndPosition(int face, uint64_t pos, int level);
  static S2CellId FromFaceLeaf(int face, int i, int j);
  // For leaf coordinates up to one leaf outside the face: the leaf there on the neighbouring face.
  static S2CellId FromFaceLeafBeyondEdge(int face, int i, int j);
  static S2CellId FromFaceLeafEither(int face, int i, int j, bool same_face) {
    return same_face ? FromFaceLeaf(face, i, j) : FromFaceLeafBeyondEdge(face, i, j);
  }
  // The leaf containing the point.
  static S2CellId FromUnitPoint(const S2Point &p);
  static S2CellId FromLatLngPoint(const S2LatLngPoint &ll) { return FromUnitPoint(ll.ToUnitPoint()); }
  static S2CellId FromTokenText(const std::string &text);

  constexpr uint64_t id() const { return id_; }
  constexpr int face() const { return static_cast<int>(id_ >> kPosBits); }
  constexpr uint64_t LowestBit() const { return id_ & (~id_ + 1); }
  static constexpr uint64_t LowestBitAtLevel(int level) { return uint64_t{1} << (2 * (kMaxLevel - level)); }
  int LevelOf() const;
  bool is_valid() const { return face() < kNumFaces && (LowestBit() & uint64_t{0x1555555555555555}) != 0; }
  constexpr bool IsLeafCell() const { return (id_ & 1) != 0; }
  constexpr bool IsFaceCell() const { return (id_ & ((uint64_t{1} << 60) - 1)) == 0; }
  // The child position (0 to 3) of this cell's ancestor at level (1 to the cell's level).
  int ChildPositionAt(int level) const { return static_cast<int>(id_ >> (2 * (kMaxLevel - level) + 1)) & 3; }

  constexpr S2CellId RangeFirst() const { return S2CellId(id_ - (LowestBit() - 1)); }
  constexpr S2CellId RangeLast() const { return S2CellId(id_ + (LowestBit() - 1)); }
  constexpr bool ContainsId(S2CellId other) const { return other >= RangeFirst() && other <= RangeLast(); }
  constexpr bool IntersectsId(S2CellId other) const {
    return other.RangeFirst() <= RangeLast() && other.RangeLast() >= RangeFirst();
  }

  S2CellId ParentAt(int level) const {
    const uint64_t b = LowestBitAtLevel(level);
    return S2CellId((id_ & (~b + 1)) | b);
  }
  S2CellId ParentOneLevelUp() const {
    const uint64_t b = LowestBit() << 2;
    return S2CellId((id_ & (~b + 1)) | b);
  }
  S2CellId FirstChild() const { return S2CellId(id_ - LowestBit() + (LowestBit() >> 2)); }
  S2CellId PastLastChild() const { return S2CellId(id_ + LowestBit() + (LowestBit() >> 2)); }
  S2CellId FirstChildAt(int level) const { return S2CellId(id_ - LowestBit() + LowestBitAtLevel(level)); }
  S2CellId PastLastChildAt(int level) const { return S2CellId(id_ + LowestBit() + LowestBitAtLevel(level)); }
  S2CellId NextAtLevel() const { return S2CellId(id_ + (LowestBit() << 1)); }
  S2CellId PrevAtLevel() const { return S2CellId(id_ - (LowestBit() << 1)); }
  // n steps along the curve at this level, stopping at the first cell and at the past-the-end cell of the level.
  S2CellId StepAlongCurve(int64_t n) const;
  // The same, going round from face 5 to face 0 and back.
  S2CellId StepAlongCurveWrapping(int64_t n) const;

  // The face, with the leaf coordinates (i, j) next to the cell's centre and the cell's orientation.
  int FaceLeafAndOrientation(int *i, int *j, int *orientation) const;
  void StOfCenter(double *s, double *t) const;
  void UvOfCenter(double *u, double *v) const;
  S2Point CenterPointUnnormalised() const;
  S2Point CenterPoint() const { return CenterPointUnnormalised().Normalized(); }
  S2LatLngPoint CenterLatLng() const { return S2LatLngPoint::FromUnitVector(CenterPointUnnormalised()); }

  // Lowercase hexadecimal without trailing zeros; "X" for the no-cell value.
  std::string TokenText() const;
  // "face/" and one digit a level, or "Invalid: %016llx".
  std::string DebugText() const;

  // The four cells of this level across the edges in the -j, +i, +j and -i directions.
  void NeighboursAcrossEdges(S2CellId out[4]) const;
  // The cells of the level (below this cell's) around the corner of this cell's ancestor nearest to this cell.
  void NeighboursAroundVertex(int level, std::vector<S2CellId> *out) const;
  // The cells of the level (at least this cell's) that touch this cell from outside.
  void NeighboursAtLevel(int level, std::vector<S2CellId> *out) const;

  friend constexpr bool operator==(S2CellId a, S2CellId b) { return a.id_ == b.id_; }
  friend constexpr bool operator!=(S2CellId a, S2CellId b) { return a.id_ != b.id_; }
  friend constexpr bool operator<(S2CellId a, S2CellId b) { return a.id_ < b.id_; }
  friend constexpr bool operator>(S2CellId a, S2CellId b) { return a.id_ > b.id_; }
  friend constexpr bool operator<=(S2CellId a, S2CellId b) { return a.id_ <= b.id_; }
  friend constexpr bool operator>=(S2CellId a, S2CellId b) { return a.id_ >= b.id_; }

 private:
  uint64_t id_;
};

std::ostream &operator<<(std::ostream &out, S2CellId id);

// The Hilbert curve's orientation bits and the child tables the cell code shares.
namespace hilbert {
constexpr int kSwapMask = 1;
constexpr int kInvertMask = 2;
// position -> i x 2 + j, and back, per orientation; the orientation change of the child at each position.
constexpr int kPosToIJ[4][4] = {{0, 1, 3, 2}, {0, 2, 3, 1}, {3, 2, 0, 1}, {3, 1, 0, 2}};
constexpr int kIJToPos[4][4] = {{0, 1, 3, 2}, {0, 3, 1, 2}, {2, 3, 1, 0}, {2, 1, 3, 0}};
constexpr int kPosToOrientation[4] = {kSwapMask, 0, 0, kInvertMask | kSwapMask};
}  // namespace hilbert

}  // namespace geo
