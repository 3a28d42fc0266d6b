// The geometry kernel's costs that geospatial index reads are made of, each beside a plain baseline: the cell id of
// a point (against the curve mapping taken one level at a time), the robust orientation of random triples (against
// the bare double determinant), coverings of points, circles (as loops and as polygons) and 1,000-vertex lines
// (against the cell id of a point) and point containment in a 10,000-vertex loop (against a walk over every edge).

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "baseline_ratio.hpp"
#include "geo/kernel/s2cap.hpp"
#include "geo/kernel/s2cellcoverer.hpp"
#include "geo/kernel/s2cellid.hpp"
#include "geo/kernel/s2cellunion.hpp"
#include "geo/kernel/s2edgeutil.hpp"
#include "geo/kernel/s2latlng.hpp"
#include "geo/kernel/s2loop.hpp"
#include "geo/kernel/s2polygon.hpp"
#include "geo/kernel/s2polyline.hpp"

namespace {

std::vector<geo::S2Point> random_points(size_t n, uint64_t seed) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<geo::S2Point> points;
  while (points.size() < n) {
    const geo::S2Point p(u(random), u(random), u(random));
    if (p.Norm2() > 1e-4 && p.Norm2() <= 1) {
      points.push_back(p.Normalized());
    }
  }
  return points;
}

// The leaf of a point with the Hilbert curve walked one level at a time.
uint64_t leaf_level_by_level(const geo::S2Point &p) {
  static constexpr int kIJToPosition[4][4] = {{0, 1, 3, 2}, {0, 3, 1, 2}, {2, 3, 1, 0}, {2, 1, 3, 0}};
  static constexpr int kChildOrientation[4] = {1, 0, 0, 3};
  const int face = geo::PointFaceOf(p);
  double u, v;
  geo::FaceUVOfPoint(face, p, &u, &v);
  const int i = geo::LeafIndexOfS(geo::UToS(u));
  const int j = geo::LeafIndexOfS(geo::UToS(v));
  int orientation = face & 1;
  uint64_t position = 0;
  for (int bit = 29; bit >= 0; --bit) {
    const int k = kIJToPosition[orientation][(((i >> bit) & 1) << 1) | ((j >> bit) & 1)];
    position = (position << 2) | static_cast<uint64_t>(k);
    orientation ^= kChildOrientation[k];
  }
  return (static_cast<uint64_t>(face) << 61) | (position << 1) | 1;
}

void BM_cell_id_of_point(benchmark::State &state) {
  const std::vector<geo::S2Point> points = random_points(4096, 1);
  size_t k = 0;
  const auto start = thread_cpu_clock_t::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(geo::S2CellId::FromUnitPoint(points[k++ & 4095]));
  }
  const double seconds = seconds_since<thread_cpu_clock_t>(start);
  k = 0;
  set_time_ratio<thread_cpu_clock_t>(state, "tables/level_by_level_time", seconds,
                                     [&] { benchmark::DoNotOptimize(leaf_level_by_level(points[k++ & 4095])); });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_cell_id_of_point);

void BM_orientation_of_random_triples(benchmark::State &state) {
  const std::vector<geo::S2Point> points = random_points(4099, 2);
  size_t k = 0;
  const auto start = thread_cpu_clock_t::now();
  for (auto _ : state) {
    const size_t n = k++ % 4096;
    benchmark::DoNotOptimize(geo::OrientationOf(points[n], points[n + 1], points[n + 2]));
  }
  const double seconds = seconds_since<thread_cpu_clock_t>(start);
  k = 0;
  set_time_ratio<thread_cpu_clock_t>(state, "robust/double_determinant_time", seconds, [&] {
    const size_t n = k++ % 4096;
    benchmark::DoNotOptimize(geo::IsCounterClockwiseQuick(points[n], points[n + 1], points[n + 2]));
  });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_orientation_of_random_triples);

// A circle of the radius around the centre.
std::vector<geo::S2Point> circle(const geo::S2Point &centre, double radius, int vertices) {
  const geo::S2FrameMatrix frame = geo::FrameFor(centre);
  std::vector<geo::S2Point> points;
  for (int k = 0; k < vertices; ++k) {
    const double angle = 2 * M_PI * k / vertices;
    points.push_back(geo::OutOfFrame(
        frame, geo::S2Point(std::sin(radius) * std::cos(angle), std::sin(radius) * std::sin(angle), std::cos(radius))));
  }
  return points;
}

// A line of the count of vertices spiralling out from the centre to the radius.
std::vector<geo::S2Point> spiral(const geo::S2Point &centre, double radius, int vertices) {
  const geo::S2FrameMatrix frame = geo::FrameFor(centre);
  std::vector<geo::S2Point> points;
  for (int k = 1; k <= vertices; ++k) {
    const double r = radius * k / vertices;
    const double angle = 0.05 * k;
    points.push_back(geo::OutOfFrame(
        frame, geo::S2Point(std::sin(r) * std::cos(angle), std::sin(r) * std::sin(angle), std::cos(r))));
  }
  return points;
}

enum covered_t { kPoint, kCircleLoop, kCirclePolygon, kLine };

// Coverings with the goals of index keys (8) and of queries (16): of a point (a cap of height 0), of a 32-vertex
// circle of 1 km (as a loop and as a polygon) and of a 1,000-vertex line within 10 km. The baseline is the cell id
// of the same point.
void BM_covering(benchmark::State &state) {
  const auto covered = static_cast<covered_t>(state.range(0));
  const int goal = static_cast<int>(state.range(1));
  const std::vector<geo::S2Point> centres = random_points(64, 4);
  std::vector<std::unique_ptr<geo::S2Region>> regions;
  for (const geo::S2Point &c : centres) {
    switch (covered) {
      case kPoint:
        regions.emplace_back(new geo::S2Cap(geo::S2Cap::CapWithHeight(c, 0)));
        break;
      case kCircleLoop:
        regions.emplace_back(new geo::S2Loop(circle(c, 1.0 / 6371, 32)));
        break;
      case kCirclePolygon: {
        std::vector<geo::S2Loop *> loops{new geo::S2Loop(circle(c, 1.0 / 6371, 32))};
        regions.emplace_back(new geo::S2Polygon(&loops));
        break;
      }
      case kLine:
        regions.emplace_back(new geo::S2Polyline(spiral(c, 10.0 / 6371, 1000)));
        break;
    }
  }
  geo::S2CellCoverer coverer;
  coverer.SetCellGoal(goal);
  std::vector<geo::S2CellId> cells;
  size_t k = 0;
  const auto start = thread_cpu_clock_t::now();
  for (auto _ : state) {
    coverer.CoverRegionIds(*regions[k++ & 63], &cells);
    benchmark::DoNotOptimize(cells.data());
  }
  const double seconds = seconds_since<thread_cpu_clock_t>(start);
  k = 0;
  set_time_ratio<thread_cpu_clock_t>(state, "covering/cell_id_time", seconds, [&] {
    benchmark::DoNotOptimize(geo::S2CellId::FromUnitPoint(centres[k++ & 63]));
  });
  state.SetItemsProcessed(state.iterations());
  static const char *const kLabels[] = {"point", "32-vertex circle loop", "32-vertex circle polygon",
                                        "1,000-vertex line"};
  state.SetLabel(kLabels[covered]);
}
BENCHMARK(BM_covering)->ArgsProduct({{kPoint, kCircleLoop, kCirclePolygon, kLine}, {8, 16}});

// A 10,000-vertex circle of radius 0.1 and points around it.
void BM_loop_holds_point(benchmark::State &state) {
  constexpr int kVertices = 10000;
  const geo::S2Point centre = geo::S2LatLngPoint(0.5, 0.5).ToUnitPoint();
  const geo::S2FrameMatrix frame = geo::FrameFor(centre);
  std::vector<geo::S2Point> vertices;
  for (int k = 0; k < kVertices; ++k) {
    const double angle = 2 * M_PI * k / kVertices;
    vertices.push_back(geo::OutOfFrame(
        frame, geo::S2Point(std::sin(0.1) * std::cos(angle), std::sin(0.1) * std::sin(angle), std::cos(0.1))));
  }
  geo::S2Loop loop(vertices);
  std::vector<geo::S2Point> queries;
  std::mt19937_64 random(3);
  for (int k = 0; k < 256; ++k) {
    const double angle = std::uniform_real_distribution<double>(0, 2 * M_PI)(random);
    const double r = std::uniform_real_distribution<double>(0, 0.12)(random);
    queries.push_back(geo::OutOfFrame(
        frame, geo::S2Point(std::sin(r) * std::cos(angle), std::sin(r) * std::sin(angle), std::cos(r))));
  }
  size_t k = 0;
  const auto start = thread_cpu_clock_t::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(loop.HoldsPoint(queries[k++ & 255]));
  }
  const double seconds = seconds_since<thread_cpu_clock_t>(start);
  // The baseline: the crossings of every edge with the segment from the centre, counted one by one.
  k = 0;
  set_time_ratio<thread_cpu_clock_t>(state, "indexed/every_edge_time", seconds, [&] {
    const geo::S2Point &p = queries[k++ & 255];
    geo::S2ChainCrossingTester tester(centre, p, vertices[0]);
    bool outside = false;
    for (int i = 1; i <= kVertices; ++i) {
      outside ^= tester.CrossesIncludingVertices(vertices[i % kVertices]);
    }
    benchmark::DoNotOptimize(outside);
  });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_loop_holds_point);

}  // namespace
