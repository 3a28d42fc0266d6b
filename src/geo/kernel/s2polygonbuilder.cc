// The polygon builder's settings, edge store and editing, the vertex index, the merge and splice passes, and its
// debugging output.

#include "geo/kernel/s2polygonbuilder.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <unordered_set>

#include "geo/kernel/base/logging.hpp"
#include "geo/kernel/s2edgeutil.hpp"
#include "geo/kernel/s2latlng.hpp"
#include "geo/kernel/s2loop.hpp"
#include "geo/kernel/s2metrics.hpp"
#include "geo/kernel/s2polygon.hpp"

namespace geo {

S2PolygonBuilder::Options::Options(bool undirected, bool xor_duplicates, bool validate_loops, double merge_radius,
                                   double splice_fraction)
    : undirected_(undirected), xor_duplicates_(xor_duplicates), validate_loops_(validate_loops),
      merge_radius_(merge_radius) {
  // Goes through the setter so that a fraction given here meets the same check.
  set_splice_fraction(splice_fraction);
}

void S2PolygonBuilder::Options::set_splice_fraction(double fraction) {
  // The limit is about 0.8660254, so the default of 0.866 just passes.
  S2_CHECK(fraction < sqrt(3) / 2);
  splice_fraction_ = fraction;
}

S2PolygonBuilder::~S2PolygonBuilder() = default;

bool S2PolygonBuilder::InsertEdge(const S2Point &a, const S2Point &b) {
  if (a == b) {
    return false;
  }
  // The reverse is looked up before anything is stored: adding a->b while b->a is held removes
  // b->a and stores nothing. Undirected edges are held both ways, so adding the same edge twice
  // cancels it too.
  if (options_.xor_duplicates() && ContainsEdge(b, a)) {
    RemoveEdge(b, a);
    return false;
  }
  // A vertex is listed whenever it gains its first outgoing edge. RemoveEdge does not unlist it,
  // so the list can hold repeats and vertices without edges; look them up in the edge map before
  // use.
  if (edge_map_.find(a) == edge_map_.end()) {
    start_vertices_.push_back(a);
  }
  edge_map_[a].insert(b);
  if (options_.undirected()) {
    if (edge_map_.find(b) == edge_map_.end()) {
      start_vertices_.push_back(b);
    }
    edge_map_[b].insert(a);
  }
  return true;
}

// Walks a shell forwards and a hole backwards, which keeps the polygon's interior on the same side
// of every edge. Counting from n down to 1 keeps i - 1 from going negative. For a hole of three
// vertices the edges are 0->2, 2->1 and 1->0.
void S2PolygonBuilder::AddLoopEdges(const S2Loop &loop) {
  const int n = loop.num_vertices();
  const int sign = loop.is_hole() ? -1 : 1;
  for (int i = n; i > 0; --i) {
    InsertEdge(loop.vertex(i), loop.vertex(i + sign));
  }
}

// With cancelling on, an edge that two neighbouring polygons run in opposite directions
// disappears, which joins them.
void S2PolygonBuilder::InsertPolygon(const S2Polygon &polygon) {
  for (int k = 0; k < polygon.num_loops(); ++k) {
    AddLoopEdges(*polygon.loop(k));
  }
}

bool S2PolygonBuilder::ContainsEdge(const S2Point &a, const S2Point &b) const {
  const auto found = edge_map_.find(a);
  return found != edge_map_.end() && found->second.count(b) > 0;
}

void S2PolygonBuilder::RemoveEdge(const S2Point &a, const S2Point &b) {
  const auto erase_one = [this](const S2Point &from, const S2Point &to) {
    const auto found = edge_map_.find(from);
    S2_CHECK(found != edge_map_.end());
    const auto copy = found->second.find(to);
    S2_CHECK(copy != found->second.end());
    // Erasing through the iterator removes one copy; erasing by value would remove all equal ones.
    found->second.erase(copy);
    // Empty entries are dropped so that being in the map means having an outgoing edge, which
    // InsertEdge relies on.
    if (found->second.empty()) {
      edge_map_.erase(found);
    }
  };
  erase_one(a, b);
  if (options_.undirected()) {
    erase_one(b, a);
  }
}

void S2PolygonBuilder::RemoveLoopEdges(const std::vector<S2Point> &vertices, int n) {
  for (int j = 0; j < n; ++j) {
    // The closing edge goes first: for n = 3 the order is 2->0, 0->1, 1->2.
    RemoveEdge(vertices[j == 0 ? n - 1 : j - 1], vertices[j]);
  }
}

void S2PolygonBuilder::ReportRejectedLoop(const std::vector<S2Point> &vertices, int n, EdgePairList *leftover) {
  for (int j = 0; j < n; ++j) {
    leftover->emplace_back(vertices[j == 0 ? n - 1 : j - 1], vertices[j]);
  }
}

int S2PolygonBuilder::IndexLevelForRadius(double merge_radius) {
  // For a radius of 0.01 the width needed is 0.02: 0.9428 / 0.02 is about 47, which gives level 5,
  // with cells at least 0.029 wide. Radius 0 would give 30, but the neighbours are taken around a
  // leaf cell and need a level above it, hence 29.
  return std::min(29, kMinWidth.DeepestLevelAtLeast(2 * merge_radius));
}

S2PolygonBuilder::VertexCellIndex::VertexCellIndex(double merge_radius, double splice_fraction)
    : merge_radius_(merge_radius), splice_fraction_(splice_fraction), level_(IndexLevelForRadius(merge_radius)) {}

// Results collect in a shared scratch list, which callers clear when done. FindVertexNearEdge
// gathers both ends in it before clearing.
void S2PolygonBuilder::VertexCellIndex::NeighbourIds(const S2Point &p, int level) {
  S2CellId::FromUnitPoint(p).NeighboursAroundVertex(level, &neighbor_ids_);
}

// Files the point under every cell around the cell corner nearest to it. Cells are at least two
// radii wide, so a search within the radius needs to look in one cell only.
void S2PolygonBuilder::VertexCellIndex::Insert(const S2Point &p) {
  NeighbourIds(p, level_);
  for (auto id = neighbor_ids_.rbegin(); id != neighbor_ids_.rend(); ++id) {
    entries_.emplace(id->id(), p);
  }
  neighbor_ids_.clear();
}

void S2PolygonBuilder::VertexCellIndex::Remove(const S2Point &p) {
  // The same point and level give the same cells as in Insert, so every copy is found and removed.
  NeighbourIds(p, level_);
  for (auto id = neighbor_ids_.rbegin(); id != neighbor_ids_.rend(); ++id) {
    auto entry = entries_.lower_bound(id->id());
    while (entry != entries_.end() && entry->second != p) {
      ++entry;
    }
    S2_CHECK(entry != entries_.end());
    entries_.erase(entry);
  }
  neighbor_ids_.clear();
}

void S2PolygonBuilder::VertexCellIndex::FindWithinRadius(const S2Point &center, std::vector<S2Point> *out) {
  out->clear();
  const uint64_t id = S2CellId::FromUnitPoint(center).ParentAt(level_).id();
  for (auto entry = entries_.lower_bound(id); entry != entries_.end() && entry->first == id; ++entry) {
    // The comparison is strict, so radius 0 finds nothing, while a positive radius also finds the
    // centre itself if it is indexed.
    if (AngleBetween(center, entry->second) < merge_radius_) {
      out->push_back(entry->second);
    }
  }
}

bool S2PolygonBuilder::VertexCellIndex::FindVertexNearEdge(const S2Point &a, const S2Point &b, S2Point *nearest) {
  // The cells must be at least as wide as the edge is long, so that those around its two ends
  // cover the whole edge. Long edges therefore search coarser cells than the index uses.
  const int level = std::min(level_, kMinWidth.DeepestLevelAtLeast(AngleBetween(a, b)));
  NeighbourIds(a, level);
  NeighbourIds(b, level);
  // Sorting puts cells shared by both ends side by side, so the loop can skip the repeats.
  std::sort(neighbor_ids_.begin(), neighbor_ids_.end());
  // Starts above any splice distance, so finding nothing returns false. The output may be written
  // even then, when the nearest point lies between the splice distance and two radii.
  double best = 2 * merge_radius_;
  const S2Point normal = StableCrossProduct(a, b);
  for (size_t i = neighbor_ids_.size(); i-- > 0;) {
    if (i + 1 < neighbor_ids_.size() && neighbor_ids_[i] == neighbor_ids_[i + 1]) {
      continue;
    }
    // Entries are filed at the index level, so a coarser cell is searched through the id range of
    // all its descendants.
    const uint64_t last = neighbor_ids_[i].RangeLast().id();
    for (auto entry = entries_.lower_bound(neighbor_ids_[i].RangeFirst().id());
         entry != entries_.end() && entry->first <= last; ++entry) {
      const S2Point &p = entry->second;
      if (p == a || p == b) {
        continue;
      }
      const double d = DistanceToEdgeWithNormal(p, a, b, normal).radians();
      if (d < best) {
        best = d;
        *nearest = p;
      }
    }
  }
  neighbor_ids_.clear();
  return best < splice_fraction_ * merge_radius_;
}

// Grows a cluster from each seed by repeated radius searches and maps every other member to the
// seed. Closeness chains: with A, B and C in a row, each 0.8 radii apart, C merges into A although
// it is 1.6 radii away.
void S2PolygonBuilder::ClusterVertices(VertexCellIndex *index, VertexMergeMap *merge_map) {
  std::unordered_set<S2Point, S2PointHasher> vertices;
  for (const auto &[origin, destinations] : edge_map_) {
    vertices.insert(origin);
    vertices.insert(destinations.begin(), destinations.end());
  }
  for (const S2Point &v : vertices) {
    index->Insert(v);
  }
  std::vector<S2Point> stack;
  std::vector<S2Point> found;
  for (const S2Point &seed : vertices) {
    if (merge_map->count(seed) > 0) {
      continue;
    }
    stack.push_back(seed);
    while (!stack.empty()) {
      index->FindWithinRadius(stack.back(), &found);
      stack.pop_back();
      for (const S2Point &p : found) {
        if (p != seed) {
          // Taking the point out of the index keeps it from being found again, which ends the
          // search. Seeds stay, so the index is left with the surviving vertices that splicing
          // needs.
          index->Remove(p);
          stack.push_back(p);
          (*merge_map)[p] = seed;
        }
      }
    }
  }
}

void S2PolygonBuilder::CollectEdges(bool only_moved, const VertexMergeMap &merge_map, EdgePairList *edges) const {
  for (const auto &[a, destinations] : edge_map_) {
    for (const S2Point &b : destinations) {
      // An undirected edge is stored from both ends; keeping only the copy from the lesser end
      // lists it once.
      if (options_.undirected() && !(a < b)) {
        continue;
      }
      if (!only_moved || merge_map.count(a) > 0 || merge_map.count(b) > 0) {
        edges->emplace_back(a, b);
      }
    }
  }
}

void S2PolygonBuilder::ApplyMerges(const VertexMergeMap &merge_map) {
  if (merge_map.empty()) {
    return;
  }
  EdgePairList edges;
  // The edges are copied out first because the loop below changes the map they come from.
  CollectEdges(true, merge_map, &edges);
  const auto moved = [&merge_map](const S2Point &p) {
    const auto found = merge_map.find(p);
    return found == merge_map.end() ? p : found->second;
  };
  for (const auto &[a, b] : edges) {
    RemoveEdge(a, b);
    // An edge whose ends merged into one point is dropped here as degenerate, and with cancelling
    // on, a moved edge may remove its reverse.
    InsertEdge(moved(a), moved(b));
  }
}

// Run after the merges, so that the index offers only surviving vertices. Each split puts its
// halves back on the list, as another vertex may lie near them.
void S2PolygonBuilder::SpliceVerticesIntoEdges(VertexCellIndex *index) {
  EdgePairList edges;
  CollectEdges(false, VertexMergeMap(), &edges);
  while (!edges.empty()) {
    const S2Point a = edges.back().first;
    const S2Point b = edges.back().second;
    edges.pop_back();
    // An earlier insertion may have cancelled an edge still on the list, and removing an edge that
    // is not stored is a fatal check.
    if (options_.xor_duplicates() && !ContainsEdge(a, b)) {
      continue;
    }
    S2Point m;
    if (!index->FindVertexNearEdge(a, b, &m)) {
      continue;
    }
    RemoveEdge(a, b);
    // A half is queued only if it was stored; one that cancelled its reverse has nothing left to
    // split.
    if (InsertEdge(a, m)) {
      edges.emplace_back(a, m);
    }
    if (InsertEdge(m, b)) {
      edges.emplace_back(m, b);
    }
  }
}

void S2PolygonBuilder::set_print_transform(const double matrix[9]) {
  // The nine values are copied, so the caller's array need not outlive the call.
  print_transform_.reset(new double[9]);
  std::copy(matrix, matrix + 9, print_transform_.get());
}

void S2PolygonBuilder::PrintEdges() const {
  for (const auto &entry : edge_map_) {
    PrintVertexEdges(entry.first);
  }
}

void S2PolygonBuilder::PrintVertexEdges(const S2Point &a) const {
  PrintPoint(a);
  std::cout << ":\n";
  const auto found = edge_map_.find(a);
  if (found == edge_map_.end()) {
    return;
  }
  for (const S2Point &b : found->second) {
    std::cout << "    ";
    PrintPoint(b);
    std::cout << "\n";
  }
}

void S2PolygonBuilder::PrintPoint(const S2Point &p) const {
  if (!print_transform_) {
    // 17 digits are enough to read back the exact double. Afterwards the stream is set to 6, its
    // default, whatever it had before.
    std::cout.precision(17);
    std::cout << "[" << p.x() << ", " << p.y() << ", " << p.z() << "]";
    std::cout.precision(6);
    return;
  }
  const double *m = print_transform_.get();
  const S2Point q(m[0] * p.x() + m[3] * p.y() + m[6] * p.z(), m[1] * p.x() + m[4] * p.y() + m[7] * p.z(),
                  m[2] * p.x() + m[5] * p.y() + m[8] * p.z());
  std::cout << S2LatLngPoint::FromUnitVector(q).DegreesText();
}

}  // namespace geo
