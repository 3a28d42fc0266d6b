// The geospatial terms through the driver port of a real server: geometries made, converted, measured and tested,
// with their exact errors and the back-traces of the failing arguments; and a geospatial index read with
// get_intersecting and get_nearest, also after a restart and after rows move; and both index kinds on four shards
// against full scans of random rows and queries (2,000 rows and 12 queries, or 10,000 and 200 with QM_E2E_LONG=1).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/driver.hpp"
#include "e2e/served_table.hpp"
#include "e2e/server_process.hpp"

namespace {

using e2e::driver_t;
using e2e::served_table_t;

struct step_t {
  std::string query;
  std::string answer;
};

std::string atom(const std::string &json) { return R"js({"t":1,"r":[)js" + json + "]}"; }
// A QUERY_LOGIC error (or another kind by its code) at the back-trace.
std::string error(const std::string &message, const std::string &backtrace = "", const char *code = "3000000") {
  return std::string(R"js({"t":18,"e":)js") + code + R"js(,"r":[")js" + message + R"js("],"b":[)js" + backtrace +
         "]}";
}
std::string logic(const std::string &message, const std::string &backtrace = "") {
  return error(message, backtrace, "3000000");
}
std::string point(const std::string &lng, const std::string &lat) { return "[159,[" + lng + "," + lat + "]]"; }

void run_steps(driver_t *driver, const std::vector<step_t> &steps) {
  for (const step_t &step : steps)
    EXPECT_EQ(step.answer, driver->run(step.query)) << step.query;
}

TEST(GeoTerms, MakeConvertMeasureAndTest) {
  served_table_t served;
  auto server = served.start();
  driver_t driver(served.driver_port(), served_table_t::key);
  const std::string square = "[161,[[2,[0,0]],[2,[2,0]],[2,[2,2]],[2,[0,2]]]]";
  run_steps(&driver, {
      {point("0", "0"), atom(R"js({"$quql_type$":"GEOMETRY","coordinates":[0,0],"type":"Point"})js")},
      {point("181", "0"), logic("Longitude must be between -180 and 180.  Got 181.")},
      {point("200", "100"), logic("Longitude must be between -180 and 180.  Got 200.")},
      {"[161,[[2,[0,0]],[2,[1,0]],[2,[1,1]]]]",
       atom(R"js({"$quql_type$":"GEOMETRY","coordinates":[[[0,0],[1,0],[1,1],[0,0]]],"type":"Polygon"})js")},
      {"[161,[[2,[0,0]],[2,[1,0]],[2,[1,1]],[2,[0,0]]]]",
       atom(R"js({"$quql_type$":"GEOMETRY","coordinates":[[[0,0],[1,0],[1,1],[0,0]]],"type":"Polygon"})js")},
      {"[167,[[160,[[2,[0,0]],[2,[1,0]],[2,[1,1]]]]]]",
       atom(R"js({"$quql_type$":"GEOMETRY","coordinates":[[[0,0],[1,0],[1,1],[0,0]]],"type":"Polygon"})js")},
      {"[160,[[2,[0,0]],[2,[0,0]]]]", logic("Invalid LineString.  Are there antipodal or duplicate vertices?")},
      {"[161,[[2,[0,0]],[2,[1,1]],[2,[1,0]],[2,[0,1]]]]",
       logic("Invalid LinearRing.  Are there antipodal or duplicate vertices? Is it self-intersecting?")},
      {"[160,[[2,[0,0,1]],[2,[1,1]]]]",
       logic("Expected point coordinate pair.  Got 3 element array instead of a 2 element one.", "0")},
      // Distances.
      {R"js([162,[)js" + point("0", "0") + "," + point("90", "0") + R"js(],{"geo_system":"unit_sphere"}])js",
       atom("1.5707963267948966")},
      {R"js([162,[)js" + point("0", "0") + "," + point("180", "0") + R"js(],{"geo_system":"unit_sphere"}])js",
       atom("3.141592653589793")},
      {"[162,[" + point("1", "1") + "," + square + "]]", atom("0")},
      {"[162,[" + square + "," + "[160,[[2,[0,0]],[2,[1,1]]]]" + "]]",
       logic("Expected geometry of type `Point` but found `LineString`.")},
      {"[162,[" + point("0", "0") + "," + point("0", "1") + R"js(],{"unit":"M"}])js",
       logic("Unrecognized distance unit `M`.")},
      {"[162,[" + point("0", "0") + "," + point("0", "1") + R"js(],{"geo_system":"moon"}])js",
       logic(R"js(Unrecognized geo system \"moon\" (valid options: \"WGS84\", \"unit_sphere\").)js", R"js("geo_system")js")},
      {"[162,[" + point("0", "0") + "," + point("0", "1") + R"js(],{"geo_system":{"a":0,"f":0}}])js",
       logic("The equator radius `a` must be positive.", R"js("geo_system")js")},
      {"[162,[" + point("0", "0") + "," + point("0", "1") + R"js(],{"geo_system":{"a":1,"f":1}}])js",
       logic("The flattening `f` must be in the range [0, 1).", R"js("geo_system")js")},
      // Circles.
      {"[165,[" + point("0", "0") + ",0]]", logic("Radius must be positive")},
      {"[165,[" + point("0", "0") + R"js(,2],{"geo_system":"unit_sphere"}])js",
       logic("Radius must be smaller than a quarter of the circumference along the minor axis of the reference "
             "ellipsoid.  Got 2m, but must be smaller than 1.570796326794896558m.")},
      {"[165,[" + point("0", "0") + R"js(,1000],{"num_vertices":0}])js",
       logic("num_vertices must be positive.", R"js("num_vertices")js")},
      {"[165,[" + point("0", "0") + R"js(,1000],{"num_vertices":-1}])js",
       logic("Integer too large: -1", R"js("num_vertices")js")},
      {"[165,[" + point("0", "0") + R"js(,1000],{"num_vertices":4294967295}])js",
       error("Array over size limit `100000`.", R"js("num_vertices")js", "2000000")},
      // GeoJSON.
      {R"js([157,[{"type":"Point","coordinates":[2,[1,2]],"bbox":[2,[1,2,1,2]]}]])js",
       atom(R"js({"$quql_type$":"GEOMETRY","coordinates":[1,2],"type":"Point"})js")},
      {R"js([158,[[157,[{"type":"Point","coordinates":[2,[1,2]],"bbox":[2,[1,2,1,2]]}]]]])js",
       atom(R"js({"coordinates":[1,2],"type":"Point"})js")},
      {R"js([157,[{"$quql_type$":"GEOMETRY","type":"Point","coordinates":[2,[1,2]]}]])js",
       logic("GeoJSON object already had a $quql_type$ field.")},
      {R"js([157,[{"type":"Point","coordinates":[2,[1,2]],"crs":{"type":"name"}}]])js",
       logic("Non-default coordinate reference systems are not supported in GeoJSON objects.  Make sure the `crs` "
             "field of the geometry is null or non-existent.")},
      {R"js([157,[{"type":"Circle","coordinates":[2,[1,2]]}]])js", logic("Unrecognized GeoJSON type `Circle`.")},
      {R"js([157,[{"type":"MultiPoint","coordinates":[2,[[2,[1,2]]]]}]])js",
       logic("GeoJSON type `MultiPoint` is not supported.")},
      {R"js([157,[{"type":"Point","coordinates":[2,[1,2,3]]}]])js",
       logic("A third altitude coordinate in GeoJSON positions was found, but is not supported.")},
      {R"js([157,[{"type":"$quql_LatLngRect$","coordinates":[2,[0,0.1,0,0.1]]}]])js",
       logic("LatLngRect cannot be generated by a user query.  The `$quql_LatLngRect$` type is reserved for "
             "internal use.")},
      {R"js([157,[{"type":"Polygon","coordinates":[2,[[2,[[2,[0,0]],[2,[2,0]],[2,[2,2]],[2,[0,2]],[2,[0,0]]]],[2,[[2,[1,1]],[2,[3,1]],[2,[3,1.5]],[2,[1,1.5]],[2,[1,1]]]]]]}]])js",
       logic("Some edges in GeoJSON polygon could not be used.  Are they intersecting?")},
      // Intersection and inclusion.
      {"[163,[" + point("180", "0") + "," + point("-180", "0") + "]]", atom("true")},
      {"[163,[" + point("0.5", "0.5000001") + ",[160,[[2,[0,0]],[2,[1,1]]]]]]", atom("false")},
      {"[163,[[2,[" + point("1", "1") + "," + point("5", "5") + "]]," + square + "]]",
       atom(R"js([{"$quql_type$":"GEOMETRY","coordinates":[1,1],"type":"Point"}])js")},
      {"[164,[" + square + ",[160,[[2,[0.5,0.5]],[2,[5,0.5]],[2,[1.5,1.5]]]]]]", atom("false")},
      {"[164,[" + square + "," + point("1", "1") + "]]", atom("true")},
      {"[164,[" + point("1", "1") + "," + point("1", "1") + "]]",
       logic("Expected geometry of type `Polygon` but found `Point`.")},
      // Holes.
      {"[171,[[161,[[2,[0,0]],[2,[3,0]],[2,[3,3]],[2,[0,3]]]],[161,[[2,[1,1]],[2,[2,1]],[2,[2,2]],[2,[1,2]]]]]]",
       atom(R"js({"$quql_type$":"GEOMETRY","coordinates":[[[0,0],[3,0],[3,3],[0,3],[0,0]],[[1,1],[2,1],[2,2],[1,2],[1,1]]],"type":"Polygon"})js")},
      {"[171,[[161,[[2,[0,0]],[2,[3,0]],[2,[3,3]],[2,[0,3]]]],[161,[[2,[1,1]],[2,[4,1]],[2,[4,2]],[2,[1,2]]]]]]",
       logic("The second argument to `polygon_sub` is not contained in the first one.")},
      {"[171,[[171,[[161,[[2,[0,0]],[2,[3,0]],[2,[3,3]],[2,[0,3]]]],[161,[[2,[1,1]],[2,[2,1]],[2,[2,2]],[2,[1,2]]]]]],[161,[[2,[1,1]],[2,[2,1]],[2,[2,2]]]]]]",
       logic("Expected a Polygon with only an outer shell.  This one has holes.", "0")},
  });
  const std::string circle = driver.run("[165,[" + point("0", "0") + ",1000]]");
  EXPECT_EQ(0u, circle.find(R"js({"t":1,"r":[{"$quql_type$":"GEOMETRY","coordinates":[[[0,-0.0090436947697)js"))
      << circle;
  e2e::stop_cleanly(std::move(server));
}

TEST(GeoTerms, IndexedReads) {
  served_table_t served;
  auto server = served.start();
  auto driver = std::make_unique<driver_t>(served.driver_port(), served_table_t::key);
  const std::string &t = served_table_t::table;
  ASSERT_EQ(atom(R"js({"created":1})js"), driver->run("[75,[" + t + R"js(,"loc"],{"geo":true}])js"));
  driver->run("[140,[" + t + "]]");
  const std::string insert = "[56,[" + t + R"js(,[2,[{"id":1,"loc":)js" + point("10", "50.001") +
                             R"js(},{"id":2,"loc":)js" + point("50.001", "10") + R"js(},{"id":3,"loc":"nowhere"},)js"
                             R"js({"id":4,"loc":[160,[[2,[9.99,49.99]],[2,[10.01,50.01]]]]}]]]])js";
  const std::string inserted = driver->run(insert);
  ASSERT_EQ(0u, inserted.find(R"js({"t":1,"r":[{"deleted":0,"errors":0,"inserted":4)js")) << inserted;
  const std::string around = "[165,[" + point("10", "50") + ",2000]]";
  auto ids = [&](const std::string &query) {
    std::vector<std::string> out;
    for (const std::string &row : driver->read_all(query)) {
      std::smatch m;
      if (std::regex_search(row, m, std::regex(R"js("id":([0-9]+))js")))
        out.push_back(m[1]);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ((std::vector<std::string>{"1", "4"}),
              ids("[166,[" + t + "," + around + R"js(],{"index":"loc"}])js"));
    // Nearest first, longitude first: (10, 50.001) is found, (50.001, 10) is not.
    EXPECT_EQ((std::vector<std::string>{"1", "4"}), ids("[168,[" + t + "," + point("10", "50") +
                                                        R"js(],{"index":"loc","max_dist":5,"unit":"km"}])js"));
    const std::string nearest = driver->run("[168,[" + t + "," + point("10", "50") +
                                           R"js(],{"index":"loc","max_results":1}])js");
    // The great circle of the line passes within a metre of the centre.
    EXPECT_TRUE(std::regex_match(nearest, std::regex(R"js(\{"t":1,"r":\[\[\{"dist":0\.[0-9]+,"doc":\{"id":4,.*)js")))
        << nearest;
    if (round == 0) {
      e2e::stop_cleanly(std::move(server));
      server = served.start();
      driver = std::make_unique<driver_t>(served.driver_port(), served_table_t::key);
    }
  }
  run_steps(driver.get(),
            {
                {"[166,[" + t + "," + around + "]]", logic("get_intersecting requires an index argument.")},
                {"[166,[" + t + "," + around + R"js(],{"index":"id"}])js",
                 logic("get_intersecting cannot use the primary index.")},
                {"[168,[" + t + "," + point("0", "0") + R"js(],{"index":"loc","max_results":0}])js",
                 logic("max_results must be positive.", R"js("max_results")js")},
                {"[168,[" + t + "," + point("0", "0") + R"js(],{"index":"loc","max_dist":-1}])js",
                 logic("max_dist must be positive.", R"js("max_dist")js")},
            });
  // A row moved out of the circle leaves the index's answer.
  driver->run("[53,[[16,[" + t + R"js(,1]],{"loc":)js" + point("20", "20") + "}]]");
  EXPECT_EQ((std::vector<std::string>{"4"}), ids("[166,[" + t + "," + around + R"js(],{"index":"loc"}])js"));
  // With an array limit of four, the fifth matching row ends the read.
  std::string more = "[56,[" + t + ",[2,[";
  for (int i = 5; i <= 9; ++i)
    more += std::string(i == 5 ? "" : ",") + R"js({"id":)js" + std::to_string(i) + R"js(,"loc":)js" +
            point("10.0" + std::to_string(i), "49.95") + "}";
  driver->run(more + "]]]]");
  driver->send(1000, "[1,[166,[" + t + ",[161,[[2,[9.9,49.9]],[2,[10.1,49.9]],[2,[10.1,50.1]]]]]," +
                         R"js({"index":"loc"}],{"array_limit":4}])js");
  const std::string limited = driver->next_answer().json;
  EXPECT_NE(std::string::npos,
            limited.find(R"js("e":2000000,"r":["Array size limit exceeded during geospatial index traversal."])js"))
      << limited;
  e2e::stop_cleanly(std::move(server));
}

}  // namespace

namespace {

// The numbers that follow each `"key":` in the text (plain searches: the answers are large and many).
std::vector<double> numbers_in(const std::string &text, const std::string &key) {
  std::vector<double> out;
  const std::string marker = "\"" + key + "\":";
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + marker.size()))
    out.push_back(std::strtod(text.c_str() + at + marker.size(), nullptr));
  return out;
}

// The "id" fields of the rows, sorted and without repeats.
std::vector<std::string> sorted_ids(const std::vector<std::string> &rows) {
  std::vector<std::string> out;
  const std::string marker = R"js("id":)js";
  for (const std::string &row : rows) {
    const size_t at = row.find(marker);
    if (at != std::string::npos)
      out.push_back(row.substr(at + marker.size(),
                               row.find_first_not_of("0123456789", at + marker.size()) - (at + marker.size())));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// The size of the brute-force comparison: the rows of the table and the query geometries (half circles, half
// polygons). QM_E2E_LONG=1 runs it at full size.
struct geo_scale_t {
  int rows;
  int queries;
};

geo_scale_t geo_scale() {
  const char *long_run = std::getenv("QM_E2E_LONG");
  if (long_run != nullptr && std::string(long_run) == "1")
    return {10000, 200};
  return {2000, 12};
}

std::string num(double x) { return std::to_string(x); }

// Random points, lines and small polygons around (10, 50), as the rows' "loc", and two points as their "locs".
class geo_rows_t {
 public:
  explicit geo_rows_t(unsigned seed) : rng_(seed) {}

  std::string row(int id) {
    const double x = lng_(rng_), y = lat_(rng_), dx = step_(rng_), dy = step_(rng_);
    std::string loc;
    if (id % 3 == 0)
      loc = point(num(x), num(y));
    else if (id % 3 == 1)
      loc = "[160,[[2,[" + num(x) + "," + num(y) + "]],[2,[" + num(x + dx) + "," + num(y + dy) + "]]]]";
    else
      loc = "[161,[[2,[" + num(x) + "," + num(y) + "]],[2,[" + num(x + dx) + "," + num(y) + "]],[2,[" + num(x) + "," +
            num(y + dy) + "]]]]";
    const std::string locs = "[2,[" + point(num(x + dy), num(y)) + "," + point(num(x), num(y + dx)) + "]]";
    return R"js({"id":)js" + std::to_string(id) + R"js(,"loc":)js" + loc + R"js(,"locs":)js" + locs + "}";
  }

  // A centre for a query.
  std::pair<double, double> center() { return {lng_(rng_), lat_(rng_)}; }
  double uniform(double low, double high) { return std::uniform_real_distribution<double>(low, high)(rng_); }
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

 private:
  std::mt19937 rng_;
  std::uniform_real_distribution<double> lng_{9, 11}, lat_{49, 51}, step_{0.001, 0.05};
};

// A query geometry; a circle has a centre and a radius for the nearest read too.
struct geo_query_t {
  std::string geometry;
  std::string center;
  double radius = 0;
};

// Even queries are circles of 1 to 30 km, odd ones star-shaped polygons of 4 to 8 vertices, 0.01 to 0.3 degrees
// from their centre.
std::vector<geo_query_t> make_queries(geo_rows_t *random, int count) {
  std::vector<geo_query_t> queries;
  for (int q = 0; q < count; ++q) {
    const auto [x, y] = random->center();
    geo_query_t query;
    if (q % 2 == 0) {
      query.center = point(num(x), num(y));
      query.radius = random->uniform(1000, 30000);
      query.geometry = "[165,[" + query.center + "," + num(query.radius) + "]]";
    } else {
      // One vertex in each of 4 to 8 equal sectors, away from their edges: no two vertices are half a turn apart
      // around the centre, so the ring is simple.
      const int vertices = 4 + random->below(5);
      std::vector<double> angles;
      for (int v = 0; v < vertices; ++v) angles.push_back((v + random->uniform(0.25, 0.75)) * 2 * M_PI / vertices);
      std::string ring;
      for (double a : angles) {
        const double r = random->uniform(0.01, 0.3);
        ring += (ring.empty() ? "" : ",") + ("[2,[" + num(x + r * std::cos(a)) + "," + num(y + r * std::sin(a))) + "]]";
      }
      query.geometry = "[161,[" + ring + "]]";
    }
    queries.push_back(std::move(query));
  }
  return queries;
}

// Runs work(driver, i) for i in 0..count-1 on four connections at once, each on a thread of its own.
void run_spread(int port, size_t count, const std::function<void(driver_t *, size_t)> &work) {
  constexpr size_t connections = 4;
  std::vector<std::thread> threads;
  for (size_t c = 0; c < connections; ++c) {
    threads.emplace_back([&, c] {
      try {
        driver_t driver(port, served_table_t::key);
        for (size_t i = c; i < count; i += connections) work(&driver, i);
      } catch (const std::exception &e) {
        ADD_FAILURE() << e.what();
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
}

// What full scans give for one query: the ids of the rows whose "loc" intersects it and of those with a point of
// "locs" in it, and for a circle each row's distance from its centre.
struct scanned_t {
  std::set<std::string> loc;
  std::set<std::string> locs;
  std::map<std::string, double> distances;
};

// The scans of the query over `rows`, a table or a selection of it.
scanned_t scan(driver_t *driver, const std::string &rows, const geo_query_t &query) {
  scanned_t out;
  for (const std::string &id : sorted_ids(driver->read_all(
           "[39,[" + rows + ",[69,[[2,[1]],[163,[[31,[[10,[1]],\"loc\"]]," + query.geometry + "]]]]]]")))
    out.loc.insert(id);
  for (const std::string &id : sorted_ids(driver->read_all(
           "[39,[" + rows + ",[69,[[2,[1]],[93,[[31,[[10,[1]],\"locs\"]],[69,[[2,[2]],[163,[[10,[2]]," +
           query.geometry + "]]]]]]]]]]")))
    out.locs.insert(id);
  if (!query.center.empty()) {
    for (const std::string &row :
         driver->read_all("[38,[" + rows +
                          ",[69,[[2,[1]],{\"id\":[31,[[10,[1]],\"id\"]],\"d\":[162,[[31,[[10,[1]],"
                          "\"loc\"]]," +
                          query.center + "]]}]]]]"))
      out.distances[sorted_ids({row}).at(0)] = numbers_in(row, "d").at(0);
  }
  return out;
}

// The scans of every query, over `rows`, spread over `connections` connections.
std::vector<scanned_t> scan_all(int port, const std::string &rows, const std::vector<geo_query_t> &queries) {
  std::vector<scanned_t> out(queries.size());
  run_spread(port, queries.size(), [&](driver_t *driver, size_t q) { out[q] = scan(driver, rows, queries[q]); });
  return out;
}

// The scans after the rows of `moved` changed: theirs anew, the others' as they were.
void rescan_moved(int port, const std::string &t, const std::vector<std::string> &moved,
                  const std::vector<geo_query_t> &queries, std::vector<scanned_t> *scans) {
  std::string keys;
  for (const std::string &id : moved) keys += "," + id;
  const std::vector<scanned_t> fresh = scan_all(port, "[78,[" + t + keys + "]]", queries);
  for (size_t q = 0; q < queries.size(); ++q) {
    scanned_t &old = (*scans)[q];
    for (const std::string &id : moved) {
      old.loc.erase(id);
      old.locs.erase(id);
      old.distances.erase(id);
    }
    old.loc.insert(fresh[q].loc.begin(), fresh[q].loc.end());
    old.locs.insert(fresh[q].locs.begin(), fresh[q].locs.end());
    old.distances.insert(fresh[q].distances.begin(), fresh[q].distances.end());
  }
}

// Every query read through both indexes against what the scans gave, and the nearest reads of the circles against
// the rows' distances sorted and cut by max_dist and max_results; gives how many rows the "loc" reads found.
size_t compare_with_scans(int port, const std::string &t, const std::vector<geo_query_t> &queries,
                          const std::vector<scanned_t> &scans) {
  std::atomic<size_t> found{0};
  run_spread(port, queries.size(), [&](driver_t *driver, size_t q) {
    const geo_query_t &query = queries[q];
    SCOPED_TRACE(query.geometry);
    const std::vector<std::string> indexed =
        sorted_ids(driver->read_all("[166,[" + t + "," + query.geometry + R"js(],{"index":"loc"}])js"));
    EXPECT_EQ(std::vector<std::string>(scans[q].loc.begin(), scans[q].loc.end()), indexed);
    found += indexed.size();
    // The multi index: a row is found when either of its points is.
    const std::vector<std::string> multi =
        sorted_ids(driver->read_all("[166,[" + t + "," + query.geometry + R"js(],{"index":"locs"}])js"));
    EXPECT_EQ(std::vector<std::string>(scans[q].locs.begin(), scans[q].locs.end()), multi);
    if (query.center.empty())
      return;
    const int max_results = 5 + static_cast<int>(q % 20) * 7;
    const std::string nearest =
        driver->run("[168,[" + t + "," + query.center + R"js(],{"index":"loc","max_dist":)js" + num(query.radius) +
                    R"js(,"max_results":)js" + std::to_string(max_results) + "}]");
    std::vector<double> expected;
    for (const auto &[id, d] : scans[q].distances)
      if (d <= query.radius)
        expected.push_back(d);
    std::sort(expected.begin(), expected.end());
    if (expected.size() > static_cast<size_t>(max_results))
      expected.resize(max_results);
    const std::vector<double> got = numbers_in(nearest, "dist");
    EXPECT_EQ(expected.size(), got.size()) << nearest.substr(0, 300);
    for (size_t i = 0; i < std::min(got.size(), expected.size()); ++i)
      EXPECT_NEAR(expected[i], got[i], 1e-6 * (1 + expected[i]));
  });
  return found;
}

// Inserts the rows from..to-1, 500 to a write.
void insert_rows(driver_t *driver, const std::string &t, geo_rows_t *random, int from, int to) {
  for (int first = from; first < to; first += 500) {
    std::string rows;
    for (int i = first; i < std::min(to, first + 500); ++i) rows += (rows.empty() ? "" : ",") + random->row(i);
    const std::string answer = driver->run("[56,[" + t + ",[2,[" + rows + "]]]]");
    ASSERT_EQ(0u, answer.find(R"js({"t":1,"r":[{"deleted":0,"errors":0,"inserted":)js")) << answer;
  }
}

}  // namespace

// Reads of a geo index and a multi geo index on a table of four shards give what full scans give: after the rows
// are written, after a restart, and after a tenth of the rows have moved elsewhere.
TEST(GeoTerms, ShardedIndexReadsMatchFullScans) {
  const geo_scale_t scale = geo_scale();
  served_table_t served;
  auto server = served.start();
  auto driver = std::make_unique<driver_t>(served.driver_port(), served_table_t::key);
  const std::string t = R"js([15,[[14,["test"]],"geo"]])js";
  ASSERT_EQ(0u,
            driver->run(R"js([60,[[14,["test"]],"geo"],{"shards":4}])js").find(R"js({"t":1,"r":[{"config_changes")js"));
  driver->run("[177,[" + t + "]]");
  driver->run("[75,[" + t + R"js(,"loc"],{"geo":true}])js");
  driver->run("[75,[" + t + R"js(,"locs"],{"geo":true,"multi":true}])js");
  driver->run("[140,[" + t + "]]");
  geo_rows_t random(47);
  insert_rows(driver.get(), t, &random, 0, scale.rows);
  const std::vector<geo_query_t> queries = make_queries(&random, scale.queries);
  const int port = served.driver_port();
  std::vector<scanned_t> scans = scan_all(port, t, queries);
  {
    SCOPED_TRACE("written");
    EXPECT_GT(compare_with_scans(port, t, queries, scans), static_cast<size_t>(scale.queries) * 8)
        << "the queries hardly meet the rows";
  }
  driver.reset();
  e2e::stop_cleanly(std::move(server));
  server = served.start();
  driver = std::make_unique<driver_t>(port, served_table_t::key);
  driver->run("[177,[" + t + "]]");
  {
    SCOPED_TRACE("restarted");
    compare_with_scans(port, t, queries, scans);
  }
  // A tenth of the rows get new places (replaced whole, under their ids).
  std::vector<std::string> moved;
  for (int first = 0; first < scale.rows; first += 5000) {
    std::string rows;
    for (int i = first; i < std::min(scale.rows, first + 5000); i += 10) {
      rows += (rows.empty() ? "" : ",") + random.row(i);
      moved.push_back(std::to_string(i));
    }
    const std::string answer = driver->run("[56,[" + t + ",[2,[" + rows + R"js(]]],{"conflict":"replace"}])js");
    ASSERT_EQ(0u, answer.find(R"js({"t":1,"r":[{"deleted":0,"errors":0,"inserted":0,)js")) << answer;
  }
  rescan_moved(port, t, moved, queries, &scans);
  {
    SCOPED_TRACE("moved");
    compare_with_scans(port, t, queries, scans);
  }
  e2e::stop_cleanly(std::move(server));
}
