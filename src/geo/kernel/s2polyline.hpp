#pragma once
// `S2Polyline`: points of the sphere joined in order by shortest arcs. Measures, points along it, the nearest point,
// sides, crossings with another polyline, cell tests for the coverer, its byte record (version 1, the vertex count,
// the vertices), simplification within a tolerance and approximate comparison with another polyline.

#include <utility>
#include <vector>

#include "geo/kernel/s2.hpp"
#include "geo/kernel/s2region.hpp"

namespace geo {

class S2Polyline : public S2Region {
 public:
  S2Polyline() = default;
  explicit S2Polyline(const std::vector<S2Point> &vertices) : vertices_(vertices) {}

  void InitFromPoints(const std::vector<S2Point> &vertices) { vertices_ = vertices; }
  // Latitude and longitude in radians, in this order.
  void InitFromLatLngs(const std::vector<std::pair<double, double>> &latlngs);
  // Unit-length points, no two neighbours equal or antipodal.
  static bool CheckVertices(const std::vector<S2Point> &vertices);

  int num_vertices() const { return static_cast<int>(vertices_.size()); }
  const S2Point &vertex(int k) const { return vertices_[k]; }

  double ArcLength() const;
  // Towards the length-weighted centroid; not unit length.
  S2Point Centroid() const;
  // The point at the fraction of the length and the index of the vertex after it. Needs a vertex.
  S2Point SplitAtFraction(double fraction, int *next_vertex) const;
  S2Point PointAtFraction(double fraction) const;
  // The nearest point and the index of the vertex after it; without vertices, the point itself and index 0.
  S2Point ClosestPoint(const S2Point &point, int *next_vertex) const;
  // Needs two vertices.
  bool IsPointOnRight(const S2Point &point) const;
  // Whether the two cross or touch.
  bool IntersectsPolyline(const S2Polyline &other) const;
  void ReverseVertices();

  // The indices of a subset of the vertices whose edges pass within the tolerance of every dropped vertex.
  void SimplifiedVertexIndices(double tolerance, std::vector<int> *indices) const;
  bool ApproxEqualTo(const S2Polyline &other, double max_error) const;
  // Whether covered can be followed along this polyline without ever moving further than max_error from it.
  bool NearlyCovers(const S2Polyline &covered, double max_error) const;

  S2Polyline *NewCopy() const override { return new S2Polyline(vertices_); }
  S2Cap CoveringCap() const override;
  S2LatLngRect CoveringRect() const override;
  bool HoldsWholeCell(const S2Cell &) const override { return false; }
  bool CouldIntersectCell(const S2Cell &cell) const override;
  bool HoldsPoint(const S2Point &) const override { return false; }
  void EncodeTo(Encoder *encoder) const override;
  // False for a version above 1, a negative count or fewer bytes than the count needs; nothing is allocated then.
  bool DecodeFrom(Decoder *decoder) override;

 private:
  std::vector<S2Point> vertices_;
};

}  // namespace geo
