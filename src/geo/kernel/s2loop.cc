// Loops: construction, validity, containment and relations, sums over the boundary, and the byte record.

#include "geo/kernel/s2loop.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_set>
#include <utility>

#include "geo/kernel/base/logging.hpp"
#include "geo/kernel/s2cap.hpp"
#include "geo/kernel/s2cell.hpp"
#include "geo/kernel/s2edgeutil.hpp"
#include "geo/kernel/util/coding/coder.hpp"

namespace geo {

// What the local order of edges at a vertex shared by two loops means for a relation.
class WedgeProcessor {
 public:
  virtual ~WedgeProcessor() = default;
  // True to stop the search.
  virtual bool ExamineWedge(const S2Point &a0, const S2Point &ab1, const S2Point &a2, const S2Point &b0,
                            const S2Point &b2) = 0;
};

namespace {

// The fixed point whose containment the loop records.
const S2Point &ReferencePoint() {
  // The local static is built on first use and then shared. Each loop stores whether this point is
  // inside it, and encoded records carry that flag too, so moving the point would invert or
  // corrupt the meaning of records already written.
  static const S2Point point = [] {
    // Scales the vector to unit length: 0.00457² + 1 + 0.0321² = 1.0010512949.
    const double k = 1 / std::sqrt(1.0010512949);
    return S2Point(0.00457 * k, k, 0.0321 * k);
  }();
  return point;
}

// Stops at the first shared vertex where the wedge of A fails to contain that of B. A stopped
// search returns false just as a finished one does, so the caller has to read the flag afterwards.
class ContainsWedgeProcessor : public WedgeProcessor {
 public:
  bool ExamineWedge(const S2Point &a0, const S2Point &ab1, const S2Point &a2, const S2Point &b0,
                    const S2Point &b2) override {
    not_contained_ = !WedgeContainsWedge(a0, ab1, a2, b0, b2);
    return not_contained_;
  }
  bool not_contained_ = false;
};

class IntersectsWedgeProcessor : public WedgeProcessor {
 public:
  bool ExamineWedge(const S2Point &a0, const S2Point &ab1, const S2Point &a2, const S2Point &b0,
                    const S2Point &b2) override {
    meets_ = WedgeMeetsWedge(a0, ab1, a2, b0, b2);
    return meets_;
  }
  bool meets_ = false;
};

// Gathers evidence over all shared vertices, since one wedge can't settle the relation. A wider at
// one vertex and B wider at another means that the boundaries cross, though neither wedge shows it
// alone.
class ContainsOrCrossesProcessor : public WedgeProcessor {
 public:
  bool ExamineWedge(const S2Point &a0, const S2Point &ab1, const S2Point &a2, const S2Point &b0,
                    const S2Point &b2) override {
    const S2WedgeComparison r = CompareWedges(a0, ab1, a2, b0, b2);
    if (r == WEDGES_OVERLAP) {
      crossing_seen_ = true;
      return true;
    }
    a_wider_seen_ = a_wider_seen_ || r == WEDGE_A_CONTAINS_B;
    b_wider_seen_ = b_wider_seen_ || r == WEDGE_B_CONTAINS_A;
    if (a_wider_seen_ && b_wider_seen_) {
      crossing_seen_ = true;
      return true;
    }
    disjoint_seen_ = disjoint_seen_ || r == WEDGES_DISJOINT;
    return false;
  }
  bool crossing_seen_ = false;
  bool a_wider_seen_ = false;
  bool b_wider_seen_ = false;
  bool disjoint_seen_ = false;
};

}  // namespace

int S2LoopIndex::EdgeCount() const { return loop_->num_vertices(); }
const S2Point &S2LoopIndex::EdgeStart(int i) const { return loop_->vertex(i); }
// The last edge, i = n - 1, ends at vertex(n), which wraps to vertex(0) and closes the chain.
const S2Point &S2LoopIndex::EdgeEnd(int i) const { return loop_->vertex(i + 1); }

// The index keeps a pointer to this very object, so a copy must be built as a new loop with its
// own index, as NewCopy does.
S2Loop::S2Loop()
    : vertex_count_(0),
      vertex_array_(nullptr),
      owns_vertices_(false),
      rect_bound_(S2LatLngRect::EmptyLatLngRect()),
      ref_inside_(false),
      nesting_depth_(0),
      edge_index_(this),
      vertex_lookup_calls_(0) {}

S2Loop::S2Loop(const std::vector<S2Point> &vertices) : S2Loop() { SetVertices(vertices); }

S2Loop::S2Loop(const S2Cell &cell) : S2Loop() {
  // HoldsPoint rejects whatever lies outside the bound, so a provisional bound has to be in place
  // before ComputeOriginInside calls it; ComputeBound then replaces it.
  rect_bound_ = cell.CoveringRect();
  owned_vertices_.resize(4);
  for (int k = 0; k < 4; ++k) {
    owned_vertices_[k] = cell.Vertex(k);
  }
  vertex_count_ = 4;
  vertex_array_ = owned_vertices_.data();
  owns_vertices_ = true;
  ComputeOriginInside();
  ComputeBound();
}

void S2Loop::SetVertices(const std::vector<S2Point> &vertices) {
  ClearDerivedState();
  owned_vertices_ = vertices;
  vertex_count_ = static_cast<int>(owned_vertices_.size());
  vertex_array_ = owned_vertices_.data();
  owns_vertices_ = true;
  // A full provisional bound keeps HoldsPoint from rejecting vertex(1) while the origin flag is
  // being worked out. Needs at least three vertices, because the next step reads vertex(0) to
  // vertex(2).
  rect_bound_ = S2LatLngRect::FullLatLngRect();
  ComputeOriginInside();
  ComputeBound();
}

void S2Loop::ClearDerivedState() const {
  edge_index_.Clear();
  vertex_lookup_calls_ = 0;
  vertex_lookup_.clear();
}

// Assumes first that the reference point is outside, then checks that guess at vertex(1). The
// order of the edges around that vertex tells independently whether it counts as contained; if the
// crossing count from HoldsPoint disagrees, the guess was wrong and the flag flips.
void S2Loop::ComputeOriginInside() {
  ref_inside_ = false;
  const bool wedge_has_ref = IsOrderedAround(OrthogonalUnit(vertex(1)), vertex(0), vertex(2), vertex(1));
  if (wedge_has_ref != HoldsPoint(vertex(1))) {
    ref_inside_ = true;
  }
}

void S2Loop::ComputeBound() {
  S2RectAccumulator accumulator;
  // Runs to vertex_count_ inclusive, so that vertex(0) is added again and the closing edge is
  // bounded too.
  for (int i = 0; i <= vertex_count_; ++i) {
    accumulator.AddVertex(vertex(i));
  }
  S2LatLngRect b = accumulator.CurrentBound();
  // The pole tests below go through HoldsPoint, which consults this bound. The edges alone may not
  // reach an enclosed pole, so testing against their bound could reject it wrongly.
  rect_bound_ = S2LatLngRect::FullLatLngRect();
  if (HoldsPoint(S2Point(0, 0, 1))) {
    b = S2LatLngRect(S2RealInterval(b.lat().lo(), M_PI_2), S2ArcInterval::FullArc());
  }
  // Runs after the north pole test because that one may have just made the longitudes full. A loop
  // around a pole spans all longitudes, so a narrower span needs no test.
  if (b.lng().IsFullArc() && HoldsPoint(S2Point(0, 0, -1))) {
    b = S2LatLngRect(S2RealInterval(-M_PI_2, b.lat().hi()), b.lng());
  }
  rect_bound_ = b;
}

// Counts the boundary crossings on the arc from the reference point to p, starting from the stored
// flag: each crossing toggles the answer. With the flag false and three crossings, p is inside. A
// loop without vertices has an empty bound and returns before vertex(0) is read.
bool S2Loop::HoldsPoint(const S2Point &p) const {
  if (!rect_bound_.HoldsPoint(p)) {
    return false;
  }
  bool inside = ref_inside_;
  const S2Point &origin = ReferencePoint();
  S2ChainCrossingTester tester(origin, p, vertex(0));
  // Below 2000 vertices each edge is tested in turn; larger loops ask the edge index for
  // candidates only.
  if (vertex_count_ < 2000) {
    for (int i = 1; i <= vertex_count_; ++i) {
      inside ^= tester.CrossesIncludingVertices(vertex(i));
    }
    return inside;
  }
  S2EdgeCandidateCursor cursor(&edge_index_);
  int prev = -2;
  for (cursor.Start(origin, p); !cursor.AtEnd(); cursor.Advance()) {
    const int i = cursor.EdgeNumber();
    // The tester remembers the end of the last edge, so it is repositioned only when the
    // candidates skip. Starting at -2 makes even edge 0 count as a skip.
    if (i != prev + 1) {
      tester.MoveTo(vertex(i));
    }
    prev = i;
    inside ^= tester.CrossesIncludingVertices(vertex(i + 1));
  }
  return inside;
}

// Returns true only for a proper crossing. False means either that nothing crossed or that the
// processor stopped the search, so callers check the processor's flag as well.
bool S2Loop::ScanBoundaryCrossings(const S2Loop &b, WedgeProcessor *processor) const {
  edge_index_.ExpectQueries(b.num_vertices());
  S2EdgeCandidateCursor cursor(&edge_index_);
  for (int j = 0; j < b.num_vertices(); ++j) {
    S2ChainCrossingTester tester(b.vertex(j), b.vertex(j + 1), vertex(0));
    int prev = -2;
    for (cursor.Start(b.vertex(j), b.vertex(j + 1)); !cursor.AtEnd(); cursor.Advance()) {
      const int i = cursor.EdgeNumber();
      if (i != prev + 1) {
        tester.MoveTo(vertex(i));
      }
      prev = i;
      // Negative means no crossing, positive a proper one, and zero that the edges share a vertex.
      // Each shared vertex ends one edge in each loop, so testing ends only avoids examining it up
      // to four times.
      const int r = tester.ClassifyCrossing(vertex(i + 1));
      if (r < 0) {
        continue;
      }
      if (r > 0) {
        return true;
      }
      // A shared vertex, examined once, at the end of both edges.
      if (vertex(i + 1) == b.vertex(j + 1) &&
          processor->ExamineWedge(vertex(i), vertex(i + 1), vertex(i + 2), b.vertex(j), b.vertex(j + 2))) {
        return false;
      }
    }
  }
  return false;
}

bool S2Loop::ContainsLoop(const S2Loop &b) const {
  // A decoded empty loop has no vertex to test: it is contained, and contains only its like.
  if (b.vertex_count_ == 0 || vertex_count_ == 0) {
    return b.vertex_count_ == 0;
  }
  if (!rect_bound_.ContainsRect(b.rect_bound_)) {
    return false;
  }
  // A first vertex that is also a vertex of this loop is no proof either way; the wedge test
  // decides there.
  if (!HoldsPoint(b.vertex(0)) && VertexPosition(b.vertex(0)) < 0) {
    return false;
  }
  ContainsWedgeProcessor wedges;
  if (ScanBoundaryCrossings(b, &wedges) || wedges.not_contained_) {
    return false;
  }
  // Between them the two may cover the sphere without nesting.
  if (rect_bound_.UnionWith(b.rect_bound_).IsFullRect() && b.HoldsPoint(vertex(0)) && b.VertexPosition(vertex(0)) < 0) {
    return false;
  }
  return true;
}

bool S2Loop::IntersectsLoop(const S2Loop &b) const {
  // Puts the loop with more vertices on the indexed side. The strict comparison means that the
  // swapped call can't swap back, and it also leaves any empty loop as b for the next test.
  if (b.num_vertices() > num_vertices()) {
    return b.IntersectsLoop(*this);
  }
  if (b.vertex_count_ == 0) {
    return false;
  }
  if (!rect_bound_.IntersectsRect(b.rect_bound_)) {
    return false;
  }
  if (HoldsPoint(b.vertex(0)) && VertexPosition(b.vertex(0)) < 0) {
    return true;
  }
  IntersectsWedgeProcessor wedges;
  if (ScanBoundaryCrossings(b, &wedges) || wedges.meets_) {
    return true;
  }
  // With no crossing and no meeting wedge, the remaining way to intersect is for this loop to lie
  // inside b.
  return b.rect_bound_.ContainsRect(rect_bound_) && b.HoldsPoint(vertex(0)) && b.VertexPosition(vertex(0)) < 0;
}

bool S2Loop::ContainsInnerLoop(const S2Loop &b) const {
  if (vertex_count_ == 0 || b.vertex_count_ == 0 || !rect_bound_.ContainsRect(b.rect_bound_)) {
    return false;
  }
  // Vertex 1 is used so that its neighbours are simply 0 and 2. A position m lies in 1 ... n, so m
  // - 1 and m + 1 also stay within the range that vertex() accepts.
  const int m = VertexPosition(b.vertex(1));
  if (m < 0) {
    return HoldsPoint(b.vertex(1));
  }
  return WedgeContainsWedge(vertex(m - 1), vertex(m), vertex(m + 1), b.vertex(0), b.vertex(2));
}

int S2Loop::ClassifyLoopRelation(const S2Loop &b) const {
  if (vertex_count_ == 0 || b.vertex_count_ == 0 || !rect_bound_.IntersectsRect(b.rect_bound_)) {
    return 0;
  }
  ContainsOrCrossesProcessor wedges;
  if (ScanBoundaryCrossings(b, &wedges) || wedges.crossing_seen_) {
    return -1;
  }
  // One disjoint wedge, or one where b is wider, rules out containment. The result 0 therefore
  // covers both disjoint loops and b containing this one.
  if (!wedges.disjoint_seen_ && !wedges.b_wider_seen_ && rect_bound_.ContainsRect(b.rect_bound_) &&
      (HoldsPoint(b.vertex(0)) || VertexPosition(b.vertex(0)) >= 0)) {
    return 1;
  }
  return 0;
}

int S2Loop::VertexPosition(const S2Point &p) const {
  ++vertex_lookup_calls_;
  // Scans linearly for small loops and the first 19 calls; from the 20th call on a loop of 10 or
  // more vertices, a map is built once and reused until ClearDerivedState empties it.
  if (vertex_count_ >= 10 && vertex_lookup_calls_ >= 20) {
    if (vertex_lookup_.empty()) {
      // Filled downwards so that the lowest position of a repeated point is written last, matching
      // the linear scan. vertex(0) is found under position n, never 0.
      for (int i = vertex_count_; i >= 1; --i) {
        vertex_lookup_[vertex(i)] = i;
      }
    }
    const auto it = vertex_lookup_.find(p);
    return it == vertex_lookup_.end() ? -1 : it->second;
  }
  for (int i = 1; i <= vertex_count_; ++i) {
    if (vertex(i) == p) {
      return i;
    }
  }
  return -1;
}

bool S2Loop::CheckValid() const {
  if (vertex_count_ < 3) {
    return false;
  }
  for (int i = 0; i < vertex_count_; ++i) {
    if (!HasUnitLength(vertex(i))) {
      return false;
    }
  }
  std::unordered_set<S2Point, S2PointHasher> seen;
  for (int i = 0; i < vertex_count_; ++i) {
    if (!seen.insert(vertex(i)).second) {
      return false;
    }
  }
  edge_index_.ExpectQueries(vertex_count_);
  S2EdgeCandidateCursor cursor(&edge_index_);
  for (int a = 0; a < vertex_count_; ++a) {
    S2ChainCrossingTester tester(vertex(a), vertex(a + 1), vertex(0));
    int prev = -2;
    for (cursor.Start(vertex(a), vertex(a + 1)); !cursor.AtEnd(); cursor.Advance()) {
      const int c = cursor.EdgeNumber();
      // Looks at each pair of edges once and skips the edge itself and its successor, which shares
      // a vertex.
      if (c <= a + 1) {
        continue;
      }
      // Here prev holds the number expected next, not the last one seen as in the other scans.
      if (c != prev) {
        tester.MoveTo(vertex(c));
      }
      prev = c + 1;
      if (tester.ClassifyCrossing(vertex(c + 1)) > 0) {
        return false;
      }
    }
  }
  return true;
}

bool S2Loop::CheckVertexSequence(const std::vector<S2Point> &vertices) {
  // Checked before building the loop, because the constructor already reads three vertices.
  if (vertices.size() < 3) {
    return false;
  }
  return S2Loop(vertices).CheckValid();
}

bool S2Loop::CoversAtMostHalf() const {
  if (rect_bound_.lng().ArcLength() < M_PI) {
    return true;
  }
  // Total turning is zero for a hemisphere and negative for anything larger. The small tolerance
  // lets a hemisphere pass in either orientation despite rounding.
  return TotalTurning() >= -1e-14;
}

// Picks the smallest vertex and walks towards its smaller neighbour, so the choice doesn't depend
// on where the vertex list starts or which way it runs. For a backward walk n is added: with n = 4
// and first = 0 it goes 4, 3, 2, 1 and never below zero.
int S2Loop::CanonicalStart(int *dir) const {
  int first = 0;
  for (int i = 1; i < vertex_count_; ++i) {
    if (vertex(i) < vertex(first)) {
      first = i;
    }
  }
  if (vertex(first + 1) < vertex(first + vertex_count_ - 1)) {
    *dir = 1;
    return first;
  }
  *dir = -1;
  return first + vertex_count_;
}

double S2Loop::TotalTurning() const {
  const int n = vertex_count_;
  if (n < 3) {
    return 0;
  }
  int dir;
  int i = CanonicalStart(&dir);
  // The first term needs the modulo: with n = 4, i = 7 and dir = -1, i - dir is 8, beyond what
  // vertex() accepts. Later steps stay in range.
  double sum = TurningAngle(vertex((i + n - dir) % n), vertex(i % n), vertex((i + dir) % n));
  for (int k = 1; k < n; ++k) {
    i += dir;
    sum += TurningAngle(vertex(i - dir), vertex(i), vertex(i + dir));
  }
  return dir * sum;
}

// Adds f over triangles that share an origin, normally vertex(0): five vertices give (0,1,2),
// (0,2,3) and (0,3,4). When a side would come near pi, where the triangle becomes unstable, the
// origin moves and linking triangles are added, so that the signed sum still covers the same
// region.
template <typename T>
T S2Loop::SumOverTriangleFan(T (*f)(const S2Point &, const S2Point &, const S2Point &)) const {
  constexpr double kMaxSide = 3.141582653589793;  // pi - 1e-5
  T sum = T();
  if (vertex_count_ < 3) {
    return sum;
  }
  S2Point origin = vertex(0);
  for (int i = 1; i + 1 < vertex_count_; ++i) {
    // Keep every side of the fan's triangles shorter than nearly antipodal.
    if (AngleBetween(vertex(i + 1), origin) > kMaxSide) {
      const S2Point old = origin;
      if (origin == vertex(0)) {
        origin = StableCrossProduct(vertex(0), vertex(i)).Normalized();
      } else if (AngleBetween(vertex(i), vertex(0)) < kMaxSide) {
        origin = vertex(0);
      } else {
        origin = vertex(0).CrossProd(old);
        sum += f(vertex(0), old, origin);
      }
      sum += f(old, vertex(i), origin);
    }
    sum += f(origin, vertex(i), vertex(i + 1));
  }
  if (origin != vertex(0)) {
    // Closes the gap left when the origin ended somewhere other than vertex(0).
    sum += f(origin, vertex(vertex_count_ - 1), vertex(0));
  }
  return sum;
}

double S2Loop::EnclosedArea() const {
  double area = SumOverTriangleFan<double>(&SignedTriangleArea);
  constexpr double kFourPi = 12.566370614359172;
  // A negative sum means that the loop covers the larger side: -1 becomes about 11.566. The clamps
  // that follow hold the result within 0 ... 4 pi, and a NaN comes out as 4 pi.
  if (area < 0) {
    area += kFourPi;
  }
  if (!(area < kFourPi)) {
    area = kFourPi;
  }
  return area > 0 ? area : 0;
}

S2Point S2Loop::AreaCentroid() const { return SumOverTriangleFan<S2Point>(&TriangleCentroid); }

bool S2Loop::SameBoundary(const S2Loop &b) const {
  const int n = vertex_count_;
  if (n != b.vertex_count_) {
    return false;
  }
  if (n == 0) {
    return true;  // two empty loops
  }
  for (int offset = 0; offset < n; ++offset) {
    if (vertex(offset) == b.vertex(0)) {
      for (int i = 0; i < n; ++i) {
        if (vertex((offset + i) % n) != b.vertex(i)) {
          // Vertices of a valid loop are distinct, so no other offset could match. The tolerant
          // version below keeps trying, since several vertices may lie near b's first.
          return false;
        }
      }
      return true;
    }
  }
  return false;
}

bool S2Loop::SameBoundaryWithin(const S2Loop &b, double max_error) const {
  const int n = vertex_count_;
  if (n != b.vertex_count_) {
    return false;
  }
  if (n == 0) {
    return true;
  }
  for (int offset = 0; offset < n; ++offset) {
    if (!PointsNearlyEqual(vertex(offset), b.vertex(0), max_error)) {
      continue;
    }
    bool all = true;
    for (int i = 0; i < n && all; ++i) {
      all = PointsNearlyEqual(vertex((offset + i) % n), b.vertex(i), max_error);
    }
    if (all) {
      return true;
    }
  }
  return false;
}

// Walks both boundaries together for each starting offset. A state (i, j) means i edges passed
// here and j in b; a step is allowed if the new vertex is within max_error of the other loop's
// current edge. Reaching (n, m) succeeds, and the set of finished states keeps the depth-first
// search from repeating work.
bool S2Loop::BoundaryWithinDistance(const S2Loop &b, double max_error) const {
  const int n = vertex_count_;
  const int m = b.vertex_count_;
  for (int offset = 0; offset < n; ++offset) {
    std::vector<std::pair<int, int>> pending = {{0, 0}};
    std::set<std::pair<int, int>> done;
    while (!pending.empty()) {
      const auto [i, j] = pending.back();
      pending.pop_back();
      if (i == n && j == m) {
        return true;
      }
      done.insert({i, j});
      int io = i + offset;
      // Wrapped by hand because io + 1 is read too: with n = 4, offset 3 and i = 4, io would be 7
      // and vertex(8) out of range.
      if (io >= n) {
        io -= n;
      }
      if (i < n && done.count({i + 1, j}) == 0 &&
          DistanceToEdge(vertex(io + 1), b.vertex(j), b.vertex(j + 1)).radians() <= max_error) {
        pending.push_back({i + 1, j});
      }
      if (j < m && done.count({i, j + 1}) == 0 &&
          DistanceToEdge(b.vertex(j + 1), vertex(io), vertex(io + 1)).radians() <= max_error) {
        pending.push_back({i, j + 1});
      }
    }
  }
  return false;
}

void S2Loop::Complement() {
  S2_CHECK(owns_vertices_);
  ClearDerivedState();
  // Reversing in place keeps the storage, so vertex_array_ stays valid. The flag must flip before
  // ComputeBound, whose pole tests depend on it.
  std::reverse(owned_vertices_.begin(), owned_vertices_.end());
  ref_inside_ = !ref_inside_;
  if (rect_bound_.lat().lo() > -M_PI_2 && rect_bound_.lat().hi() < M_PI_2) {
    // The complement holds both poles.
    rect_bound_ = S2LatLngRect::FullLatLngRect();
  } else {
    ComputeBound();
  }
}

void S2Loop::MakeAtMostHalf() {
  S2_CHECK(owns_vertices_);
  if (!CoversAtMostHalf()) {
    Complement();
  }
}

S2Loop *S2Loop::NewCopy() const {
  S2Loop *copy = new S2Loop;
  // Copies through vertex_array_, so a loop that borrows its vertices yields a copy that owns
  // them. The index and lookup map aren't copied and get rebuilt on demand. The caller owns the
  // result.
  copy->owned_vertices_.assign(vertex_array_, vertex_array_ + vertex_count_);
  copy->vertex_count_ = vertex_count_;
  copy->vertex_array_ = copy->owned_vertices_.data();
  copy->owns_vertices_ = true;
  copy->rect_bound_ = rect_bound_;
  copy->ref_inside_ = ref_inside_;
  copy->nesting_depth_ = nesting_depth_;
  return copy;
}

S2Cap S2Loop::CoveringCap() const { return rect_bound_.CoveringCap(); }

bool S2Loop::HoldsWholeCell(const S2Cell &cell) const {
  if (!rect_bound_.HoldsPoint(cell.Center())) {
    return false;
  }
  return ContainsLoop(S2Loop(cell));
}

bool S2Loop::CouldIntersectCell(const S2Cell &cell) const {
  if (!rect_bound_.IntersectsRect(cell.CoveringRect())) {
    return false;
  }
  // IntersectsLoop swaps the two when this loop has more than four vertices, so the index used is
  // then this loop's.
  return S2Loop(cell).IntersectsLoop(*this);
}

// A triangle takes 1 + 4 + 72 + 1 + 4 = 82 bytes, then 33 for the rectangle: 115 in all, or
// kEncodedFixedSize plus 24 per vertex.
void S2Loop::EncodeTo(Encoder *encoder) const {
  encoder->Ensure(static_cast<size_t>(vertex_count_) * sizeof(S2Point) + 20);
  encoder->put8(1);
  encoder->put32(static_cast<uint32_t>(vertex_count_));
  for (int i = 0; i < vertex_count_; ++i) {
    for (int k = 0; k < 3; ++k) {
      encoder->putdouble(vertex_array_[i][k]);
    }
  }
  encoder->put8(ref_inside_ ? 1 : 0);
  encoder->put32(static_cast<uint32_t>(nesting_depth_));
  rect_bound_.EncodeTo(encoder);
}

bool S2Loop::DecodeFrom(Decoder *decoder) { return Decode(decoder, false); }

bool S2Loop::DecodeFromInScope(Decoder *decoder) { return Decode(decoder, true); }

bool S2Loop::Decode(Decoder *decoder, bool within_scope) {
  // Every field is checked against the bytes left before it is read or anything is allocated.
  if (decoder->avail() < 1 + 4) {
    return false;
  }
  if (decoder->get8() > 1) {
    return false;
  }
  const uint32_t count = decoder->get32();
  // Computed in 64 bits so that a huge count can't wrap round and pass the length check.
  const uint64_t vertex_bytes = uint64_t{count} * sizeof(S2Point);
  // No loop has one or two vertices; the empty loop has none.
  if (count == 1 || count == 2 || count > static_cast<uint32_t>(INT32_MAX) ||
      static_cast<uint64_t>(decoder->avail()) < vertex_bytes + 1 + 4) {
    return false;
  }
  // The failures above leave the loop untouched. From here on members are overwritten, so a false
  // from the rectangle's decoding leaves the loop partly replaced.
  ClearDerivedState();
  owned_vertices_.clear();
  vertex_count_ = static_cast<int>(count);
  const bool aligned = reinterpret_cast<uintptr_t>(decoder->ptr()) % alignof(S2Point) == 0;
  if (within_scope && aligned) {
    vertex_array_ = reinterpret_cast<const S2Point *>(decoder->ptr());
    owns_vertices_ = false;
    decoder->skip(static_cast<ptrdiff_t>(vertex_bytes));
  } else {
    owned_vertices_.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
      // Read into locals first because C++ leaves the evaluation order of arguments open; three
      // reads inside one call could swap the coordinates.
      const double x = decoder->getdouble();
      const double y = decoder->getdouble();
      owned_vertices_[i] = S2Point(x, y, decoder->getdouble());
    }
    vertex_array_ = owned_vertices_.data();
    owns_vertices_ = true;
  }
  ref_inside_ = decoder->get8() != 0;
  nesting_depth_ = static_cast<int32_t>(decoder->get32());
  // A loop without vertices holds no point: a bound that says otherwise would send the queries to a vertex it lacks.
  return rect_bound_.DecodeFrom(decoder) && (vertex_count_ > 0 || rect_bound_.IsEmptyRect());
}

}  // namespace geo
