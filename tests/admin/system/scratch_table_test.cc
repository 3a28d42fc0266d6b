// The scratch table in memory and the system-table adapter through it: keys of every type, rows that could not be
// stored on disk refused, deletions of rows that do not exist, replacements and conflicts reported row by row,
// batched writes of many rows, reads through other indexes refused, equality joins into it, and changefeeds on
// `.limit()` refused.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/system/system_db_fixture.hpp"
#include "changefeed/artificial_table/artificial_table.hpp"
#include "changefeed/artificial_table/in_memory.hpp"
#include "core/concurrency/pmap.hpp"

namespace system_db_test {
namespace {
namespace scratch_table_test {

using test_support::start_query;

const std::string scratch = system_table("_debug_scratch");

std::string insert(const std::string &rows, const std::string &optargs = "") {
  return start_query("[56, [" + scratch + ", " + rows + "]" + (optargs.empty() ? "" : ", " + optargs) + "]");
}
std::string get(const std::string &key) { return start_query("[16, [" + scratch + ", " + key + "]]"); }
std::string count() { return start_query("[43, [" + scratch + "]]"); }

std::string stats(int inserted, int replaced, int deleted, int unchanged, int skipped = 0) {
  return "{\"deleted\":" + std::to_string(deleted) + ",\"errors\":0,\"inserted\":" + std::to_string(inserted) +
         ",\"replaced\":" + std::to_string(replaced) + ",\"skipped\":" + std::to_string(skipped) +
         ",\"unchanged\":" + std::to_string(unchanged) + "}";
}
TEST(ScratchTableTest, RowsByKeyOfEveryType) {
  with_system_db([](system_db_t *db) {
    db->expect_answers({
        {count(), atom("0")},
        {insert(R"js({"id": 1, "v": "number"})js"), atom(stats(1, 0, 0, 0))},
        {insert(R"js({"id": "1", "v": "string"})js"), atom(stats(1, 0, 0, 0))},
        {get("1"), atom(R"js({"id":1,"v":"number"})js")},
        {get(R"js("1")js"), atom(R"js({"id":"1","v":"string"})js")},
        {get("2"), atom("null")},
        // Deleting a row that does not exist changes nothing.
        {start_query("[54, [[16, [" + scratch + ", 2]]]]"), atom(stats(0, 0, 0, 0, 1))},
        {count(), atom("2")},
        // A replacement function that gives null deletes the row.
        {start_query("[55, [[16, [" + scratch + R"js(, 1]], [69, [[2, [1]], null]]]])js"), atom(stats(0, 0, 1, 0))},
        {get("1"), atom("null")},
        // A conflicting insert in the error mode fails that row alone.
        {insert(R"js([2, [{"id": "1"}, {"id": 3}]])js"),
         atom(
             R"js({"deleted":0,"errors":1,"first_error":"Duplicate primary key `id`:\n{\n\t\"id\": \"1\",\n\t\"v\": \"string\"\n}\n{\n\t\"id\": \"1\"\n}","inserted":1,"replaced":0,"skipped":0,"unchanged":0})js")},
        {count(), atom("2")},
    });
  });
}

TEST(ScratchTableTest, RowsTheDiskWouldRefuseAreRefused) {
  with_system_db([](system_db_t *db) {
    const std::string big_limit = R"js({"array_limit": 200000})js";
    auto with_array_of = [](int n) {
      return "{\"id\": \"big\", \"a\": [51, [[173, [" + std::to_string(n) + "]], \"array\"]]}";
    };
    db->expect_answers({
        {start_query("[56, [" + scratch + ", " + with_array_of(100001) + "]]", big_limit),
         atom(one_error("Array too large for disk writes (limit 100,000 elements)."))},
        {get(R"js("big")js"), atom("null")},
        {start_query("[56, [" + scratch + ", " + with_array_of(100000) + "]]", big_limit), atom(stats(1, 0, 0, 0))},
        {insert(R"js({"id": "extreme", "v": [181, []]})js"),
         atom(one_error("`r.minval` and `r.maxval` cannot be written to disk."))},
        {get(R"js("extreme")js"), atom("null")},
    });
  });
}

TEST(ScratchTableTest, ManyRowsInOneWrite) {
  with_system_db([](system_db_t *db) {
    std::string rows;
    for (int i = 0; i < 25; ++i) {
      rows += (i == 0 ? "" : ", ") + std::string("{\"id\": ") + std::to_string(i) + "}";
    }
    db->expect_answers({
        {insert("[2, [" + rows + "]]"), atom(stats(25, 0, 0, 0))},
        {count(), atom("25")},
        // Each row's update is its own: the replacement sees the row as it is.
        {start_query("[53, [" + scratch + R"js(, {"seen": true}]])js"), atom(stats(0, 25, 0, 0))},
        {start_query("[43, [[39, [" + scratch + R"js(, {"seen": true}]]]])js"), atom("25")},
    });
  });
}

// Updates of one row from several connections at once each see the row as the one before left it.
TEST(ScratchTableTest, ConcurrentUpdatesOfOneRowAllCount) {
  with_system_db([](system_db_t *db) {
    db->expect_answers({{insert(R"js({"id": 1, "n": 0})js"), atom(stats(1, 0, 0, 0))}});
    const std::string add_one = start_query(
        "[53, [[16, [" + scratch + R"js(, 1]], [69, [[2, [1]], {"n": [24, [[31, [[10, [1]], "n"]], 1]]}]]]])js");
    constexpr int connections = 6;
    pmap(connections, [&](int i) { EXPECT_EQ(atom(stats(0, 1, 0, 0)).data, db->ask("admin", add_one, i).data); });
    db->expect_answers({{get("1"), atom(R"js({"id":1,"n":6})js")}});
  });
}

TEST(ScratchTableTest, ReadsThatTheTableCannotDo) {
  with_system_db([](system_db_t *db) {
    db->expect_answers({
        {start_query("[78, [" + scratch + R"js(, 1], {"index": "other"}])js"),
         failure("Index `other` was not found on table `quillmoor._debug_scratch`")},
        {start_query("[152, [[71, [[41, [" + scratch + R"js(], {"index": "id"}], 1]]]])js"),
         failure("System tables don't support changefeeds on `.limit()`.")},
    });
  });
}

// An equality join reads the rows of the system table it joins into all at once.
TEST(ScratchTableTest, EqualityJoinIntoASystemTable) {
  with_system_db([](system_db_t *db) {
    db->expect_answers({
        {insert(R"js([2, [{"id": 1, "v": "a"}, {"id": 2, "v": "b"}]])js"), atom(stats(2, 0, 0, 0))},
        {start_query(R"js([50, [[2, [{"k": 2}, {"k": 3}]], "k", )js" + scratch + "]]"),
         atom(R"js([{"left":{"k":2},"right":{"id":2,"v":"b"}}])js")},
        {start_query(R"js([50, [[2, [{"k": 2}]], "k", )js" + scratch + R"js(], {"index": "other"}])js"),
         failure("Index `other` was not found on table `quillmoor._debug_scratch`")},
    });
  });
}

}  // namespace scratch_table_test
}  // namespace
}  // namespace system_db_test
