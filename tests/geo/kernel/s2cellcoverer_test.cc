// The region coverer: its settings, and coverings and interior coverings of random caps, rectangles, loops,
// polygons, lines and points against points sampled in the regions and in the cells; and, over thousands of random
// regions of every size, that every covering holds every point drawn evenly inside its region.

#include "geo/kernel/s2cellcoverer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "geo/kernel/random_point.hpp"
#include "geo/kernel/s2cap.hpp"
#include "geo/kernel/s2cellunion.hpp"
#include "geo/kernel/s2latlngrect.hpp"
#include "geo/kernel/s2loop.hpp"
#include "geo/kernel/s2pointregion.hpp"
#include "geo/kernel/s2polygon.hpp"
#include "geo/kernel/s2polyline.hpp"

namespace geo {
namespace {
namespace s2cellcoverer_test {

#ifdef QM_SANITIZED
constexpr int kRegions = 8;
#else
constexpr int kRegions = 60;
#endif

// A point of the cap around its axis.
S2Point PointOfCap(std::mt19937_64 &random, const S2Cap &cap) {
  const S2FrameMatrix frame = FrameFor(cap.AxisOf());
  const double r = std::uniform_real_distribution<double>(0, 1)(random) * cap.AngleOf();
  const double a = std::uniform_real_distribution<double>(0, 2 * M_PI)(random);
  return OutOfFrame(frame, S2Point(std::sin(r) * std::cos(a), std::sin(r) * std::sin(a), std::cos(r)));
}

S2Point PointOfCell(std::mt19937_64 &random, S2CellId cell) {
  const uint64_t leaves = (cell.RangeLast().id() - cell.RangeFirst().id()) / 2 + 1;
  return S2CellId(cell.RangeFirst().id() + 2 * (random() % leaves)).CenterPoint();
}

bool IsNormalised(const std::vector<S2CellId> &cells) {
  S2CellUnion u;
  u.AssignAndNormalize(cells);
  return u.cells() == cells;
}

TEST(S2CellCovererTest, Settings) {
  S2CellCoverer coverer;
  EXPECT_EQ(0, coverer.min_level());
  EXPECT_EQ(30, coverer.max_level());
  EXPECT_EQ(1, coverer.level_mod());
  EXPECT_EQ(8, coverer.cell_goal());
  coverer.SetLevelMod(0);
  EXPECT_EQ(1, coverer.level_mod());
  coverer.SetLevelMod(5);
  EXPECT_EQ(3, coverer.level_mod());
  coverer.SetMinLevel(-1);
  EXPECT_EQ(0, coverer.min_level());
  coverer.SetMaxLevel(40);
  EXPECT_EQ(30, coverer.max_level());
}

TEST(S2CellCovererTest, EdgeCases) {
  S2CellCoverer coverer;
  S2CellUnion covering;
  coverer.CoverRegion(S2Cap::Empty(), &covering);
  EXPECT_EQ(0u, covering.size());
  // A region that is one cell exactly: its four children are whole, so the cell itself comes out.
  const S2Cell cell(S2CellId::FromLatLngPoint(S2LatLngPoint(0.2, 0.3)).ParentAt(9));
  coverer.CoverRegion(cell, &covering);
  EXPECT_EQ(std::vector<S2CellId>{cell.CellIdOf()}, covering.cells());
  // Fewer than 4 cells: seeded by the six faces, and possibly more than the goal.
  coverer.SetCellGoal(1);
  coverer.CoverRegion(S2Cap::CapWithAngle(S2Point(1, 1, 1).Normalized(), 0.1), &covering);
  EXPECT_GE(covering.size(), 1u);
  // A high minimum level forces more cells than the goal.
  coverer.SetCellGoal(8);
  coverer.SetMinLevel(12);
  std::vector<S2CellId> ids;
  coverer.CoverRegionIds(S2Cap::CapWithAngle(S2Point(1, 0, 0), 0.01), &ids);
  EXPECT_GT(ids.size(), 8u);
  for (S2CellId id : ids) {
    EXPECT_GE(id.LevelOf(), 12);
  }
  // An interior covering of a region holding no whole cell above the maximum level is empty.
  S2CellCoverer interior;
  interior.SetMaxLevel(5);
  interior.InteriorCoverRegion(S2Cap::CapWithAngle(S2Point(0, 1, 0), 1e-4), &covering);
  EXPECT_EQ(0u, covering.size());
  // The whole sphere: the six faces.
  S2CellCoverer whole;
  whole.CoverRegion(S2Cap::Full(), &covering);
  EXPECT_EQ(6u, covering.size());
  whole.InteriorCoverRegion(S2Cap::Full(), &covering);
  EXPECT_EQ(6u, covering.size());
  // Flood fill at a level: every cell meets the region, and they are all found.
  std::vector<S2CellId> filled;
  const S2Cap cap = S2Cap::CapWithAngle(S2Point(0, 0, 1), 0.05);
  S2CellCoverer::SimpleCovering(cap, cap.AxisOf(), 8, &filled);
  EXPECT_GT(filled.size(), 4u);
  for (S2CellId id : filled) {
    EXPECT_EQ(8, id.LevelOf());
    EXPECT_TRUE(cap.CouldIntersectCell(S2Cell(id)));
  }
}

// Coverings hold every sampled point; interior coverings hold only the region's points; both are normalised, within
// the level bounds and the goal.
void CheckCoverings(std::mt19937_64 &random, const S2Region &region, int goal, int min_level, int max_level,
                    int level_mod, S2Point (*sample)(std::mt19937_64 &, const S2Region &)) {
  S2CellCoverer coverer;
  coverer.SetCellGoal(goal);
  coverer.SetMinLevel(min_level);
  coverer.SetMaxLevel(max_level);
  coverer.SetLevelMod(level_mod);
  S2CellUnion covering, interior;
  coverer.CoverRegion(region, &covering);
  // Interior coverings refine the whole boundary ring level by level until the goal is met: kept shallow here, for
  // time.
  S2CellCoverer inner;
  inner.SetCellGoal(goal);
  inner.SetMinLevel(min_level);
  inner.SetMaxLevel(std::min(max_level, 16));
  inner.SetLevelMod(level_mod);
  inner.InteriorCoverRegion(region, &interior);
  EXPECT_TRUE(IsNormalised(covering.cells()));
  EXPECT_TRUE(IsNormalised(interior.cells()));
  if (min_level == 0 && level_mod == 1) {
    EXPECT_LE(covering.size(), static_cast<size_t>(goal));
  }
  EXPECT_LE(interior.size(), static_cast<size_t>(goal) + 3);
  std::vector<S2CellId> ids;
  coverer.CoverRegionIds(region, &ids);
  for (S2CellId id : ids) {
    EXPECT_GE(id.LevelOf(), min_level);
    EXPECT_LE(id.LevelOf(), max_level);
    EXPECT_EQ(0, (id.LevelOf() - min_level) % level_mod) << id;
  }
  S2CellUnion from_ids;
  from_ids.AssignAndNormalize(ids);
  EXPECT_TRUE(from_ids.SameCells(covering));
  EXPECT_TRUE(covering.ContainsUnion(interior));
  for (int k = 0; k < 50; ++k) {
    const S2Point p = sample(random, region);
    if (region.HoldsPoint(p)) {
      EXPECT_TRUE(covering.ContainsUnitPoint(p));
    }
  }
  for (S2CellId id : interior.cells()) {
    EXPECT_TRUE(region.HoldsWholeCell(S2Cell(id)));
    for (int k = 0; k < 5; ++k) {
      EXPECT_TRUE(region.HoldsPoint(PointOfCell(random, id)));
    }
  }
  // The same region, the same cells.
  S2CellUnion again;
  coverer.CoverRegion(region, &again);
  EXPECT_TRUE(again.SameCells(covering));
}

S2Point SampleCap(std::mt19937_64 &random, const S2Region &region) {
  return PointOfCap(random, static_cast<const S2Cap &>(region));
}

S2Point SampleAround(std::mt19937_64 &random, const S2Region &region) {
  const S2Cap cap = region.CoveringCap();
  return PointOfCap(random, cap);
}

TEST(S2CellCovererTest, CoveringsOfRandomRegions) {
  std::mt19937_64 random(4680);
  for (int n = 0; n < kRegions; ++n) {
    const int goal = (n % 3 == 0) ? 8 : (n % 3 == 1 ? 16 : 4 + static_cast<int>(random() % 20));
    const int min_level = (n % 5 == 0) ? static_cast<int>(random() % 4) : 0;
    const int max_level = 10 + static_cast<int>(random() % 21);
    const int level_mod = (n % 7 == 0) ? 2 : 1;
    const double angle = std::ldexp(1.0, -static_cast<int>(random() % 15));
    const S2Cap cap = S2Cap::CapWithAngle(RandomPoint(random), angle);
    SCOPED_TRACE(testing::Message() << cap << " goal " << goal);
    CheckCoverings(random, cap, goal, min_level, max_level, level_mod, &SampleCap);
    const S2LatLngPoint centre = S2LatLngPoint::FromUnitVector(RandomPoint(random));
    const S2LatLngRect rect = S2LatLngRect::RectAroundCenter(
        S2LatLngPoint(std::max(-1.4, std::min(1.4, centre.lat())), centre.lng()), S2LatLngPoint(angle, 2 * angle));
    CheckCoverings(random, rect, goal, min_level, max_level, level_mod, &SampleAround);
    std::vector<S2Point> ring;
    const S2FrameMatrix frame = FrameFor(cap.AxisOf());
    const int vertices = 3 + static_cast<int>(random() % 30);
    for (int k = 0; k < vertices; ++k) {
      const double a = 2 * M_PI * k / vertices;
      const double r = angle * std::uniform_real_distribution<double>(0.5, 1)(random);
      ring.push_back(OutOfFrame(frame, S2Point(std::sin(r) * std::cos(a), std::sin(r) * std::sin(a), std::cos(r))));
    }
    const S2Loop loop(ring);
    ASSERT_TRUE(loop.CheckValid());
    CheckCoverings(random, loop, goal, min_level, max_level, level_mod, &SampleAround);
  }
}

// A ring of the given count of vertices around the axis, at radii between half the angle and the angle.
std::vector<S2Point> RingAround(std::mt19937_64 &random, const S2Point &axis, double angle, int vertices) {
  std::vector<S2Point> ring;
  const S2FrameMatrix frame = FrameFor(axis);
  for (int k = 0; k < vertices; ++k) {
    const double a = 2 * M_PI * k / vertices;
    const double r = angle * std::uniform_real_distribution<double>(0.5, 1)(random);
    ring.push_back(OutOfFrame(frame, S2Point(std::sin(r) * std::cos(a), std::sin(r) * std::sin(a), std::cos(r))));
  }
  return ring;
}

TEST(S2CellCovererTest, CoveringsOfPolygonsLinesAndPoints) {
  std::mt19937_64 random(4681);
  for (int n = 0; n < kRegions; ++n) {
    const int goal = n % 2 == 0 ? 8 : 16;
    const double angle = std::ldexp(1.0, -static_cast<int>(random() % 15));
    const S2Point axis = RandomPoint(random);
    SCOPED_TRACE(testing::Message() << axis << " angle " << angle << " goal " << goal);
    // A shell with a hole around the same axis, and a second shell beside it.
    std::vector<S2Loop *> loops{new S2Loop(RingAround(random, axis, angle, 3 + static_cast<int>(random() % 30))),
                                new S2Loop(RingAround(random, axis, angle * 0.3, 3 + static_cast<int>(random() % 10)))};
    const S2Polygon polygon(&loops);
    ASSERT_TRUE(polygon.CheckLoopSet());
    ASSERT_EQ(1, polygon.loop(1)->nesting_depth());
    CheckCoverings(random, polygon, goal, 0, 30, 1, &SampleAround);

    // A line's covering holds every point along it, and its interior covering is empty.
    const S2Polyline line(RingAround(random, axis, angle, 2 + static_cast<int>(random() % 30)));
    S2CellCoverer coverer;
    coverer.SetCellGoal(goal);
    S2CellUnion covering;
    coverer.CoverRegion(line, &covering);
    EXPECT_TRUE(IsNormalised(covering.cells()));
    EXPECT_LE(covering.size(), static_cast<size_t>(goal));
    for (int k = 0; k <= 100; ++k) {
      EXPECT_TRUE(covering.ContainsUnitPoint(line.PointAtFraction(k / 100.0))) << k;
    }
    // Kept shallow: every cell along the line stays a candidate down to the deepest level allowed.
    S2CellCoverer inner;
    inner.SetMaxLevel(10);
    S2CellUnion interior;
    inner.InteriorCoverRegion(line, &interior);
    EXPECT_EQ(0u, interior.size());

    // A point is covered by the one leaf ancestor that the level bounds allow.
    const S2PointRegion point(axis);
    coverer.CoverRegion(point, &covering);
    ASSERT_EQ(1u, covering.size());
    EXPECT_TRUE(covering.cell(0).ContainsId(S2CellId::FromUnitPoint(axis)));
  }
}

// A point drawn evenly from the cap's area.
S2Point EvenPointOfCap(std::mt19937_64 &random, const S2Point &axis, double angle) {
  const double r = std::acos(1 - std::uniform_real_distribution<double>(0, 1)(random) * (1 - std::cos(angle)));
  const double a = std::uniform_real_distribution<double>(0, 2 * M_PI)(random);
  return OutOfFrame(FrameFor(axis), S2Point(std::sin(r) * std::cos(a), std::sin(r) * std::sin(a), std::cos(r)));
}

// A point drawn evenly from the rectangle's latitudes and longitudes.
S2Point EvenPointOfRect(std::mt19937_64 &random, const S2LatLngRect &rect) {
  std::uniform_real_distribution<double> unit(0, 1);
  const double lat = rect.lat().lo() + unit(random) * rect.lat().Length();
  double lng = rect.lng().lo() + unit(random) * rect.lng().ArcLength();
  if (lng > M_PI) {
    lng -= 2 * M_PI;
  }
  return S2LatLngPoint(lat, lng).ToUnitPoint();
}

// Counts the regions whose covering misses one of the points given inside them, and describes the first.
class CoverageCheck {
 public:
  void Check(const char *kind, const S2Region &region, const std::vector<S2Point> &points, int goal, int min_level,
             int max_level, int level_mod) {
    S2CellCoverer coverer;
    coverer.SetCellGoal(goal);
    coverer.SetMinLevel(min_level);
    coverer.SetMaxLevel(max_level);
    coverer.SetLevelMod(level_mod);
    S2CellUnion covering;
    coverer.CoverRegion(region, &covering);
    ++regions_;
    for (const S2Point &p : points) {
      if (region.HoldsPoint(p) && !covering.ContainsUnitPoint(p)) {
        if (uncovered_++ == 0) {
          std::ostringstream out;
          out << kind << " bounded by " << region.CoveringCap() << ", goal " << goal << ", levels " << min_level
              << " to " << max_level << " by " << level_mod << ": " << p << " lies in no cell of " << covering.size();
          first_ = out.str();
        }
        return;
      }
    }
  }

  int regions() const { return regions_; }
  int uncovered() const { return uncovered_; }
  const std::string &first() const { return first_; }

 private:
  int regions_ = 0;
  int uncovered_ = 0;
  std::string first_;
};

TEST(S2CellCovererTest, EveryCoveringCoversItsRegion) {
#ifdef QM_SANITIZED
  constexpr int kRounds = 200;
#else
  constexpr int kRounds = 1000;
#endif
  constexpr int kPoints = 40;
  std::mt19937_64 random(25211);
  std::uniform_real_distribution<double> unit(0, 1);
  CoverageCheck check;
  for (int n = 0; n < kRounds; ++n) {
    // Mostly the settings the index uses; now and then fewer cells than four, deeper minimum or coarser steps.
    const int goal = n % 10 == 0 ? 1 + static_cast<int>(random() % 3) : 4 + static_cast<int>(random() % 17);
    const int min_level = n % 7 == 0 ? static_cast<int>(random() % 6) : 0;
    const int max_level = n % 5 == 0 ? min_level + static_cast<int>(random() % (31 - min_level)) : 30;
    const int level_mod = n % 11 == 0 ? 2 + static_cast<int>(random() % 2) : 1;
    // From a few centimetres to more than a hemisphere (in radians of the unit sphere).
    const double angle = std::exp(std::log(1e-8) + unit(random) * (std::log(2.5) - std::log(1e-8)));
    const S2Point axis = RandomPoint(random);

    std::vector<S2Point> points;
    for (int k = 0; k < kPoints; ++k) {
      points.push_back(EvenPointOfCap(random, axis, angle));
    }
    check.Check("cap", S2Cap::CapWithAngle(axis, angle), points, goal, min_level, max_level, level_mod);

    const S2LatLngPoint centre = S2LatLngPoint::FromUnitVector(axis);
    const double height = std::min(angle, 1.4);
    const S2LatLngRect rect =
        S2LatLngRect::RectAroundCenter(S2LatLngPoint(std::max(-1.4, std::min(1.4, centre.lat())), centre.lng()),
                                       S2LatLngPoint(height, std::min(2 * M_PI, angle * (0.5 + 2 * unit(random)))));
    points.clear();
    for (int k = 0; k < kPoints; ++k) {
      points.push_back(EvenPointOfRect(random, rect));
    }
    for (int k = 0; k < 4; ++k) {
      points.push_back(rect.Corner(k).ToUnitPoint());
    }
    check.Check("rectangle", rect, points, goal, min_level, max_level, level_mod);

    // A loop and a polygon with a hole, around the axis; their points are drawn from their bounding cap. Loops of
    // less than some metres across make the exact edge tests slow, and cover no differently.
    const double ring = std::max(1e-5, std::min(angle, 1.0));
    const S2Loop loop(RingAround(random, axis, ring, 3 + static_cast<int>(random() % 30)));
    std::vector<S2Loop *> loops{new S2Loop(RingAround(random, axis, ring, 3 + static_cast<int>(random() % 30))),
                                new S2Loop(RingAround(random, axis, ring * 0.3, 3 + static_cast<int>(random() % 10)))};
    const S2Polygon polygon(&loops);
    for (const S2Region *region : {static_cast<const S2Region *>(&loop), static_cast<const S2Region *>(&polygon)}) {
      const S2Cap bound = region->CoveringCap();
      points.clear();
      for (int k = 0; k < kPoints; ++k) {
        points.push_back(EvenPointOfCap(random, bound.AxisOf(), bound.AngleOf()));
      }
      check.Check(region == &loop ? "loop" : "polygon", *region, points, goal, min_level, max_level, level_mod);
    }
  }
  EXPECT_EQ(4 * kRounds, check.regions());
  EXPECT_EQ(0, check.uncovered()) << "first: " << check.first();
}

}  // namespace s2cellcoverer_test
}  // namespace
}  // namespace geo
