// Polylines: measures, points along them, nearest points and sides, crossings, cell tests and the byte record.

#include "geo/kernel/s2polyline.hpp"

#include <algorithm>
#include <cmath>

#include "geo/kernel/base/logging.hpp"
#include "geo/kernel/s2cap.hpp"
#include "geo/kernel/s2cell.hpp"
#include "geo/kernel/s2edgeutil.hpp"
#include "geo/kernel/s2latlngrect.hpp"
#include "geo/kernel/util/coding/coder.hpp"

namespace geo {

namespace {

// Whether the chain of points crosses or touches the edge ab.
bool ChainMeetsEdge(const S2Point &a, const S2Point &b, const std::vector<S2Point> &chain) {
  // The chain needs a first point, so callers turn empty lines away beforehand. A single point has
  // no edge and meets nothing.
  S2ChainCrossingTester tester(a, b, chain[0]);
  for (size_t j = 1; j < chain.size(); ++j) {
    if (tester.ClassifyCrossing(chain[j]) >= 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

void S2Polyline::InitFromLatLngs(const std::vector<std::pair<double, double>> &latlngs) {
  vertices_.clear();
  vertices_.reserve(latlngs.size());
  for (const auto &[lat, lng] : latlngs) {
    vertices_.push_back(S2Point(std::cos(lat) * std::cos(lng), std::cos(lat) * std::sin(lng), std::sin(lat)));
  }
}

bool S2Polyline::CheckVertices(const std::vector<S2Point> &vertices) {
  for (size_t i = 0; i < vertices.size(); ++i) {
    if (!HasUnitLength(vertices[i])) {
      S2_WARNING() << "Vertex " << i << " is not unit length";
      return false;
    }
  }
  for (size_t i = 1; i < vertices.size(); ++i) {
    // Neither pair defines an edge: equal points have no length and antipodal ones have no single
    // shortest arc.
    if (vertices[i - 1] == vertices[i] || vertices[i - 1] == -vertices[i]) {
      S2_WARNING() << "Vertices " << (i - 1) << " and " << i << " are identical or antipodal";
      return false;
    }
  }
  return true;
}

double S2Polyline::ArcLength() const {
  double length = 0;
  for (int i = 1; i < num_vertices(); ++i) {
    length += AngleBetween(vertices_[i - 1], vertices_[i]);
  }
  return length;
}

S2Point S2Polyline::Centroid() const {
  S2Point centroid;
  for (int i = 1; i < num_vertices(); ++i) {
    const S2Point vsum = vertices_[i - 1] + vertices_[i];
    const S2Point vdiff = vertices_[i - 1] - vertices_[i];
    const double cos2 = vsum.Norm2();
    const double sin2 = vdiff.Norm2();
    // For an edge of angle t, vsum has length 2cos(t/2) and vdiff 2sin(t/2), so the root is
    // tan(t/2) and the term has length 2sin(t/2). At 90 degrees both squares are 2, the factor is
    // 1 and the term is 1.414 long. Antipodal neighbours would make cos2 zero.
    centroid += std::sqrt(sin2 / cos2) * vsum;
  }
  return centroid;
}

S2Point S2Polyline::SplitAtFraction(double fraction, int *next_vertex) const {
  S2_CHECK_GT(num_vertices(), 0);
  if (fraction <= 0) {
    *next_vertex = 1;
    return vertices_[0];
  }
  // Whole edges are subtracted in turn: with lengths 1 and 3 and a fraction of 0.5 the target is
  // 2, then 1 after the first edge, so the point lies 1 along the second and next_vertex is 2.
  double target = fraction * ArcLength();
  for (int i = 1; i < num_vertices(); ++i) {
    const double length = AngleBetween(vertices_[i - 1], vertices_[i]);
    if (target < length) {
      const S2Point p = PointAtAngleAlongEdgeKnown(S2Angle(target), vertices_[i - 1], vertices_[i], S2Angle(length));
      *next_vertex = p == vertices_[i] ? i + 1 : i;
      return p;
    }
    target -= length;
  }
  *next_vertex = num_vertices();
  // Reached for fractions of 1 or more, and when rounding uses up the last edge.
  return vertices_.back();
}

S2Point S2Polyline::PointAtFraction(double fraction) const {
  int next_vertex;
  return SplitAtFraction(fraction, &next_vertex);
}

S2Point S2Polyline::ClosestPoint(const S2Point &point, int *next_vertex) const {
  if (vertices_.empty()) {
    *next_vertex = 0;
    return point;
  }
  if (num_vertices() == 1) {
    *next_vertex = 1;
    return vertices_[0];
  }
  double best = 10;
  int k = -1;
  for (int i = 1; i < num_vertices(); ++i) {
    const double d = DistanceToEdge(point, vertices_[i - 1], vertices_[i]).radians();
    if (d < best) {
      best = d;
      k = i;
    }
  }
  // Only a NaN coordinate leaves every distance unordered: the first edge stands in.
  if (k < 0) {
    k = 1;
  }
  const S2Point c = NearestPointOnEdge(point, vertices_[k - 1], vertices_[k]);
  *next_vertex = c == vertices_[k] ? k + 1 : k;
  return c;
}

bool S2Polyline::IsPointOnRight(const S2Point &point) const {
  S2_CHECK_GE(num_vertices(), 2);
  int k;
  const S2Point c = ClosestPoint(point, &k);
  const int n = num_vertices();
  // ClosestPoint reports a hit on a vertex with the index after it, so the corner is k - 1. One
  // edge alone can mislead there; the point is on the right if it lies in the wedge swept
  // counterclockwise from the previous vertex to the next.
  if (c == vertices_[k - 1] && k > 1 && k < n) {
    if (point == vertices_[k - 1]) {
      return false;
    }
    return IsOrderedAround(vertices_[k - 2], point, vertices_[k], vertices_[k - 1]);
  }
  // Nearest to the last vertex: there is no vertex k, so the last edge decides.
  if (k == n) {
    k = n - 1;
  }
  return OrientationOf(point, vertices_[k], vertices_[k - 1]) > 0;
}

bool S2Polyline::IntersectsPolyline(const S2Polyline &other) const {
  if (vertices_.empty() || other.vertices_.empty()) {
    return false;
  }
  if (!CoveringRect().IntersectsRect(other.CoveringRect())) {
    return false;
  }
  for (int i = 1; i < num_vertices(); ++i) {
    if (ChainMeetsEdge(vertices_[i - 1], vertices_[i], other.vertices_)) {
      return true;
    }
  }
  return false;
}

void S2Polyline::ReverseVertices() { std::reverse(vertices_.begin(), vertices_.end()); }

S2Cap S2Polyline::CoveringCap() const { return CoveringRect().CoveringCap(); }

S2LatLngRect S2Polyline::CoveringRect() const {
  S2RectAccumulator accumulator;
  for (const S2Point &v : vertices_) {
    // Vertices go in one after another along the line, because the arc between two neighbours can
    // come closer to a pole than either end.
    accumulator.AddVertex(v);
  }
  return accumulator.CurrentBound();
}

bool S2Polyline::CouldIntersectCell(const S2Cell &cell) const {
  if (vertices_.empty()) {
    return false;
  }
  for (const S2Point &v : vertices_) {
    if (cell.ContainsUnitPoint(v)) {
      return true;
    }
  }
  S2Point corners[4];
  for (int k = 0; k < 4; ++k) {
    const S2Point c = cell.VertexUnnormalised(k);
    const double norm = c.Norm();
    corners[k] = norm == 0 ? c : c / norm;
  }
  // With no vertex in the cell, the line can only meet it by way of a side; the mask brings corner
  // 3 back to corner 0.
  for (int k = 0; k < 4; ++k) {
    if (ChainMeetsEdge(corners[k], corners[(k + 1) & 3], vertices_)) {
      return true;
    }
  }
  return false;
}

void S2Polyline::EncodeTo(Encoder *encoder) const {
  // The extra 10 bytes cover the 5-byte header, one for the version and four for the count.
  encoder->Ensure(vertices_.size() * sizeof(S2Point) + 10);
  encoder->put8(1);
  encoder->put32(static_cast<uint32_t>(vertices_.size()));
  for (const S2Point &v : vertices_) {
    for (int k = 0; k < 3; ++k) {
      encoder->putdouble(v[k]);
    }
  }
}

bool S2Polyline::DecodeFrom(Decoder *decoder) {
  // The length is tested before get8 reads; version 0 passes as well as 1.
  if (decoder->avail() < 1 + 4 || decoder->get8() > 1) {
    return false;
  }
  const int32_t n = static_cast<int32_t>(decoder->get32());
  // The product is formed in 64 bits, as a count near 2^31 times the point size would wrap in 32
  // and could pass.
  if (n < 0 || static_cast<uint64_t>(decoder->avail()) < uint64_t{static_cast<uint32_t>(n)} * sizeof(S2Point)) {
    return false;
  }
  vertices_.resize(static_cast<size_t>(n));
  for (S2Point &v : vertices_) {
    // x and y are read in statements of their own because C++ does not fix the order in which
    // arguments are evaluated.
    const double x = decoder->getdouble();
    const double y = decoder->getdouble();
    v = S2Point(x, y, decoder->getdouble());
  }
  return true;
}

}  // namespace geo
