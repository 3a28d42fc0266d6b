// Filing edges under cells, and the candidate search.

#include "geo/kernel/s2edgeindex.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "geo/kernel/s2cell.hpp"
#include "geo/kernel/s2metrics.hpp"

namespace geo {
namespace {

// Past this many edges under one cell, a query looks into its children instead.
constexpr int kMaxEdgesPerCell = 16;

}  // namespace

void S2EdgeIndex::Clear() {
  cell_to_edges_.clear();
  // Starts at the deepest level so that Build can lower it with std::min.
  shallowest_level_ = S2CellId::kMaxLevel;
  is_built_ = false;
  enumerated_queries_ = 0;
}

// Adds to whatever is already filed, so Clear has to come first when the edges have changed.
void S2EdgeIndex::Build() {
  std::vector<S2CellId> cover;
  const int n = EdgeCount();
  for (int i = 0; i < n; ++i) {
    const int level = EdgeCovering(EdgeStart(i), EdgeEnd(i), true, &cover);
    shallowest_level_ = std::min(shallowest_level_, level);
    for (S2CellId cell : cover) {
      cell_to_edges_.emplace(cell, i);
    }
  }
  is_built_ = true;
}

void S2EdgeIndex::ExpectQueries(int n) {
  // With more than 100 edges and one query announced at a time, 30 queries scan all the edges and
  // the 31st builds the index.
  if (!is_built_ && EdgeCount() > 100 && enumerated_queries_ + n > 30) {
    Build();
  }
}

S2CellId S2EdgeIndex::SmallestCommonCell(const std::vector<S2Point> &points) {
  std::vector<S2CellId> ids;
  for (const S2Point &p : points) {
    ids.push_back(S2CellId::FromUnitPoint(p));
  }
  for (S2CellId id : ids) {
    if (id.face() != ids[0].face()) {
      return S2CellId::PastEnd();
    }
  }
  // All ids start as leaves and climb one level per round, so they stay at the same level. Sharing
  // a face, they meet at the face cell at the latest.
  while (!std::all_of(ids.begin(), ids.end(), [&](S2CellId id) { return id == ids[0]; })) {
    for (S2CellId &id : ids) {
      id = id.ParentAt(id.LevelOf() - 1);
    }
  }
  return ids[0];
}

int S2EdgeIndex::EdgeCovering(const S2Point &a, const S2Point &b, bool thicken, std::vector<S2CellId> *out) {
  out->clear();
  const double length = AngleBetween(a, b);
  // The factor 1.02 leaves room for the 1% widening at both ends.
  const int ideal = kMinWidth.DeepestLevelAtLeast(length * 1.02);
  S2CellId container;
  if (!thicken) {
    container = SmallestCommonCell({a, b});
  } else if (ideal == S2CellId::kMaxLevel) {
    // Far too large for the level test: a tiny edge goes to the cells around its point.
    container = S2CellId(0xFFF0).ParentAt(3);
  } else {
    // Widened by 1% of its length at both ends and to both sides.
    const S2Point pq = (b - a) * 0.01;
    // The cross product gives the direction sideways to the edge. It is normalised first, so that
    // the offset is 1% of the length whatever the size of pq.
    const S2Point ortho = pq.CrossProd(a).Normalized() * length * 0.01;
    const S2Point p = a - pq;
    const S2Point q = b + pq;
    container = SmallestCommonCell({p - ortho, p + ortho, q - ortho, q + ortho});
  }
  // One cell is enough unless it is much larger than the edge: for an ideal level of 10, level 8
  // or deeper is accepted. A short edge across a high-level cell boundary fails this and goes on
  // to the cells around a corner.
  if (container != S2CellId::PastEnd() && container.LevelOf() >= ideal - 2) {
    out->push_back(container);
    return container.LevelOf();
  }
  // An edge this long may outreach the cells around one corner, so all six faces are taken.
  if (ideal == 0) {
    for (int face = 0; face < S2CellId::kNumFaces; ++face) {
      out->push_back(S2CellId::FaceCell(face));
    }
    return 0;
  }
  // The corner search needs a level above that of the leaf it starts from, hence at most 29.
  const int level = std::min(ideal, S2CellId::kMaxLevel - 1);
  const S2Point mid = ((a + b) * 0.5).Normalized();
  // The cells are at least as wide as the edge is long, so those meeting at the corner nearest the
  // midpoint cover both halves of it.
  S2CellId::FromUnitPoint(mid).NeighboursAroundVertex(level, out);
  return level;
}

void S2EdgeIndex::CandidateEdges(const S2Point &a, const S2Point &b, std::vector<int> *out) const {
  std::vector<S2CellId> cover;
  EdgeCovering(a, b, false, &cover);
  // The edges filed under the cover's ancestors, each ancestor once.
  std::set<S2CellId> ancestors;
  for (S2CellId cell : cover) {
    // The cover's own cells are left to AppendEdgesBelow. No edge is filed above
    // shallowest_level_, so the climb ends there.
    for (int level = cell.LevelOf() - 1; level >= shallowest_level_; --level) {
      // An ancestor already in the set was put there by a climb that went on to the top, so the
      // rest of this climb is known too.
      if (!ancestors.insert(cell.ParentAt(level)).second) {
        break;
      }
    }
  }
  for (S2CellId ancestor : ancestors) {
    const auto range = cell_to_edges_.equal_range(ancestor);
    for (auto it = range.first; it != range.second; ++it) {
      out->push_back(it->second);
    }
  }
  AppendEdgesBelow(a, b, &cover, out);
  // An edge is filed under each cell of its covering and can turn up several times. Sorting covers
  // all of out, including what the caller had in it.
  std::sort(out->begin(), out->end());
  out->erase(std::unique(out->begin(), out->end()), out->end());
}

void S2EdgeIndex::AppendEdgesBelow(const S2Point &a, const S2Point &b, std::vector<S2CellId> *cover,
                                   std::vector<int> *out) const {
  // cover serves as the stack of cells still to search and is empty on return.
  while (!cover->empty()) {
    const S2CellId cell = cover->back();
    cover->pop_back();
    // Keys follow curve order, so the cell and all its descendants are one contiguous stretch of
    // the map.
    const auto first = cell_to_edges_.lower_bound(cell.RangeFirst());
    const auto last = cell_to_edges_.upper_bound(cell.RangeLast());
    int count = 0;
    bool crowded = false;
    for (auto it = first; it != last; ++it) {
      out->push_back(it->second);
      // Stops as soon as the 16th edge is appended, so exactly 16 entries are taken back below. A
      // leaf has no children and is listed in full.
      if (++count == kMaxEdgesPerCell && !cell.IsLeafCell()) {
        crowded = true;
        break;
      }
    }
    if (!crowded) {
      continue;
    }
    // Crowded: only the edges filed under the cell itself, then the children the query edge reaches.
    out->resize(out->size() - kMaxEdgesPerCell);
    const auto exact = cell_to_edges_.equal_range(cell);
    for (auto it = exact.first; it != exact.second; ++it) {
      out->push_back(it->second);
    }
    // The cell's own entries lie in the middle of its range: nothing is filed below it when they are the range.
    if (exact.first == first && exact.second == last) {
      continue;
    }
    S2Cell children[4];
    S2Cell(cell).SplitIntoChildren(children);
    for (const S2Cell &child : children) {
      // Testing the boundary is enough: EdgeCovering picks cells such that the query edge does not
      // fit inside a child, so an edge that reaches a child must cross its boundary.
      if (EdgeTouchesCellBoundary(a, b, child)) {
        cover->push_back(child.CellIdOf());
      }
    }
  }
}

bool S2EdgeIndex::EdgeTouchesCellBoundary(const S2Point &a, const S2Point &b, const S2Cell &cell) {
  S2Point vertices[4];
  for (int k = 0; k < 4; ++k) {
    vertices[k] = cell.Vertex(k);
  }
  for (int k = 0; k < 4; ++k) {
    if (EdgesCrossLoosely(a, b, vertices[k], vertices[(k + 1) & 3])) {
      return true;
    }
  }
  return false;
}

bool S2EdgeIndex::EdgesCrossLoosely(const S2Point &a, const S2Point &b, const S2Point &c, const S2Point &d) {
  constexpr double kTolerance = 1e-14;
  // The four products give the turns of the triangles ACB, BDA, CBD and DAC. The arcs cross when
  // all four have the same sign.
  const double c_turn = a.CrossProd(c).DotProd(b);
  const double d_turn = b.CrossProd(d).DotProd(a);
  // A turn this close to zero has no reliable sign, so the answer is true: an extra candidate
  // costs time, a missed one would lose a crossing.
  if (std::fabs(c_turn) < kTolerance || std::fabs(d_turn) < kTolerance) {
    return true;
  }
  // Opposite signs put C and D on the same side of AB.
  if (c_turn * d_turn < 0) {
    return false;
  }
  const double b_turn = c.CrossProd(b).DotProd(d);
  const double a_turn = d.CrossProd(a).DotProd(c);
  if (std::fabs(b_turn) < kTolerance || std::fabs(a_turn) < kTolerance) {
    return true;
  }
  // For A = (1,0,0), B = (0,1,0) and C, D = (1,1,1) and (1,1,-1) scaled to unit length, the turns
  // are about -0.58, -0.58, -0.67 and -0.67, so the arcs cross.
  return c_turn * b_turn >= 0 && c_turn * a_turn >= 0;
}

void S2EdgeCandidateCursor::Start(const S2Point &a, const S2Point &b) {
  // This may build the index on the spot, so whether to scan is decided only afterwards.
  index_->ExpectQueries(1);
  scan_all_ = !index_->IsBuilt();
  if (scan_all_) {
    // Only scanning queries are counted; ExpectQueries weighs their number when deciding to build.
    index_->CountQuery();
    current_ = 0;
    edge_count_ = index_->EdgeCount();
    return;
  }
  // CandidateEdges appends, so the previous query's list has to go first.
  candidate_list_.clear();
  index_->CandidateEdges(a, b, &candidate_list_);
  position_ = 0;
  if (!candidate_list_.empty()) {
    current_ = candidate_list_[0];
  }
}

void S2EdgeCandidateCursor::Advance() {
  if (scan_all_) {
    ++current_;
    return;
  }
  ++position_;
  // Past the end current_ keeps the last edge, so AtEnd has to be asked before EdgeNumber.
  if (position_ < static_cast<int>(candidate_list_.size())) {
    current_ = candidate_list_[position_];
  }
}

}  // namespace geo
