// The changefeed of a get_intersecting through the driver port, on a table of two shards with a geospatial index:
// its initial values are the rows whose geometry meets the query's (a row inside the query's bounding box but not
// inside the query is left out, a row met through many index cells comes once), then rows entering, changing
// within and leaving the area.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "e2e/driver.hpp"
#include "e2e/served_table.hpp"

namespace {
namespace geo_changefeed_test {

using e2e::batch_t;
using e2e::driver_t;
using e2e::served_table_t;
using e2e::success_partial;

constexpr int sequence_feed = 1;
constexpr int includes_states = 5;

std::string point(const std::string &lng, const std::string &lat) { return "[159,[" + lng + "," + lat + "]]"; }
std::string json_point(const std::string &lng, const std::string &lat) {
  return R"js({"$quql_type$":"GEOMETRY","coordinates":[)js" + lng + "," + lat + R"js(],"type":"Point"})js";
}

TEST(GeoChangefeed, IntersectingFeedGivesTheRowsInTheAreaThenTheirChanges) {
  served_table_t served;
  auto server = served.start();
  driver_t driver(served.driver_port(), served_table_t::key);
  const std::string t = R"js([15,[[14,["test"]],"geo"]])js";
  ASSERT_NE(std::string::npos,
            driver.run(R"js([60,[[14,["test"]],"geo"],{"shards":2}])js").find(R"js("tables_created":1)js"));
  driver.run("[177,[" + t + "]]");
  driver.run("[75,[" + t + R"js(,"loc"],{"geo":true}])js");
  driver.run("[140,[" + t + "]]");
  // The area is the triangle (0, 0), (10, 0), (0, 10); (8, 8) is inside its bounding box only.
  const std::string area = "[161,[[2,[0,0]],[2,[10,0]],[2,[0,10]]]]";
  const std::string rows[] = {
      R"js({"id":1,"loc":)js" + point("1", "1") + "}", R"js({"id":2,"loc":[160,[[2,[-5,1]],[2,[2,1]]]]})js",
      R"js({"id":3,"loc":)js" + point("8", "8") + "}", R"js({"id":4,"loc":)js" + point("20", "20") + "}",
      R"js({"id":5,"loc":"not a geometry"})js",
  };
  for (const std::string &row : rows) {
    const std::string answer = driver.run("[56,[" + t + "," + row + "]]");
    ASSERT_NE(std::string::npos, answer.find(R"js("inserted":1)js")) << answer;
  }
  driver_t::cursor_t feed = driver.open("[152,[[166,[" + t + "," + area + R"js(],{"index":"loc"}]],)js" +
                                        R"js({"include_initial":true,"include_states":true,"include_types":true}])js");
  batch_t batch = feed.answer();
  ASSERT_EQ(success_partial, batch.type) << (batch.docs.empty() ? "" : batch.docs.back());
  EXPECT_EQ((std::vector<int>{sequence_feed, includes_states}), batch.notes);
  std::vector<std::string> docs = batch.docs;
  while (std::find(docs.begin(), docs.end(), R"js({"state":"ready","type":"state"})js") == docs.end()) {
    batch = feed.next();
    ASSERT_EQ(success_partial, batch.type) << (batch.docs.empty() ? "" : batch.docs.back());
    docs.insert(docs.end(), batch.docs.begin(), batch.docs.end());
  }
  ASSERT_EQ(4u, docs.size());
  EXPECT_EQ(R"js({"state":"initializing","type":"state"})js", docs[0]);
  std::vector<std::string> initial(docs.begin() + 1, docs.begin() + 3);
  std::sort(initial.begin(), initial.end());
  const std::string line = R"js({"$quql_type$":"GEOMETRY","coordinates":[[-5,1],[2,1]],"type":"LineString"})js";
  EXPECT_EQ((std::vector<std::string>{
                R"js({"new_val":{"id":1,"loc":)js" + json_point("1", "1") + R"js(},"type":"initial"})js",
                R"js({"new_val":{"id":2,"loc":)js" + line + R"js(},"type":"initial"})js"}),
            initial);

  // Row 3 enters, row 1 leaves, row 2 changes inside; row 4 moves within the bounding box only.
  driver.run("[53,[[16,[" + t + R"js(,3]],{"loc":)js" + point("2", "2") + "}]]");
  driver.run("[53,[[16,[" + t + R"js(,1]],{"loc":)js" + point("30", "30") + "}]]");
  driver.run("[53,[[16,[" + t + R"js(,2]],{"w":1}]])js");
  driver.run("[53,[[16,[" + t + R"js(,4]],{"loc":)js" + point("9", "9") + "}]]");
  driver.run("[53,[[16,[" + t + R"js(,3]],{"w":2}]])js");
  const std::vector<std::string> changes = {
      R"js({"new_val":{"id":3,"loc":)js" + json_point("2", "2") + R"js(},"old_val":null,"type":"add"})js",
      R"js({"new_val":null,"old_val":{"id":1,"loc":)js" + json_point("1", "1") + R"js(},"type":"remove"})js",
      R"js({"new_val":{"id":2,"loc":)js" + line + R"js(,"w":1},"old_val":{"id":2,"loc":)js" + line +
          R"js(},"type":"change"})js",
      R"js({"new_val":{"id":3,"loc":)js" + json_point("2", "2") + R"js(,"w":2},"old_val":{"id":3,"loc":)js" +
          json_point("2", "2") + R"js(},"type":"change"})js",
  };
  docs.clear();
  while (docs.size() < changes.size()) {
    batch = feed.next();
    ASSERT_EQ(success_partial, batch.type) << (batch.docs.empty() ? "" : batch.docs.back());
    docs.insert(docs.end(), batch.docs.begin(), batch.docs.end());
  }
  // The shards' changes may come in either order; each row's in the order written.
  const auto position = [&](const std::string &doc) { return std::find(docs.begin(), docs.end(), doc) - docs.begin(); };
  EXPECT_LT(position(changes[0]), position(changes[3]));
  std::vector<std::string> expected = changes;
  std::sort(expected.begin(), expected.end());
  std::sort(docs.begin(), docs.end());
  EXPECT_EQ(expected, docs);
  feed.stop();
  e2e::stop_cleanly(std::move(server));
}

}  // namespace geo_changefeed_test
}  // namespace
