// Polygons: containment of points, polygons and cells, intersection, the nearest point, and comparisons of
// boundaries.

#include <set>

#include "geo/kernel/s2cell.hpp"
#include "geo/kernel/s2edgeutil.hpp"
#include "geo/kernel/s2loop.hpp"
#include "geo/kernel/s2polygon.hpp"

namespace geo {

// Answers questions about a polygon by combining answers from its loops. With a single loop on
// each side the question goes straight to the loop; otherwise bounds are often compared first and
// the loops are then combined, by parity once holes are involved. Cell tests wrap the cell in a
// one-loop polygon and reuse the polygon tests, with the last cell's loop kept between calls.
// Boundary comparisons look for a partner at the same nesting depth for each loop.
bool S2Polygon::HoldsPoint(const S2Point &p) const {
  if (num_loops() == 1) {
    return loops_[0]->HoldsPoint(p);
  }
  if (!bound_.HoldsPoint(p)) {
    return false;
  }
  bool inside = false;
  for (const S2Loop *loop : loops_) {
    inside ^= loop->HoldsPoint(p);
    // Without holes one containing loop settles it; with holes a later loop may flip the answer
    // back, as for a point in a shell and its hole.
    if (inside && !has_holes_) {
      return true;
    }
  }
  return inside;
}

bool S2Polygon::ContainsPolygon(const S2Polygon &b) const {
  if (num_loops() == 1 && b.num_loops() == 1) {
    return loops_[0]->ContainsLoop(*b.loops_[0]);
  }
  // A contained polygon's bound can still stick out: b's shells at longitudes 0 to 10 and 170 to
  // 180 degrees may be bounded by 0 to 180, while this polygon reaches both the other way round,
  // from 170 through 360 to 370. The two bounds then cover all longitudes together, and the test
  // must not reject.
  if (!bound_.ContainsRect(b.bound_) && !bound_.lng().UnionWith(b.bound_.lng()).IsFullArc()) {
    return false;
  }
  if (!has_holes_ && !b.has_holes_) {
    for (const S2Loop *loop : b.loops_) {
      if (!AnyLoopContains(*loop)) {
        return false;
      }
    }
    return true;
  }
  return ContainsAllShellsOf(b) && b.ExcludesAllHolesOf(*this);
}

bool S2Polygon::AnyLoopContains(const S2Loop &b) const {
  for (const S2Loop *loop : loops_) {
    if (loop->ContainsLoop(b)) {
      return true;
    }
  }
  return false;
}

// Returns -1 if a loop's boundary crosses b, else 1 when an odd number of loops contain b and 0
// when an even number do. A loop inside a shell and also inside its hole gives 1 ^ 1 = 0.
int S2Polygon::ContainmentParity(const S2Loop &b) const {
  int parity = 0;
  for (const S2Loop *loop : loops_) {
    const int r = loop->ClassifyLoopRelation(b);
    if (r < 0) {
      return -1;
    }
    parity ^= r;
  }
  return parity;
}

bool S2Polygon::ContainsAllShellsOf(const S2Polygon &b) const {
  for (const S2Loop *loop : b.loops_) {
    if (!loop->is_hole() && ContainmentParity(*loop) <= 0) {
      return false;
    }
  }
  return true;
}

bool S2Polygon::ExcludesAllHolesOf(const S2Polygon &b) const {
  for (const S2Loop *loop : b.loops_) {
    // Rejects a hole inside this polygon (1) as well as a crossed one (-1), where the shell test
    // rejects 0 and -1.
    if (loop->is_hole() && ContainmentParity(*loop) != 0) {
      return false;
    }
  }
  return true;
}

bool S2Polygon::IntersectsPolygon(const S2Polygon &b) const {
  if (num_loops() == 1 && b.num_loops() == 1) {
    return loops_[0]->IntersectsLoop(*b.loops_[0]);
  }
  if (!bound_.IntersectsRect(b.bound_)) {
    return false;
  }
  if (!has_holes_ && !b.has_holes_) {
    for (const S2Loop *loop : loops_) {
      for (const S2Loop *other : b.loops_) {
        if (loop->IntersectsLoop(*other)) {
          return true;
        }
      }
    }
    return false;
  }
  // Both directions are needed, since IntersectsShell passes over loops that lie inside the given
  // shell.
  return IntersectsAnyShellOf(b) || b.IntersectsAnyShellOf(*this);
}

bool S2Polygon::IntersectsAnyShellOf(const S2Polygon &b) const {
  for (const S2Loop *loop : b.loops_) {
    if (!loop->is_hole() && IntersectsShell(*loop)) {
      return true;
    }
  }
  return false;
}

bool S2Polygon::IntersectsShell(const S2Loop &shell) const {
  bool inside = false;
  for (const S2Loop *loop : loops_) {
    if (loop->ContainsLoop(shell)) {
      // A shell lying in a hole is contained by the hole and by the shell around it, so it flips
      // twice and ends outside.
      inside = !inside;
    } else if (!shell.ContainsLoop(*loop) && loop->IntersectsLoop(shell)) {
      return true;
    }
  }
  return inside;
}

bool S2Polygon::HoldsWholeCell(const S2Cell &cell) const {
  if (num_loops() == 1) {
    return loops_[0]->HoldsWholeCell(cell);
  }
  const S2Point c = cell.CenterUnnormalised();
  const double norm = c.Norm();
  if (!bound_.HoldsPoint(norm == 0 ? c : c / norm)) {
    return false;
  }
  const S2Polygon polygon(LoopOfCell(cell));
  return ContainsPolygon(polygon);
}

bool S2Polygon::CouldIntersectCell(const S2Cell &cell) const {
  if (num_loops() == 1) {
    return loops_[0]->CouldIntersectCell(cell);
  }
  if (!bound_.IntersectsRect(cell.CoveringRect())) {
    return false;
  }
  const S2Polygon polygon(LoopOfCell(cell));
  return IntersectsPolygon(polygon);
}

// The polygon keeps ownership, and asking about another cell replaces the loop, so the pointer is
// good only until then.
S2Loop *S2Polygon::LoopOfCell(const S2Cell &cell) const {
  if (cell_loop_ == nullptr || cell_loop_id_ != cell.CellIdOf()) {
    cell_loop_ = std::make_unique<S2Loop>(cell);
    cell_loop_id_ = cell.CellIdOf();
  }
  return cell_loop_.get();
}

S2Point S2Polygon::ClosestPoint(const S2Point &x) const {
  if (HoldsPoint(x)) {
    return x;
  }
  // Larger than pi, the greatest angle between two points, so a real distance replaces it.
  double best = 10;
  const S2Loop *best_loop = nullptr;
  int best_edge = 0;
  for (const S2Loop *loop : loops_) {
    for (int j = 0; j < loop->num_vertices(); ++j) {
      const double d = DistanceToEdge(x, loop->vertex(j), loop->vertex(j + 1)).radians();
      if (d < best) {
        best = d;
        best_loop = loop;
        best_edge = j;
      }
    }
  }
  // Without an edge (no loops, or only empty ones) there is no boundary to move to.
  if (best_loop == nullptr) {
    return x;
  }
  return NearestPointOnEdge(x, best_loop->vertex(best_edge), best_loop->vertex(best_edge + 1));
}

bool S2Polygon::HolesAreNormalized() const {
  std::set<S2Point> parent_vertices;
  // Differs from any real index, so the first nested loop sets up the vertex set; loops that
  // follow with the same parent reuse it.
  int current_parent = -2;
  for (int k = 0; k < num_loops(); ++k) {
    if (loops_[k]->nesting_depth() == 0) {
      continue;
    }
    const int parent = ParentIndex(k);
    if (parent != current_parent) {
      current_parent = parent;
      parent_vertices.clear();
      if (parent >= 0) {
        const S2Loop *p = loops_[parent];
        for (int i = 0; i < p->num_vertices(); ++i) {
          parent_vertices.insert(p->vertex(i));
        }
      }
    }
    int shared = 0;
    for (int i = 0; i < loops_[k]->num_vertices(); ++i) {
      shared += static_cast<int>(parent_vertices.count(loops_[k]->vertex(i)));
    }
    // One shared vertex is a mere touch; two would cut the region between hole and parent apart.
    if (shared > 1) {
      return false;
    }
  }
  return true;
}

namespace {

// Loops may be stored in a different order, so each loop of a is tried against those of b at its
// own depth.
template <typename LoopTest>
bool EveryLoopMatches(const std::vector<S2Loop *> &a, const std::vector<S2Loop *> &b, LoopTest test) {
  if (a.size() != b.size()) {
    return false;
  }
  for (const S2Loop *x : a) {
    bool found = false;
    for (const S2Loop *y : b) {
      if (y->nesting_depth() == x->nesting_depth() && test(*x, *y)) {
        found = true;
        break;
      }
    }
    if (!found) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool S2Polygon::BoundariesEqual(const S2Polygon &b) const {
  return EveryLoopMatches(loops_, b.loops_, [](const S2Loop &x, const S2Loop &y) { return x.SameBoundary(y); });
}

bool S2Polygon::BoundariesApproxEqual(const S2Polygon &b, double max_error) const {
  return EveryLoopMatches(loops_, b.loops_,
                          [max_error](const S2Loop &x, const S2Loop &y) { return x.SameBoundaryWithin(y, max_error); });
}

bool S2Polygon::BoundariesNear(const S2Polygon &b, double max_error) const {
  return EveryLoopMatches(loops_, b.loops_, [max_error](const S2Loop &x, const S2Loop &y) {
    return x.BoundaryWithinDistance(y, max_error);
  });
}

}  // namespace geo
