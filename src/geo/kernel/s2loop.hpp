#pragma once
// `S2Loop`: a closed chain of at least three unit points bounding the region on its left; validity, containment of
// points and loops, crossing and nesting relations, area, centroid, boundary comparisons and its byte record
// (version 1, the vertex count, the vertices, the origin flag, the nesting depth and the bounding rectangle).

#include <map>
#include <memory>
#include <vector>

#include "geo/kernel/s2.hpp"
#include "geo/kernel/s2edgeindex.hpp"
#include "geo/kernel/s2latlngrect.hpp"
#include "geo/kernel/s2region.hpp"

namespace geo {

class S2Cell;
class S2Loop;
class WedgeProcessor;

// The edges of one loop.
class S2LoopIndex : public S2EdgeIndex {
 public:
  explicit S2LoopIndex(const S2Loop *loop) : loop_(loop) {}
  int EdgeCount() const override;
  const S2Point &EdgeStart(int i) const override;
  const S2Point &EdgeEnd(int i) const override;

 private:
  const S2Loop *loop_;
};

class S2Loop : public S2Region {
 public:
  static constexpr int kEncodedFixedSize = 43;

  S2Loop();
  explicit S2Loop(const std::vector<S2Point> &vertices);
  explicit S2Loop(const S2Cell &cell);
  S2Loop(const S2Loop &) = delete;
  S2Loop &operator=(const S2Loop &) = delete;
  ~S2Loop() override = default;

  void SetVertices(const std::vector<S2Point> &vertices);

  int num_vertices() const { return vertex_count_; }
  // Taken modulo the count: vertex(n) is vertex(0). For 0 <= i < 2n.
  const S2Point &vertex(int i) const { return vertex_array_[i < vertex_count_ ? i : i - vertex_count_]; }
  bool owns_vertices() const { return owns_vertices_; }
  bool ref_inside() const { return ref_inside_; }
  int nesting_depth() const { return nesting_depth_; }
  void set_nesting_depth(int depth) { nesting_depth_ = depth; }
  bool is_hole() const { return (nesting_depth_ & 1) != 0; }
  const S2LatLngRect &rect_bound() const { return rect_bound_; }

  bool CheckValid() const;
  static bool CheckVertexSequence(const std::vector<S2Point> &vertices);
  bool CoversAtMostHalf() const;
  double TotalTurning() const;
  int CanonicalStart(int *dir) const;
  double EnclosedArea() const;
  S2Point AreaCentroid() const;

  bool ContainsLoop(const S2Loop &b) const;
  bool IntersectsLoop(const S2Loop &b) const;
  // For loops known not to share edges and to be nested or disjoint.
  bool ContainsInnerLoop(const S2Loop &b) const;
  // +1 when this loop contains b, -1 when the boundaries cross, 0 otherwise.
  int ClassifyLoopRelation(const S2Loop &b) const;
  // A position 1 ... n of the point among the vertices, or -1.
  int VertexPosition(const S2Point &p) const;
  bool SameBoundary(const S2Loop &b) const;
  bool SameBoundaryWithin(const S2Loop &b, double max_error) const;
  bool BoundaryWithinDistance(const S2Loop &b, double max_error) const;

  // Both need a loop that owns its vertices.
  void MakeAtMostHalf();
  void Complement();

  S2Loop *NewCopy() const override;
  S2Cap CoveringCap() const override;
  S2LatLngRect CoveringRect() const override { return rect_bound_; }
  bool HoldsWholeCell(const S2Cell &cell) const override;
  bool CouldIntersectCell(const S2Cell &cell) const override;
  bool HoldsPoint(const S2Point &p) const override;
  void EncodeTo(Encoder *encoder) const override;
  bool DecodeFrom(Decoder *decoder) override;
  // Refers to the vertices in the decoder's bytes (which must then outlive the loop) when they are aligned for
  // doubles; copies them otherwise.
  bool DecodeFromInScope(Decoder *decoder) override;

 private:
  void ClearDerivedState() const;
  void ComputeOriginInside();
  void ComputeBound();
  bool ScanBoundaryCrossings(const S2Loop &b, WedgeProcessor *processor) const;
  template <typename T>
  T SumOverTriangleFan(T (*f)(const S2Point &, const S2Point &, const S2Point &)) const;
  bool Decode(Decoder *decoder, bool within_scope);

  int vertex_count_;
  const S2Point *vertex_array_;
  std::vector<S2Point> owned_vertices_;
  bool owns_vertices_;
  S2LatLngRect rect_bound_;
  bool ref_inside_;
  int nesting_depth_;
  mutable S2LoopIndex edge_index_;
  mutable int vertex_lookup_calls_;
  mutable std::map<S2Point, int> vertex_lookup_;
};

}  // namespace geo
