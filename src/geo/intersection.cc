// The intersection and inclusion tests as double dispatch over the geometry kinds. A rectangle meets a line or a
// polygon through their bounding rectangles only; points meet other shapes only at exactly equal coordinates.

#include "geo/intersection.hpp"

#include <memory>
#include <vector>

#include "geo/geojson.hpp"

namespace {

using geo::S2LatLngRect;
using geo::S2Point;
using geo::S2Polygon;
using geo::S2Polyline;

bool point_on_line(const S2Point &p, const S2Polyline &l) {
  // ClosestPoint needs somewhere to write its second result; only the returned point matters here,
  // so that number is dropped.
  int next = 0;
  return l.ClosestPoint(p, &next) == p;
}
// The vertex count is tested first, so ClosestPoint isn't called on a polygon without vertices;
// such a polygon meets no point.
bool point_on_polygon(const S2Point &p, const S2Polygon &poly) {
  return poly.VertexCount() != 0 && poly.ClosestPoint(p) == p;
}

// Clips the line and tells whether any piece is left; the pieces are freed here.
bool any_piece(const S2Polygon &poly, const S2Polyline &l, bool inside) {
  // The vector holds plain pointers and won't free what they point to, so the pieces the clip
  // hands back have to be deleted before returning.
  std::vector<S2Polyline *> pieces;
  if (inside)
    poly.ClipPolylineInside(l, &pieces);
  else
    poly.ClipPolylineOutside(l, &pieces);
  const bool any = !pieces.empty();
  for (S2Polyline *piece : pieces)
    delete piece;
  return any;
}

bool line_meets_polygon(const S2Polyline &l, const S2Polygon &poly) {
  return poly.VertexCount() != 0 && any_piece(poly, l, true);
}

// The pair tests, one overload per unordered pair, called in either order.
bool meets(const S2Point &p, const S2Point &q) { return p == q; }
bool meets(const S2Point &p, const S2Polyline &l) { return point_on_line(p, l); }
bool meets(const S2Point &p, const S2Polygon &poly) { return point_on_polygon(p, poly); }
bool meets(const S2Point &p, const S2LatLngRect &r) { return r.HoldsPoint(p); }
bool meets(const S2Polyline &l, const S2Polyline &m) { return l.IntersectsPolyline(m); }
bool meets(const S2Polyline &l, const S2Polygon &poly) { return line_meets_polygon(l, poly); }
// The answer can be true for shapes that don't touch: a diagonal line counts as meeting a small
// rectangle that sits in a corner of the line's bounding box, away from the line itself.
bool meets(const S2Polyline &l, const S2LatLngRect &r) { return r.IntersectsRect(l.CoveringRect()); }
bool meets(const S2Polygon &p, const S2Polygon &q) {
  return p.VertexCount() != 0 && q.VertexCount() != 0 && p.IntersectsPolygon(q);
}
bool meets(const S2Polygon &poly, const S2LatLngRect &r) { return r.IntersectsRect(poly.CoveringRect()); }
bool meets(const S2LatLngRect &r, const S2LatLngRect &s) { return r.IntersectsRect(s); }
// The reversed pairs forward to the tests above, so each pair has one implementation. The swapped
// arguments match the other overload exactly, so the call can't come back here.
bool meets(const S2Polyline &l, const S2Point &p) { return meets(p, l); }
bool meets(const S2Polygon &poly, const S2Point &p) { return meets(p, poly); }
bool meets(const S2LatLngRect &r, const S2Point &p) { return meets(p, r); }
bool meets(const S2Polygon &poly, const S2Polyline &l) { return meets(l, poly); }
bool meets(const S2LatLngRect &r, const S2Polyline &l) { return meets(l, r); }
bool meets(const S2LatLngRect &r, const S2Polygon &poly) { return meets(poly, r); }

// The second dispatch: the type of first_ is fixed by now, and the visit settles the type of the
// other operand, so overload resolution picks the pair test. The meets overloads must stay
// declared above this template, because argument-dependent lookup at instantiation searches geo,
// the namespace of the shapes, and not this unnamed one.
template <class first_t>
class inner_intersection_tester_t : public s2_geo_visitor_t<bool> {
 public:
  explicit inner_intersection_tester_t(const first_t &first) : first_(first) {}
  bool on_point(const S2Point &point) override { return meets(first_, point); }
  bool on_line(const S2Polyline &line) override { return meets(first_, line); }
  bool on_polygon(const S2Polygon &polygon) override { return meets(first_, polygon); }
  bool on_lat_lng_rect(const S2LatLngRect &rect) override { return meets(first_, rect); }

 private:
  const first_t &first_;
};

// The first dispatch: visiting a lands in the method for its kind, and against then visits b with
// an inner tester built for that type. For a line a and a polygon b the path is on_line, against,
// the inner on_polygon, and meets(line, polygon).
class intersection_tester_t : public s2_geo_visitor_t<bool> {
 public:
  explicit intersection_tester_t(const geo_shape_t &other) : other_(other) {}
  bool on_point(const S2Point &point) override { return against(point); }
  bool on_line(const S2Polyline &line) override { return against(line); }
  bool on_polygon(const S2Polygon &polygon) override { return against(polygon); }
  bool on_lat_lng_rect(const S2LatLngRect &rect) override { return against(rect); }

 private:
  template <class first_t>
  bool against(const first_t &first) {
    inner_intersection_tester_t<first_t> inner(first);
    return other_.visit(&inner);
  }
  // Only a reference is kept, so the shape must outlive the visit; the temporaries made by the
  // functions below last until the full call has returned.
  const geo_shape_t &other_;
};

class inclusion_tester_t : public s2_geo_visitor_t<bool> {
 public:
  explicit inclusion_tester_t(const S2Polygon &polygon) : polygon_(polygon) {}
  bool on_point(const S2Point &point) override { return point_on_polygon(point, polygon_); }
  // Included means that clipping to the outside leaves no piece.
  bool on_line(const S2Polyline &line) override { return !any_piece(polygon_, line, false); }
  bool on_polygon(const S2Polygon &polygon) override { return polygon_.ContainsPolygon(polygon); }
  bool on_lat_lng_rect(const S2LatLngRect &) override {
    throw geo_exception_t("Inclusion test not implemented on LatLngRect.");
  }

 private:
  const S2Polygon &polygon_;
};

}  // namespace

bool geojson_intersects(const ql::datum_t &a, const ql::datum_t &b) {
  // Naming this shape fixes the order of conversion; as two arguments of one call, the conversions
  // could run in either order.
  const geo_shape_t first(a);
  return geojson_intersects(first, geo_shape_t(b));
}

bool geojson_intersects(const geo_shape_t &a, const ql::datum_t &b) { return geojson_intersects(a, geo_shape_t(b)); }

bool geojson_intersects(const geo_shape_t &a, const geo_shape_t &b) {
  intersection_tester_t tester(b);
  return a.visit(&tester);
}

bool geojson_includes(const geo::S2Polygon &polygon, const ql::datum_t &g) {
  return geojson_includes(polygon, geo_shape_t(g));
}

bool geojson_includes(const geo::S2Polygon &polygon, const geo_shape_t &g) {
  inclusion_tester_t tester(polygon);
  return g.visit(&tester);
}
