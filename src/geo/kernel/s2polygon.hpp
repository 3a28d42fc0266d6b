#pragma once
// `S2Polygon`: loops that do not cross, kept in depth-first order of their nesting, where a loop at odd depth is a
// hole in the loop enclosing it. Construction and nesting, validity of a loop set, navigation, area and centroid,
// the byte record (version 1, the two flags, the loop count, each loop's record and the bound), the predicates
// (points, polygons, cells, projection, boundary comparisons), and the operations that cut edges where they cross
// another shape: clipping a polyline, the booleans, simplification and the border of a cell union.

#include <memory>
#include <vector>

#include "geo/kernel/s2.hpp"
#include "geo/kernel/s2cellid.hpp"
#include "geo/kernel/s2latlngrect.hpp"
#include "geo/kernel/s2region.hpp"

namespace geo {

class S2Cell;
class S2CellUnion;
class S2Loop;
class S2Polyline;

class S2Polygon : public S2Region {
 public:
  // The merge radius of the booleans and the clippings when the caller gives none.
  static constexpr double kDefaultMergeRadius = 1.5e-15;

  S2Polygon();
  // Borrows the loop: the polygon never deletes it.
  explicit S2Polygon(S2Loop *loop);
  explicit S2Polygon(const S2Cell &cell);
  // Takes the loops (the vector comes back empty) and nests them.
  explicit S2Polygon(std::vector<S2Loop *> *loops);
  S2Polygon(const S2Polygon &) = delete;
  S2Polygon &operator=(const S2Polygon &) = delete;
  ~S2Polygon() override;

  // For a polygon without loops: takes the loops (the vector comes back empty) and nests them.
  void InitFromLoops(std::vector<S2Loop *> *loops);
  // For a freshly constructed polygon: clones of the other's loops.
  void CopyFrom(const S2Polygon &other);
  // Hands the loops to the caller (when a vector is given) and empties the polygon.
  void ReleaseLoops(std::vector<S2Loop *> *loops);

  // No edge used twice in either direction, every loop at most half the sphere, and no two boundaries crossing.
  static bool CheckLoopSet(const std::vector<S2Loop *> &loops);
  // The same with each loop's own validity checked first, unless skipped.
  bool CheckLoopSet(bool skip_loop_checks = false) const;

  int num_loops() const { return static_cast<int>(loops_.size()); }
  S2Loop *loop(int k) const { return loops_[k]; }
  bool owns_loops() const { return owns_loops_; }
  bool has_holes() const { return has_holes_; }
  int VertexCount() const { return num_vertices_; }
  const S2LatLngRect &bound() const { return bound_; }

  // The loop directly enclosing loop k, -1 at depth 0.
  int ParentIndex(int k) const;
  // The last loop enclosed by loop k at any depth (k itself when none); for k < 0 the last loop.
  int LastDescendantIndex(int k) const;
  double Area() const;
  // Not normalised.
  S2Point Centroid() const;

  bool ContainsPolygon(const S2Polygon &b) const;
  bool IntersectsPolygon(const S2Polygon &b) const;
  // x when the polygon holds it, else the nearest point of the boundary; x itself for a polygon without loops.
  S2Point ClosestPoint(const S2Point &x) const;
  // Every loop below depth 0 shares at most one vertex with its parent.
  bool HolesAreNormalized() const;
  bool BoundariesEqual(const S2Polygon &b) const;
  bool BoundariesApproxEqual(const S2Polygon &b, double max_error) const;
  bool BoundariesNear(const S2Polygon &b, double max_error) const;

  // The pieces of the line inside (outside) the polygon, appended as new polylines to the empty list out, which the
  // caller owns; pieces that meet within the merge radius are joined.
  void ClipPolylineInside(const S2Polyline &a, std::vector<S2Polyline *> *out,
                          double merge_radius = kDefaultMergeRadius) const;
  void ClipPolylineOutside(const S2Polyline &a, std::vector<S2Polyline *> *out,
                           double merge_radius = kDefaultMergeRadius) const;
  // For a polygon without loops.
  void InitToIntersection(const S2Polygon &a, const S2Polygon &b, double merge_radius = kDefaultMergeRadius);
  void InitToUnion(const S2Polygon &a, const S2Polygon &b, double merge_radius = kDefaultMergeRadius);
  void InitToDifference(const S2Polygon &a, const S2Polygon &b, double merge_radius = kDefaultMergeRadius);
  void InitToSimplified(const S2Polygon &a, double tolerance);
  void InitToCellUnionBorder(const S2CellUnion &cells);
  // Consumes the polygons (the vector comes back empty); the caller owns the result.
  static S2Polygon *UnionAll(std::vector<S2Polygon *> *polygons, double merge_radius = kDefaultMergeRadius);
  bool ContainsApprox(const S2Polygon &b, double merge_radius) const;

  S2Polygon *NewCopy() const override;
  S2Cap CoveringCap() const override;
  S2LatLngRect CoveringRect() const override { return bound_; }
  bool HoldsWholeCell(const S2Cell &cell) const override;
  bool CouldIntersectCell(const S2Cell &cell) const override;
  bool HoldsPoint(const S2Point &p) const override;
  void EncodeTo(Encoder *encoder) const override;
  // False for a version above 1 or a short record; whatever was allocated belongs to the polygon either way.
  bool DecodeFrom(Decoder *decoder) override;
  bool DecodeFromInScope(Decoder *decoder) override;

 private:
  void DeleteLoops();
  bool Decode(Decoder *decoder, bool within_scope);

  bool AnyLoopContains(const S2Loop &b) const;
  int ContainmentParity(const S2Loop &b) const;
  bool ContainsAllShellsOf(const S2Polygon &b) const;
  bool ExcludesAllHolesOf(const S2Polygon &b) const;
  bool IntersectsShell(const S2Loop &shell) const;
  bool IntersectsAnyShellOf(const S2Polygon &b) const;

  void ClipPolyline(bool invert, const S2Polyline &a, std::vector<S2Polyline *> *out, double merge_radius) const;

  // The loop of the cell, kept until another cell is asked about: a coverer asks whether a cell may meet the
  // polygon and then whether the polygon holds it, and building the cell's loop costs about as much as a test.
  S2Loop *LoopOfCell(const S2Cell &cell) const;

  std::vector<S2Loop *> loops_;
  S2LatLngRect bound_;
  bool owns_loops_;
  bool has_holes_;
  int num_vertices_;
  mutable std::unique_ptr<S2Loop> cell_loop_;
  mutable S2CellId cell_loop_id_;
};

}  // namespace geo
