#pragma once
// Edges (the shorter great-circle arc between two unit points): whether two edges cross, robustly and with a fixed
// rule at shared vertices; where they cross; distances and nearest points; points along an edge; whether one edge
// stays near another; and how two wedges around a shared vertex relate.

#include "geo/kernel/s1angle.hpp"
#include "geo/kernel/s2.hpp"

namespace geo {

// Tests one fixed edge AB against the edges of a chain C, D, E, ...; borrows the points, which the caller keeps.
class S2ChainCrossingTester {
 public:
  S2ChainCrossingTester(const S2Point &a, const S2Point &b, const S2Point &c);
  // Restarts the chain at c.
  void MoveTo(const S2Point &c);
  // For the edge from the chain's last vertex to d: +1 when it crosses AB at a point interior to both, 0 when a
  // vertex lies exactly on the great circle of AB, -1 otherwise. d becomes the chain's last vertex.
  int ClassifyCrossing(const S2Point &d);
  // The same with the 0 case decided by VertexCrossing.
  bool CrossesIncludingVertices(const S2Point &d);

 private:
  const S2Point *a_;
  const S2Point *b_;
  S2Point ab_normal_;
  const S2Point *c_;
  int c_turn_;
};

int ClassifyEdgeCrossing(const S2Point &a, const S2Point &b, const S2Point &c, const S2Point &d);
bool EdgesCrossIncludingVertices(const S2Point &a, const S2Point &b, const S2Point &c, const S2Point &d);
// Crossing at a point interior to both edges, in plain doubles; a shared vertex or collinear triple gives false.
bool EdgesCrossStrictly(const S2Point &a, const S2Point &b, const S2Point &c, const S2Point &d);
// For edges sharing a vertex: whether they cross there, by a rule that keeps crossing counts consistent.
bool VertexCrossing(const S2Point &a, const S2Point &b, const S2Point &c, const S2Point &d);

// The point where two crossing edges meet.
S2Point EdgeCrossingPoint(const S2Point &a0, const S2Point &a1, const S2Point &b0, const S2Point &b1);
S2Angle DistanceToEdge(const S2Point &x, const S2Point &a, const S2Point &b);
S2Angle DistanceToEdgeWithNormal(const S2Point &x, const S2Point &a, const S2Point &b, const S2Point &n);
S2Point NearestPointOnEdge(const S2Point &x, const S2Point &a, const S2Point &b);
S2Point NearestPointOnEdgeWithNormal(const S2Point &x, const S2Point &a, const S2Point &b, const S2Point &n);
// How far along the edge x lies, in [0, 1].
double EdgePositionFraction(const S2Point &x, const S2Point &a0, const S2Point &a1);
// The point at the fraction t of the angle from a to b (exactly a and b at 0 and 1).
S2Point PointAlongEdge(double t, const S2Point &a, const S2Point &b);
S2Point PointAtAngleAlongEdge(S2Angle ax, const S2Point &a, const S2Point &b);
// Given ab, the angle between a and b; a itself when the endpoints coincide.
S2Point PointAtAngleAlongEdgeKnown(S2Angle ax, const S2Point &a, const S2Point &b, S2Angle ab);
// Every point of edge B lies within the tolerance of edge A.
bool EdgeWithinToleranceOfEdge(const S2Point &a0, const S2Point &a1, const S2Point &b0, const S2Point &b1,
                               S2Angle tolerance);

// Wedge (a0, ab1, a2) is the neighbourhood of ab1 swept counter-clockwise from a2 to a0.
enum S2WedgeComparison {
  WEDGES_EQUAL = 0,
  WEDGE_A_CONTAINS_B = 1,
  WEDGE_B_CONTAINS_A = 2,
  WEDGES_OVERLAP = 3,
  WEDGES_DISJOINT = 4,
};
bool WedgeContainsWedge(const S2Point &a0, const S2Point &ab1, const S2Point &a2, const S2Point &b0, const S2Point &b2);
bool WedgeMeetsWedge(const S2Point &a0, const S2Point &ab1, const S2Point &a2, const S2Point &b0, const S2Point &b2);
S2WedgeComparison CompareWedges(const S2Point &a0, const S2Point &ab1, const S2Point &a2, const S2Point &b0,
                                const S2Point &b2);

}  // namespace geo
