// Geospatial index reads through the driver port of a real server, on a table of 100,000 random points with a geo
// index, over 1 and over 16 loopback connections: get_nearest with max_results 10 and 100, and get_intersecting of
// circles that hold about 100 and about 1,000 points. Each row is timed three ways: the indexed read; the same answer
// by a full scan (a filter with `intersects`, or the distances of every row filtered by the 100 km that get_nearest
// searches by default, ordered and cut); and PostgreSQL 15 with PostGIS 3.3 on a cluster of the benchmark's own, a
// geography(Point) column with a GiST index, read with ST_DWithin and with ORDER BY geog <-> point LIMIT k.
//
// The points are uniform by area in longitudes 0 to 10 and latitudes 40 to 50; query centres keep a degree from the
// edges. A row's counters are the rates of all three, rate_vs_scan (the indexed rate over the scan's; it should be
// at least 10 at 100 results) and rate_vs_postgis, and the rows each query returned on average on both servers.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "baseline_ratio.hpp"
#include "connection_rounds.hpp"
#include "driver_server.hpp"
#include "server_bench_ours.hpp"
#include "server_bench_postgres.hpp"

namespace {

using server_bench::clients_t;
using server_bench::our_client_t;
using server_bench::postgres_client_t;
using server_bench::postgres_cluster_t;

const char *const password = "bench";
const std::string table = R"js([15,[[14,["bench"]],"geo"]])js";
constexpr int points = 100000;
constexpr int insert_batch = 1000;
constexpr double min_lng = 0, max_lng = 10, min_lat = 40, max_lat = 50;
// The mean radius of the earth, enough to size the circles.
constexpr double earth_radius_m = 6371008.8;
// How far get_nearest looks by default, which the scan of its answer filters by.
constexpr double nearest_max_dist_m = 100000;
// The text each returned row holds once.
const std::string row_marker = R"js("id":)js";

double radians(double degrees) { return degrees * M_PI / 180; }

// The radius of a circle that holds `expected` of the points on average.
double radius_holding(double expected) {
  const double area = earth_radius_m * earth_radius_m * radians(max_lng - min_lng) *
                      (std::sin(radians(max_lat)) - std::sin(radians(min_lat)));
  return std::sqrt(expected / (points / area) / M_PI);
}

struct lng_lat_t {
  double lng;
  double lat;
};

std::vector<lng_lat_t> random_points() {
  std::mt19937_64 random(47);
  std::uniform_real_distribution<double> lng(min_lng, max_lng);
  std::uniform_real_distribution<double> sin_lat(std::sin(radians(min_lat)), std::sin(radians(max_lat)));
  std::vector<lng_lat_t> out;
  for (int i = 0; i < points; ++i) {
    const double x = lng(random);
    out.push_back({x, std::asin(sin_lat(random)) * 180 / M_PI});
  }
  return out;
}

std::string num(double x) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.9g", x);
  return text;
}

std::string point_term(const lng_lat_t &p) { return "[159,[" + num(p.lng) + "," + num(p.lat) + "]]"; }

// Both servers with the points stored and indexed, kept for all the rows.
struct geo_servers_t {
  geo_servers_t() : ours(driver_bench::server_binary(), "geo_bench", password) {
    const std::vector<lng_lat_t> all = random_points();
    our_client_t admin(ours.port(), password);
    admin.run(R"js([57,["bench"]])js");
    admin.run(R"js([60,[[14,["bench"]],"geo"]])js");
    admin.run("[75,[" + table + R"js(,"loc"],{"geo":true}])js");
    admin.run("[140,[" + table + "]]");
    postgres_client_t pg(theirs.conninfo());
    pg.exec("CREATE EXTENSION postgis");
    pg.exec("CREATE TABLE geo (id bigint PRIMARY KEY, geog geography(Point, 4326) NOT NULL)");
    for (int first = 0; first < points; first += insert_batch) {
      std::string docs;
      std::string values;
      for (int i = first; i < first + insert_batch; ++i) {
        const std::string id = std::to_string(i);
        docs += (docs.empty() ? "" : ",") + (R"js({"id":)js" + id) + R"js(,"loc":)js" + point_term(all[i]) + "}";
        values +=
            (values.empty() ? "(" : ",(") + id + ",'SRID=4326;POINT(" + num(all[i].lng) + " " + num(all[i].lat) + ")')";
      }
      admin.write("[56,[" + table + ",[2,[" + docs + R"js(]]],{"durability":"soft"}])js");
      pg.exec("INSERT INTO geo (id, geog) VALUES " + values);
    }
    admin.run("[138,[" + table + "]]");
    pg.exec("CREATE INDEX geo_geog ON geo USING GIST (geog)");
    pg.exec("VACUUM ANALYZE");
    std::printf(
        "PostgreSQL 15 with PostGIS 3.3 baseline: its server programs run as %s, on 127.0.0.1; circles of "
        "%.0f m and %.0f m\n",
        theirs.run_as().c_str(), radius_holding(100), radius_holding(1000));
  }
  driver_bench::server_t ours;
  postgres_cluster_t theirs;
};

geo_servers_t &geo_servers() {
  static geo_servers_t both;
  return both;
}

enum class side_t { indexed, scan, postgis };

struct workload_t {
  // get_nearest's max_results, or 0 for get_intersecting of a circle.
  int nearest;
  // The points a circle holds on average.
  double circle_points;
};

// A random query centre a degree inside the points' box.
struct centres_t {
  explicit centres_t(int seed) : random(static_cast<uint64_t>(seed)) {}
  lng_lat_t next() { return {lng(random), lat(random)}; }
  std::mt19937_64 random;
  std::uniform_real_distribution<double> lng{min_lng + 1, max_lng - 1};
  std::uniform_real_distribution<double> lat{min_lat + 1, max_lat - 1};
};

// The queries of one round on a connection.
constexpr int queries_per_round = 2;

// One connection's round of the workload on one side, adding the rows it got to `rows`.
std::function<void()> connect_side(side_t side, const workload_t &workload, int seed, std::atomic<int64_t> *rows) {
  auto centres = std::make_shared<centres_t>(seed);
  const int queries = queries_per_round;
  const double radius = workload.nearest > 0 ? 0 : radius_holding(workload.circle_points);
  const std::string k = std::to_string(workload.nearest);
  if (side == side_t::postgis) {
    auto client = std::make_shared<postgres_client_t>(geo_servers().theirs.conninfo());
    const std::string centre = "ST_SetSRID(ST_MakePoint($1::float8, $2::float8), 4326)::geography";
    const std::string sql = workload.nearest > 0
                                ? "SELECT id, geog FROM geo ORDER BY geog <-> " + centre + " LIMIT " + k
                                : "SELECT id, geog FROM geo WHERE ST_DWithin(geog, " + centre + ", $3::float8)";
    const std::string name = workload.nearest > 0 ? "nearest_" + k : "within";
    return [=] {
      for (int i = 0; i < queries; ++i) {
        const lng_lat_t c = centres->next();
        std::vector<std::string> params = {num(c.lng), num(c.lat)};
        if (workload.nearest == 0)
          params.push_back(num(radius));
        *rows += client->run(name, sql, params);
      }
    };
  }
  auto client = std::make_shared<our_client_t>(geo_servers().ours.port(), password);
  return [=] {
    for (int i = 0; i < queries; ++i) {
      const std::string p = point_term(centres->next());
      std::string term;
      if (workload.nearest > 0 && side == side_t::indexed) {
        term = "[168,[" + table + "," + p + R"js(],{"index":"loc","max_results":)js" + k + "}]";
      } else if (workload.nearest > 0) {
        // The rows within get_nearest's reach with their distances, nearest first, cut at max_results.
        const std::string with_dist = "[38,[" + table + R"js(,[69,[[2,[1]],{"dist":[162,[[31,[[10,[1]],"loc"]],)js" +
                                      p + R"js(]],"doc":[10,[1]]}]]]])js";
        const std::string within = "[39,[" + with_dist + R"js(,[69,[[2,[2]],[20,[[31,[[10,[2]],"dist"]],)js" +
                                   num(nearest_max_dist_m) + "]]]]]]";
        term = "[71,[[41,[" + within + R"js(,"dist"]],)js" + k + "]]";
      } else {
        const std::string circle = "[165,[" + p + "," + num(radius) + "]]";
        term = side == side_t::indexed
                   ? "[166,[" + table + "," + circle + R"js(],{"index":"loc"}])js"
                   : "[39,[" + table + R"js(,[69,[[2,[1]],[163,[[31,[[10,[1]],"loc"]],)js" + circle + "]]]]]]";
      }
      *rows += client->count_stream(term, row_marker);
    }
  };
}

// The rate of queries of one side over `connections`, and the rows a query returned on average, over at least one
// round and a second.
struct rate_t {
  double queries_per_s = 0;
  double rows_per_query = 0;
};

rate_t measure(side_t side, const workload_t &workload, int connections) {
  std::atomic<int64_t> rows{0};
  clients_t clients(connections,
                    [&](int i) { return connect_side(side, workload, 1000 * static_cast<int>(side) + i, &rows); });
  const auto start = std::chrono::steady_clock::now();
  int64_t rounds = 0;
  while (rounds == 0 || seconds_since(start) < 1) {
    clients.round();
    ++rounds;
  }
  const double queries = static_cast<double>(rounds) * connections * queries_per_round;
  return {queries / seconds_since(start), static_cast<double>(rows.load()) / queries};
}

void geo_read(benchmark::State &state, workload_t workload) {
  const int connections = static_cast<int>(state.range(0));
  try {
    geo_servers();
    rate_t indexed, scan, postgis;
    for (auto _ : state) {
      indexed = measure(side_t::indexed, workload, connections);
      scan = measure(side_t::scan, workload, connections);
      postgis = measure(side_t::postgis, workload, connections);
    }
    state.counters["queries_per_s"] = indexed.queries_per_s;
    state.counters["scan_queries_per_s"] = scan.queries_per_s;
    state.counters["rate_vs_scan"] = indexed.queries_per_s / scan.queries_per_s;
    state.counters["postgis_queries_per_s"] = postgis.queries_per_s;
    state.counters["rate_vs_postgis"] = indexed.queries_per_s / postgis.queries_per_s;
    state.counters["rows"] = indexed.rows_per_query;
    state.counters["scan_rows"] = scan.rows_per_query;
    state.counters["postgis_rows"] = postgis.rows_per_query;
  } catch (const std::exception &e) {
    state.SkipWithError(e.what());
  }
}

void server_get_nearest_10(benchmark::State &state) { geo_read(state, {10, 0}); }
void server_get_nearest_100(benchmark::State &state) { geo_read(state, {100, 0}); }
void server_get_intersecting_circle_100(benchmark::State &state) { geo_read(state, {0, 100}); }
void server_get_intersecting_circle_1000(benchmark::State &state) { geo_read(state, {0, 1000}); }

// Each side times its own rounds, once per row.
#define GEO_SERVER_ROW(row) \
  BENCHMARK(row)->ArgName("connections")->Arg(1)->Arg(16)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond)
GEO_SERVER_ROW(server_get_nearest_10);
GEO_SERVER_ROW(server_get_nearest_100);
GEO_SERVER_ROW(server_get_intersecting_circle_100);
GEO_SERVER_ROW(server_get_intersecting_circle_1000);

}  // namespace
