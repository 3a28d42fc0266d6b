// Polylines: simplification within a tolerance, vertex-by-vertex comparison, and whether one polyline follows
// another within a distance.

#include <cmath>
#include <set>
#include <tuple>

#include "geo/kernel/s1interval.hpp"
#include "geo/kernel/s2edgeutil.hpp"
#include "geo/kernel/s2polyline.hpp"

namespace geo {

namespace {

// How far one great-circle edge from vertex start can reach while passing within the tolerance of every vertex on
// the way: the wedge of directions that still qualify narrows at each vertex.
int LastReachableVertex(const S2Polyline &polyline, double tolerance, int start) {
  const S2Point &origin = polyline.vertex(start);
  const S2FrameMatrix frame = FrameFor(origin);
  S2ArcInterval wedge = S2ArcInterval::FullArc();
  double last = 0;
  int k = start + 1;
  for (; k < polyline.num_vertices(); ++k) {
    const S2Point &v = polyline.vertex(k);
    const double distance = AngleBetween(origin, v);
    // No simplified edge longer than a quarter circle, and vertices must move away from the origin once outside the
    // tolerance disc around it.
    if ((distance > M_PI_2 && last > 0) || (distance < last && last > tolerance)) {
      break;
    }
    last = distance;
    if (distance <= tolerance) {
      continue;
    }
    const S2Point q = IntoFrame(frame, v);
    const double direction = std::atan2(q.y(), q.x());
    if (!wedge.ContainsAngle(direction)) {
      break;
    }
    const double half = std::asin(std::sin(tolerance) / std::sin(distance));
    wedge = wedge.IntersectionWith(S2ArcInterval::SingleAngle(direction).Widened(half));
  }
  return k - 1;
}

int NextDifferentVertex(const S2Polyline &polyline, int i) {
  const S2Point &v = polyline.vertex(i);
  do {
    ++i;
  } while (i < polyline.num_vertices() && polyline.vertex(i) == v);
  return i;
}

// A place of the walk along both polylines: on vertex covered_edge of the covered one and somewhere on edge
// this_edge of the covering one, or (not at_covered_vertex) on vertex this_edge of the covering one.
struct CoverSearchState {
  int this_edge;
  int covered_edge;
  bool at_covered_vertex;
  bool operator<(const CoverSearchState &o) const {
    return std::tie(this_edge, covered_edge, at_covered_vertex) <
           std::tie(o.this_edge, o.covered_edge, o.at_covered_vertex);
  }
};

}  // namespace

void S2Polyline::SimplifiedVertexIndices(double tolerance, std::vector<int> *indices) const {
  indices->clear();
  if (vertices_.empty()) {
    return;
  }
  indices->push_back(0);
  tolerance = std::max(tolerance, 0.0);
  for (int index = 0; index + 1 < num_vertices();) {
    const int next = LastReachableVertex(*this, tolerance, index);
    if (vertices_[next] != vertices_[index]) {
      indices->push_back(next);
    }
    index = next;
  }
}

bool S2Polyline::ApproxEqualTo(const S2Polyline &other, double max_error) const {
  if (num_vertices() != other.num_vertices()) {
    return false;
  }
  for (int i = 0; i < num_vertices(); ++i) {
    if (!PointsNearlyEqual(vertices_[i], other.vertices_[i], max_error)) {
      return false;
    }
  }
  return true;
}

bool S2Polyline::NearlyCovers(const S2Polyline &covered, double max_error) const {
  // Nothing to follow: the walk along covered has nowhere to start.
  if (covered.vertices_.empty()) {
    return false;
  }
  const int n = num_vertices();
  const int m = covered.num_vertices();
  std::vector<CoverSearchState> pending;
  std::set<CoverSearchState> done;
  for (int i = 0, ni = n > 0 ? NextDifferentVertex(*this, 0) : 0; ni < n; i = ni, ni = NextDifferentVertex(*this, ni)) {
    const S2Point c = NearestPointOnEdge(covered.vertex(0), vertex(i), vertex(ni));
    if (c != vertex(ni) && AngleBetween(c, covered.vertex(0)) <= max_error) {
      pending.push_back({i, 0, true});
    }
  }
  const S2Angle tolerance(max_error);
  while (!pending.empty()) {
    const CoverSearchState state = pending.back();
    pending.pop_back();
    if (!done.insert(state).second) {
      continue;
    }
    const int ni = NextDifferentVertex(*this, state.this_edge);
    const int nj = NextDifferentVertex(covered, state.covered_edge);
    if (nj == m) {
      return true;
    }
    if (ni == n) {
      continue;
    }
    S2Point ib;
    S2Point jb;
    if (state.at_covered_vertex) {
      jb = covered.vertex(state.covered_edge);
      ib = NearestPointOnEdge(jb, vertex(state.this_edge), vertex(ni));
    } else {
      ib = vertex(state.this_edge);
      jb = NearestPointOnEdge(ib, covered.vertex(state.covered_edge), covered.vertex(nj));
    }
    if (EdgeWithinToleranceOfEdge(jb, covered.vertex(nj), ib, vertex(ni), tolerance)) {
      pending.push_back({ni, state.covered_edge, false});
    }
    if (EdgeWithinToleranceOfEdge(ib, vertex(ni), jb, covered.vertex(nj), tolerance)) {
      pending.push_back({state.this_edge, nj, true});
    }
  }
  return false;
}

}  // namespace geo
