// The statistics requests over answers made up by the test: the parse of row ids, the reduction of answers into
// numbers (sums over shards and servers, the sizes derived from the serializer's counts), the rows of each kind with
// their missing-answer errors, answers that name no server, and the sanity errors of answers of the wrong shape.

#include "admin/stats/request.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "admin/datum_adapter/lookup_meta_client.hpp"
#include "auth/metadata.hpp"
#include "query/datum_test_util.hpp"
#include "runtime/thread_pool.hpp"
#include "servers/server_config_client.hpp"

namespace {
namespace request_test {

using test_support::parse_json;
using test_support::to_json;

// Table ids are written in digits and server ids in letters, so a failed comparison shows at a
// glance which kind of id is in the wrong place. They are fixed because the tests splice them into
// JSON both as keys of the answers and into the expected rows.
const std::string table_a = "11111111-1111-4111-8111-111111111111";
const std::string table_b = "22222222-2222-4222-8222-222222222222";
const std::string server_1 = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
const std::string server_2 = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";

server_id_t server(const std::string &text) { return server_id_t::from_uuid(parse_uuid(text)); }

// One server's answer: its query engine and, for each table, shards of btrees and a cache, and a serializer.
std::string answer(const std::string &server_id, const std::string &tables) {
  // The tables text is pasted straight after the query engine object, so each table in it has to
  // bring its own leading comma, as in ,"<table id>":{...}. An empty text would give an answer
  // with no tables. The closing brace added here ends the whole answer.
  return R"js({"server_id":")js" + server_id +
         R"js(","query_engine":{"queries_per_sec":2,"queries_total":10,"client_connections":3,"clients_active":1})js" +
         tables + "}";
}

// Two shards whose counters overlap only in part, so the sums show that an absent counter adds
// nothing. Reads per second are 5 from shard_0 plus 1 from the index of shard_1, which is 6;
// writes are 1 + 2 = 3; the totals are 50 read and 7 + 3 = 10 written. The caches of the shards
// give 100 + 100 = 200, and the 9 bytes under "other" must stay out because that key is not a
// shard.
const std::string two_shards =
    R"js({"serializers":{"shard_0":{"btree-primary":{"keys_read":5,"keys_set":1,"total_keys_read":50,"total_keys_set":7},)js"
    R"js("cache":{"in_use_bytes":100}},"shard_1":{"btree-primary":{"keys_set":2,"total_keys_set":3},)js"
    R"js("btree-index":{"keys_read":1},"cache":{"in_use_bytes":100}},"other":{"cache":{"in_use_bytes":9}},)js"
    R"js("serializer":{"serializer_data_extents":3,"serializer_lba_extents":1,)js"
    R"js("serializer_old_garbage_block_bytes":1000,"serializer_file_size_bytes":10000000,)js"
    R"js("serializer_read_bytes_per_sec":4,"serializer_read_bytes_total":40,"serializer_written_bytes_per_sec":6,)js"
    R"js("serializer_written_bytes_total":60}}})js";

std::vector<ql::datum_t> answers(const std::vector<std::string> &texts) {
  std::vector<ql::datum_t> out;
  // An empty text stands for a server that gave no answer and becomes a default-constructed datum,
  // which keeps its place in the list. It is not passed to the JSON parser.
  for (const std::string &text : texts) out.push_back(text.empty() ? ql::datum_t() : parse_json(text));
  return out;
}

// The row of the id, or "none".
std::string row_of(const std::string &id, const gathered_stats_t &stats, server_config_client_t *servers,
                   table_meta_client_t *tables, const cluster_semilattice_metadata_t &metadata,
                   admin_identifier_format_t format = admin_identifier_format_t::NAME) {
  std::unique_ptr<stats_request_t> request;
  // An id that does not parse gives a text of its own, so that a mistyped id in a test cannot pass
  // for a row that parses but does not exist, which gives "none".
  if (!parse_stats_request(parse_json(id), &request))
    return "no request";
  ql::datum_t row;
  return request->to_datum(stats, metadata, servers, tables, format, &row) ? to_json(row) : "none";
}

TEST(StatsRequestTest, RowIdsParseToTheirKindOrToNothing) {
  struct case_t {
    std::string id;
    bool parses;
  };
  // The cluster kind takes no further element, server and table take one id, and table_server
  // takes a table id and then a server id; one element too many or too few is refused. A server id
  // may also carry the "proxy-" prefix. In the last table_server case the first id is a
  // well-formed uuid, so it is the number 5 that makes the parse fail. Nothing here looks up
  // whether the table or server exists, since the parse gets only the id.
  const std::vector<case_t> cases = {
      {R"js(["cluster"])js", true},
      {R"js(["cluster","x"])js", false},
      {R"js(["server",")js" + server_1 + R"js("])js", true},
      {R"js(["server","proxy-)js" + server_1 + R"js("])js", true},
      {R"js(["server","x"])js", false},
      {R"js(["server"])js", false},
      {R"js(["table",")js" + table_a + R"js("])js", true},
      {R"js(["table",")js" + table_a + R"js(","x"])js", false},
      {R"js(["table_server",")js" + table_a + R"js(",")js" + server_1 + R"js("])js", true},
      {R"js(["table_server",")js" + server_1 + R"js(",5])js", false},
      {R"js(["nosuch"])js", false},
  };
  for (const case_t &c : cases) {
    // A fresh pointer for each case, so that no request is carried over from the case before.
    std::unique_ptr<stats_request_t> request;
    EXPECT_EQ(c.parses, parse_stats_request(parse_json(c.id), &request)) << c.id;
  }
}

TEST(StatsRequestTest, AnswersAreSummedIntoTheRowsOfEachKind) {
  run_in_thread_pool(
      [] {
        const uuid_u db = generate_uuid();
        cluster_semilattice_metadata_t metadata;
        database_semilattice_metadata_t database;
        database.name = versioned_t<name_string_t>(name_string_t::guarantee_valid("test"));
        // The rows print the name "test" found through this entry, while the table's own
        // configuration holds only the database id.
        metadata.databases.databases[db] = deletable_t<database_semilattice_metadata_t>(database);
        // Only table a is known here. Table b appears in the answer of server 2 but has no
        // configuration, which is what makes its row "none" below.
        lookup_test::lookup_meta_client_t tables({{parse_uuid(table_a), lookup_test::basic("docs", db)}});
        server_config_map_client_t servers;
        server_config_versioned_t one, two;
        one.config.name = name_string_t::guarantee_valid("one");
        two.config.name = name_string_t::guarantee_valid("two");
        // A server row needs a configuration under the server's id, and its name is printed from
        // there. An id without one, such as the cccccccc one below, gives no row.
        servers.configs.set_key(server(server_1), one);
        servers.configs.set_key(server(server_2), two);

        // Server 1 holds table a, server 2 table a too (with one shard) and table b; a third answer is missing.
        const std::string one_shard = R"js({"serializers":{"shard_0":{"btree-primary":{"keys_read":7}}}})js";
        // The missing answer sits between the two real ones, so the sums must step over it and
        // still reach server 2. That server reads 7 per second from each of its two tables.
        const gathered_stats_t stats(
            answers({answer(server_1, ",\"" + table_a + "\":" + two_shards), "",
                     answer(server_2, ",\"" + table_a + "\":" + one_shard + ",\"" + table_b + "\":" + one_shard)}));
        table_meta_client_t *client = tables.client.get();
        // The size of one extent in bytes, used to work out the expected disk sizes. Data is 3
        // extents less the garbage, 6291456 - 1000 = 6290456; metadata is 1 extent; preallocated
        // is the file size less all 4 extents, 10000000 - 8388608 = 1611392. The casts to int64_t
        // below keep std::to_string from printing decimals.
        const double mb2 = 2097152;
        struct case_t {
          std::string id;
          std::string row;
        };
        // Rows are compared as exact text, so the keys of each object stand in alphabetical order.
        // Reads of the cluster are 6 from server 1 plus 7 + 7 from server 2, which is 20, so table
        // b counts there although it has no row of its own. The table row adds 6 + 7 = 13 over
        // both servers. Totals appear only in the rows tied to one server.
        const std::vector<case_t> cases = {
            {R"js(["cluster"])js",
             R"js({"id":["cluster"],"query_engine":{"client_connections":6,"clients_active":2,"queries_per_sec":4,)js"
             R"js("read_docs_per_sec":20,"written_docs_per_sec":3}})js"},
            {R"js(["server",")js" + server_1 + "\"]",
             R"js({"id":["server",")js" + server_1 +
                 R"js("],"query_engine":{"client_connections":3,"clients_active":1,"queries_per_sec":2,)js"
                 R"js("queries_total":10,"read_docs_per_sec":6,"read_docs_total":50,"written_docs_per_sec":3,)js"
                 R"js("written_docs_total":10},"server":"one"})js"},
            {R"js(["table",")js" + table_a + "\"]",
             R"js({"db":"test","id":["table",")js" + table_a +
                 R"js("],"query_engine":{"read_docs_per_sec":13,"written_docs_per_sec":3},"table":"docs"})js"},
            {R"js(["table_server",")js" + table_a + "\",\"" + server_1 + "\"]",
             R"js({"db":"test","id":["table_server",")js" + table_a + "\",\"" + server_1 +
                 R"js("],"query_engine":{"read_docs_per_sec":6,"read_docs_total":50,"written_docs_per_sec":3,)js"
                 R"js("written_docs_total":10},"server":"one","storage_engine":{"cache":{"in_use_bytes":200},)js"
                 R"js("disk":{"read_bytes_per_sec":4,"read_bytes_total":40,"space_usage":{"data_bytes":)js" +
                 std::to_string(static_cast<int64_t>(3 * mb2 - 1000)) +
                 R"js(,"garbage_bytes":1000,"metadata_bytes":2097152,"preallocated_bytes":)js" +
                 std::to_string(static_cast<int64_t>(10000000 - 4 * mb2)) +
                 R"js(},"written_bytes_per_sec":6,"written_bytes_total":60}},"table":"docs"})js"},
            // A server that answered without the table shows zeros.
            {R"js(["table_server",")js" + table_a + "\",\"" + server_2 + "\"]",
             R"js({"db":"test","id":["table_server",")js" + table_a + "\",\"" + server_2 +
                 R"js("],"query_engine":{"read_docs_per_sec":7,"read_docs_total":0,"written_docs_per_sec":0,)js"
                 R"js("written_docs_total":0},"server":"two","storage_engine":{"cache":{"in_use_bytes":0},)js"
                 R"js("disk":{"read_bytes_per_sec":0,"read_bytes_total":0,"space_usage":{"data_bytes":0,)js"
                 R"js("garbage_bytes":0,"metadata_bytes":0,"preallocated_bytes":0},"written_bytes_per_sec":0,)js"
                 R"js("written_bytes_total":0}},"table":"docs"})js"},
            // The table is unknown; so is a server without a configuration.
            {R"js(["table",")js" + table_b + "\"]", "none"},
            {R"js(["server","cccccccc-cccc-4ccc-8ccc-cccccccccccc"])js", "none"},
        };
        for (const case_t &c : cases) {
          EXPECT_EQ(c.row, row_of(c.id, stats, &servers, client, metadata)) << c.id;
        }

        // A configured server that did not answer: its rows carry the error, the cluster row leaves it out.
        const gathered_stats_t none(answers({"", R"js({"server_id":"not an id"})js", R"js({"query_engine":{}})js"}));
        EXPECT_EQ(R"js({"error":"Timed out. Unable to retrieve stats.","id":["server",")js" + server_2 +
                      R"js("],"server":"two"})js",
                  row_of(R"js(["server",")js" + server_2 + "\"]", none, &servers, client, metadata));
        // The names of the database, server and table come from the configuration and not from the
        // answers, so they are still printed beside the error.
        EXPECT_EQ(R"js({"db":"test","error":"Timed out. Unable to retrieve stats.","id":["table_server",")js" +
                      table_a + "\",\"" + server_2 + R"js("],"server":"two","table":"docs"})js",
                  row_of(R"js(["table_server",")js" + table_a + "\",\"" + server_2 + "\"]", none, &servers, client,
                         metadata));
        // With nothing to add up the cluster row has zeros and no error.
        EXPECT_EQ(R"js({"id":["cluster"],"query_engine":{"client_connections":0,"clients_active":0,)js"
                  R"js("queries_per_sec":0,"read_docs_per_sec":0,"written_docs_per_sec":0}})js",
                  row_of(R"js(["cluster"])js", none, &servers, client, metadata));
        // In the uuid form the names give way to ids; the row ids are the same.
        EXPECT_EQ(R"js({"db":")js" + uuid_to_str(db) + R"js(","id":["table",")js" + table_a +
                      R"js("],"query_engine":{"read_docs_per_sec":0,"written_docs_per_sec":0},"table":")js" + table_a +
                      "\"}",
                  row_of(R"js(["table",")js" + table_a + "\"]", none, &servers, client, metadata,
                         admin_identifier_format_t::UUID));
      },
      1);
}

TEST(StatsRequestTest, AnswersOfTheWrongShapeFailTheReadWithASanityError) {
  struct case_t {
    std::string answer;
    std::string condition;
  };
  // A valid server id goes into every case but the first, so that the reduction does not drop the
  // answer as nameless and gets as far as the value of the wrong shape.
  const std::string id = R"js("server_id":")js" + server_1 + "\"";
  // Each case puts the wrong type one level deeper, from the answer itself down to a single
  // counter or btree. The conditions are the checked expressions as the message quotes them, so
  // renaming a variable in such a check means changing its text here too.
  const std::vector<case_t> cases = {
      {"[1]", "s.get_type() == ql::datum_t::R_OBJECT"},
      {"{" + id + R"js(,"query_engine":5})js", "qe_perf.get_type() == ql::datum_t::R_OBJECT"},
      {"{" + id + R"js(,"query_engine":{"queries_total":"x"}})js", "v.get_type() == ql::datum_t::R_NUM"},
      {"{" + id + ",\"" + table_a + "\":[]}", "table_perf.get_type() == ql::datum_t::R_OBJECT"},
      {"{" + id + ",\"" + table_a + R"js(":{"serializers":1}})js", "sers_perf.get_type() == ql::datum_t::R_OBJECT"},
      {"{" + id + ",\"" + table_a + R"js(":{"serializers":{"shard_0":1}}})js",
       "pair.second.get_type() == ql::datum_t::R_OBJECT"},
      {"{" + id + ",\"" + table_a + R"js(":{"serializers":{"shard_0":{"btree-x":1}}}})js",
       "sub_pair.second.get_type() == ql::datum_t::R_OBJECT"},
      {"{" + id + ",\"" + table_a + R"js(":{"serializers":{"serializer":[]}}})js",
       "ser_perf.get_type() == ql::datum_t::R_OBJECT"},
  };
  for (const case_t &c : cases) {
    try {
      // The answers are reduced in the constructor, so the error has to come from here, before any
      // row is asked for.
      const gathered_stats_t stats(answers({c.answer}));
      // Reached only if the constructor accepted the answer. The failure is recorded and the loop
      // goes on to the remaining cases.
      ADD_FAILURE() << "accepted " << c.answer;
    } catch (const ql::base_exc_t &e) {
      const std::string message = e.what();
      EXPECT_NE(std::string::npos, message.find(c.condition)) << message;
      // The path in the message shows that the check in the statistics code failed, and not one in
      // some other layer that threw the same exception type.
      EXPECT_NE(std::string::npos, message.find("admin/stats/request")) << message;
    }
  }
}

}  // namespace request_test
}  // namespace
