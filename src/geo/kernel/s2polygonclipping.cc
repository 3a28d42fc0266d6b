// Polygons: the operations that cut edges where they cross another shape's boundary and assemble the pieces with
// the polygon builder: clipping a polyline, intersection, union and difference, simplification, and the border of a
// cell union.

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <tuple>

#include "geo/kernel/base/logging.hpp"
#include "geo/kernel/s2cell.hpp"
#include "geo/kernel/s2cellunion.hpp"
#include "geo/kernel/s2edgeutil.hpp"
#include "geo/kernel/s2loop.hpp"
#include "geo/kernel/s2metrics.hpp"
#include "geo/kernel/s2polygon.hpp"
#include "geo/kernel/s2polygonbuilder.hpp"
#include "geo/kernel/s2polygonindex.hpp"
#include "geo/kernel/s2polyline.hpp"

namespace geo {

namespace {

// Where a clipped edge a0->a1 meets the other shape's boundary: the fraction along the edge and the point.
struct Crossing {
  double t;
  S2Point p;
  // Coordinates break ties in t so that identical crossings end up side by side, which the pairing
  // after each sort relies on.
  bool operator<(const Crossing &o) const {
    return std::make_tuple(t, p.x(), p.y(), p.z()) < std::make_tuple(o.t, o.p.x(), o.p.y(), o.p.z());
  }
  bool operator==(const Crossing &o) const { return t == o.t && p == o.p; }
};
using CrossingList = std::vector<Crossing>;

S2PolygonBuilder::Options BuilderOptions(bool undirected, double merge_radius) {
  S2PolygonBuilder::Options options;
  options.set_undirected(undirected);
  options.set_merge_radius(merge_radius);
  return options;
}

// Adds at most one crossing. Above 0 it is a proper one and its point is computed; otherwise the
// edges share a vertex, and that vertex is stored unchanged so that it compares equal to the
// edge's end.
void RecordCrossing(const S2Point &a0, const S2Point &a1, const S2Point &b0, const S2Point &b1, bool add_shared_edges,
                    int crossing, CrossingList *list) {
  if (crossing > 0) {
    const S2Point p = EdgeCrossingPoint(a0, a1, b0, b1);
    list->push_back({EdgePositionFraction(p, a0, a1), p});
    return;
  }
  if (!VertexCrossing(a0, a1, b0, b1)) {
    return;
  }
  double t = a0 == b0 || a0 == b1 ? 0 : 1;
  // Matters for an edge that both shapes run in the same direction, where t would be 0. Starting
  // outside with no other crossing, (0, a0) would pair with the added (1, a1) and emit the edge;
  // moved to 1 it pairs with an equal entry and emits nothing.
  if (!add_shared_edges && a1 == b1) {
    t = 1;
  }
  list->push_back({t, t == 0 ? a0 : a1});
}

void CollectEdgeCrossings(const S2Point &a0, const S2Point &a1, S2LoopSequenceIndex *index, bool add_shared_edges,
                          CrossingList *list) {
  S2EdgeCandidateCursor cursor(index);
  S2ChainCrossingTester tester(a0, a1, a0);
  const S2Point *previous_end = nullptr;
  for (cursor.Start(a0, a1); !cursor.AtEnd(); cursor.Advance()) {
    const S2Point *b0;
    const S2Point *b1;
    index->EdgeFromTo(cursor.EdgeNumber(), &b0, &b1);
    // The tester restarts only when this edge does not begin at the stored vertex where the last
    // one ended. Pointers are compared, so equal points stored twice cost just a restart.
    if (b0 != previous_end) {
      tester.MoveTo(*b0);
    }
    previous_end = b1;
    const int crossing = tester.ClassifyCrossing(*b1);
    if (crossing >= 0) {
      RecordCrossing(a0, a1, *b0, *b1, add_shared_edges, crossing, list);
    }
  }
}

// Adds to the builder the pieces of a's boundary inside b (outside when invert_b).
void ClipBoundaryEdges(const S2Polygon &a, bool reverse_a, const S2Polygon &b, bool reverse_b, bool invert_b,
                       bool add_shared_edges, S2PolygonBuilder *builder) {
  S2PolygonIndex index(&b, reverse_b);
  index.ExpectQueries(a.VertexCount());
  CrossingList crossings;
  for (int k = 0; k < a.num_loops(); ++k) {
    const S2Loop &loop = *a.loop(k);
    const int n = loop.num_vertices();
    if (n == 0) {
      continue;
    }
    const int dir = loop.is_hole() == reverse_a ? 1 : -1;
    bool inside = b.HoldsPoint(loop.vertex(0)) ^ invert_b;
    // Both directions set out from vertex 0, where inside was evaluated: with n = 4 the backward
    // walk goes 4, 3, 2, 1, 0, and vertex(4) is vertex 0 again.
    for (int i = 0, j = dir > 0 ? 0 : n; i < n; ++i, j += dir) {
      const S2Point &a0 = loop.vertex(j);
      const S2Point &a1 = loop.vertex(j + dir);
      crossings.clear();
      CollectEdgeCrossings(a0, a1, &index, add_shared_edges, &crossings);
      if (inside) {
        crossings.push_back({0, a0});
      }
      // Parity carries the state along the edge. Starting inside with one crossing at 0.4 gives
      // two entries: the end is outside and the piece is 0 to 0.4. Starting outside gives one
      // entry: the end is inside, (1, a1) is added and the piece is 0.4 to 1. The paired list thus
      // has an even length.
      inside = (crossings.size() & 1) != 0;
      if (inside) {
        crossings.push_back({1, a1});
      }
      std::sort(crossings.begin(), crossings.end());
      for (size_t c = 0; c + 1 < crossings.size(); c += 2) {
        if (!(crossings[c] == crossings[c + 1])) {
          builder->InsertEdge(crossings[c].p, crossings[c + 1].p);
        }
      }
    }
  }
}

// The loop's vertices that simplification keeps, or null when it collapses to two or fewer.
std::unique_ptr<std::vector<S2Point>> SimplifyLoopVertices(const S2Loop &loop, double tolerance) {
  std::vector<S2Point> points;
  for (int k = 0; k <= loop.num_vertices(); ++k) {
    points.push_back(loop.vertex(k));
  }
  std::vector<int> indices;
  S2Polyline(points).SimplifiedVertexIndices(tolerance, &indices);
  if (indices.size() <= 2) {
    return nullptr;
  }
  auto kept = std::make_unique<std::vector<S2Point>>();
  // The last index is the repeated first vertex and is left out: indices 0, 3, 5, 8 of an
  // eight-vertex loop keep vertices 0, 3 and 5.
  for (size_t k = 0; k + 1 < indices.size(); ++k) {
    kept->push_back(points[indices[k]]);
  }
  return kept;
}

// Cuts every edge of the index at every point where it meets another edge of it.
void SplitEdgesAtCrossings(S2LoopsAsVectorsIndex *index, S2PolygonBuilder *builder) {
  CrossingList crossings;
  for (int e = 0; e < index->EdgeCount(); ++e) {
    const S2Point *from;
    const S2Point *to;
    index->EdgeFromTo(e, &from, &to);
    crossings.clear();
    crossings.push_back({0, *from});
    // Vertices shared with neighbouring edges come back as copies of the two ends and are dropped
    // below. Parity plays no part: crossings at 0.3 and 0.6 give three pieces.
    CollectEdgeCrossings(*from, *to, index, false, &crossings);
    crossings.push_back({1, *to});
    std::sort(crossings.begin(), crossings.end());
    for (size_t k = 1; k < crossings.size(); ++k) {
      if (!(crossings[k - 1] == crossings[k])) {
        builder->InsertEdge(crossings[k - 1].p, crossings[k].p);
      }
    }
  }
}

}  // namespace

void S2Polygon::ClipPolylineInside(const S2Polyline &a, std::vector<S2Polyline *> *out, double merge_radius) const {
  ClipPolyline(false, a, out, merge_radius);
}

void S2Polygon::ClipPolylineOutside(const S2Polyline &a, std::vector<S2Polyline *> *out, double merge_radius) const {
  ClipPolyline(true, a, out, merge_radius);
}

// Uses the parity rule of ClipBoundaryEdges, but joins pieces into polylines across edges. The
// caller owns the new polylines; a line of one vertex yields none.
void S2Polygon::ClipPolyline(bool invert, const S2Polyline &a, std::vector<S2Polyline *> *out,
                             double merge_radius) const {
  S2_CHECK(out->empty());
  // A line without vertices has no pieces on either side.
  if (a.num_vertices() == 0) {
    return;
  }
  S2PolygonIndex index(this, false);
  std::vector<S2Point> piece;
  bool inside = HoldsPoint(a.vertex(0)) ^ invert;
  CrossingList crossings;
  for (int j = 0; j + 1 < a.num_vertices(); ++j) {
    const S2Point &a0 = a.vertex(j);
    const S2Point &a1 = a.vertex(j + 1);
    crossings.clear();
    CollectEdgeCrossings(a0, a1, &index, true, &crossings);
    if (inside) {
      crossings.push_back({0, a0});
    }
    inside = (crossings.size() & 1) != 0;
    if (inside) {
      crossings.push_back({1, a1});
    }
    std::sort(crossings.begin(), crossings.end());
    for (size_t k = 0; k + 1 < crossings.size(); k += 2) {
      if (crossings[k] == crossings[k + 1]) {
        continue;
      }
      const S2Point &x = crossings[k].p;
      const S2Point &y = crossings[k + 1].p;
      // A gap of at most merge_radius continues the piece, and x is dropped in favour of the
      // vertex already there.
      if (!piece.empty() && AngleBetween(piece.back(), x) > merge_radius) {
        out->push_back(new S2Polyline(piece));
        piece.clear();
      }
      if (piece.empty()) {
        piece.push_back(x);
      }
      // Measured from the last vertex kept, so short steps add up: with a radius of 0.1 and steps
      // of 0.04, the third, at 0.12, is the first one added. A piece that stays within the radius
      // comes out as a single vertex.
      if (AngleBetween(piece.back(), y) > merge_radius) {
        piece.push_back(y);
      }
    }
  }
  if (!piece.empty()) {
    out->push_back(new S2Polyline(piece));
  }
}

void S2Polygon::InitToIntersection(const S2Polygon &a, const S2Polygon &b, double merge_radius) {
  if (!a.bound_.IntersectsRect(b.bound_)) {
    return;
  }
  S2PolygonBuilder builder(BuilderOptions(false, merge_radius));
  ClipBoundaryEdges(a, false, b, false, false, true, &builder);
  // Only the first call asks for shared edges, so that a border common to both polygons is not
  // added twice.
  ClipBoundaryEdges(b, false, a, false, false, false, &builder);
  if (!builder.AssemblePolygon(this, nullptr)) {
    S2_WARNING() << "Bad directed edges in InitToIntersection";
  }
}

void S2Polygon::InitToUnion(const S2Polygon &a, const S2Polygon &b, double merge_radius) {
  S2PolygonBuilder builder(BuilderOptions(false, merge_radius));
  ClipBoundaryEdges(a, false, b, false, true, true, &builder);
  ClipBoundaryEdges(b, false, a, false, true, false, &builder);
  if (!builder.AssemblePolygon(this, nullptr)) {
    S2_WARNING() << "Bad directed edges";
  }
}

void S2Polygon::InitToDifference(const S2Polygon &a, const S2Polygon &b, double merge_radius) {
  S2PolygonBuilder builder(BuilderOptions(false, merge_radius));
  ClipBoundaryEdges(a, false, b, true, true, true, &builder);
  // The part of b's boundary inside a becomes the rim of the cut, so it is walked in reverse.
  ClipBoundaryEdges(b, true, a, false, false, false, &builder);
  if (!builder.AssemblePolygon(this, nullptr)) {
    S2_WARNING() << "Bad directed edges in InitToDifference";
  }
}

bool S2Polygon::ContainsApprox(const S2Polygon &b, double merge_radius) const {
  S2Polygon difference;
  difference.InitToDifference(b, *this, merge_radius);
  return difference.num_loops() == 0;
}

// Takes over the listed polygons: they are deleted as they are merged, and the caller owns the
// result. A single polygon is returned itself, and an empty list gives a new polygon.
S2Polygon *S2Polygon::UnionAll(std::vector<S2Polygon *> *polygons, double merge_radius) {
  // Always the two smallest first, keyed by their vertex counts; equal keys keep their order.
  std::multimap<int, S2Polygon *> queue;
  for (S2Polygon *polygon : *polygons) {
    queue.emplace(polygon->VertexCount(), polygon);
  }
  polygons->clear();
  while (queue.size() > 1) {
    // Copies the entry, since the next line erases it from the queue.
    const auto [ka, a] = *queue.begin();
    queue.erase(queue.begin());
    const auto [kb, b] = *queue.begin();
    queue.erase(queue.begin());
    S2Polygon *united = new S2Polygon();
    united->InitToUnion(*a, *b, merge_radius);
    delete a;
    delete b;
    // The key is the sum of the two keys, not a recount: 3, 4 and 10 merge as 3 + 4, then 7 + 10.
    queue.emplace(ka + kb, united);
  }
  return queue.empty() ? new S2Polygon() : queue.begin()->second;
}

void S2Polygon::InitToSimplified(const S2Polygon &a, double tolerance) {
  // Simplified rings may cross themselves or one another, so their directions cannot be relied on
  // and the builder works undirected.
  S2PolygonBuilder builder(BuilderOptions(true, 0.1 * tolerance));
  S2LoopsAsVectorsIndex index;
  std::vector<std::unique_ptr<std::vector<S2Point>>> rings;
  for (int k = 0; k < a.num_loops(); ++k) {
    if (a.loop(k)->num_vertices() == 0) {
      continue;
    }
    std::unique_ptr<std::vector<S2Point>> ring = SimplifyLoopVertices(*a.loop(k), tolerance);
    if (ring) {
      // The index borrows the vector; moving the unique_ptr into rings leaves the vector's address
      // unchanged and keeps it alive.
      index.AddRing(ring.get());
      rings.push_back(std::move(ring));
    }
  }
  if (index.EdgeCount() == 0) {
    return;
  }
  SplitEdgesAtCrossings(&index, &builder);
  if (!builder.AssemblePolygon(this, nullptr)) {
    S2_WARNING() << "Bad edges in InitToSimplified.";
  }
}

void S2Polygon::InitToCellUnionBorder(const S2CellUnion &cells) {
  // Half the least width of a smallest cell: room to join corners that differ by rounding, yet too
  // little to join two corners of one cell.
  S2PolygonBuilder builder(BuilderOptions(false, kMinWidth.ValueAtLevel(S2CellId::kMaxLevel) * 0.5));
  for (const S2CellId id : cells.cells()) {
    const S2Loop loop{S2Cell(id)};
    builder.AddLoopEdges(loop);
  }
  if (!builder.AssemblePolygon(this, nullptr)) {
    S2_WARNING() << "AssemblePolygon failed in InitToCellUnionBorder";
  }
}

}  // namespace geo
