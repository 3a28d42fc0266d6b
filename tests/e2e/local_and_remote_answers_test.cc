// The same queries answered through the server that holds a table's only replica, whose reads and writes reach
// the shards inside the process, and through a server that reaches them over the cluster connection: every answer
// is the same bytes, for point, index and range reads of documents of every kind of value, and for writes that
// change nothing, fail, or are refused, with and without a function of the query (an update's, a conflict
// function), which travels to a shard of the process as its wire form.

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "e2e/driver.hpp"
#include "e2e/server_process.hpp"

namespace {
namespace local_and_remote_answers_test {

using e2e::driver_t;

int driver_port(const e2e::server_dir_t &dir) { return 28015 + dir.offset(); }

const std::string docs = R"js([15,[[14,["test"]],"docs"]])js";

TEST(LocalAndRemoteAnswers, AreTheSameBytes) {
  const e2e::server_dir_t a_dir({"-n", "alpha", "-t", "here"}), b_dir({"-n", "beta"});
  auto a = a_dir.start();
  auto b = b_dir.start({a_dir.join_target()});
  ASSERT_TRUE(a_dir.wait_for_log("Connected to server \"beta\" "));

  driver_t local(driver_port(a_dir), "");
  driver_t remote(driver_port(b_dir), "");
  local.run(R"js([57,["test"]])js");
  const std::string created =
      local.run(R"js([60,[[14,["test"]],"docs"],{"replicas":{"here":1},"primary_replica_tag":"here"}])js");
  ASSERT_NE(std::string::npos, created.find(R"js("tables_created":1)js")) << created;
  local.run("[75,[" + docs + R"js(,"g"]])js");
  local.run("[140,[" + docs + "]]");
  const std::string status = local.run("[175,[" + docs + "]]");
  ASSERT_NE(std::string::npos, status.find(R"js("primary_replicas":["alpha"])js")) << status;
  ASSERT_EQ(std::string::npos, status.find(R"js("server":"beta")js")) << status;

  // Numbers of every form, strings beyond ASCII, deep and empty values, binary data, a time, a long string kept
  // outside its leaf, and keys of every type.
  const std::string inserted = local.run(
      "[56,[" + docs +
      R"js(,[2,[{"id":1,"g":1,"n":[2,[1,2.5,-3e10,1e-300,0,{"deep":[2,[null,true,false,[2,[]]]]}]],"s":"plain"},)js"
      R"js({"id":"ключ","g":2,"s":"üñí € 😀 \"q\" \\ \u0001","o":{"a":{"b":{"c":{}}}}},)js"
      R"js({"id":[2,[1,"a",[2,[]]]],"g":1,"bin":[155,["bytes\u0000\u00ff"]],"t":[101,[1000000000.5]]},)js"
      R"js({"id":2.5,"g":3,"big":")js" +
      std::string(5000, 'x') + R"js("}]]]])js");
  ASSERT_NE(std::string::npos, inserted.find(R"js("inserted":4)js")) << inserted;

  const std::vector<std::string> queries = {
      "[16,[" + docs + ",1]]",
      "[16,[" + docs + R"js(,"ключ"]])js",
      "[16,[" + docs + R"js(,[2,[1,"a",[2,[]]]]]])js",
      "[16,[" + docs + ",2.5]]",
      "[16,[" + docs + ",404]]",
      "[78,[" + docs + R"js(,1,"ключ",2.5,404]])js",
      "[78,[" + docs + R"js(,1,3],{"index":"g"}])js",
      "[182,[" + docs + R"js(,1,3],{"index":"g"}])js",
      "[182,[" + docs + R"js(,[180,[]],[181,[]]]])js",
      "[71,[[41,[" + docs + R"js(],{"index":"g"}],2]])js",
      "[41,[" + docs + R"js(],{"index":[74,["id"]]}])js",
      "[43,[" + docs + "]]",
      // Writes: an insert of a key taken, an insert that changes nothing, a delete of no row.
      "[56,[" + docs + R"js(,{"id":1,"g":9}]])js",
      "[56,[" + docs +
          R"js(,{"id":"ключ","g":2,"s":"üñí € 😀 \"q\" \\ \u0001","o":{"a":{"b":{"c":{}}}}}],)js"
          R"js({"conflict":"replace","return_changes":"always"}])js",
      "[54,[[16,[" + docs + ",404]]]]",
      // Updates that find the row as it would be made, find no row, fail in the shard, or change the key; an insert
      // whose conflict function keeps the stored row.
      "[53,[[16,[" + docs + R"js(,1]],{"g":1}]])js",
      "[53,[[16,[" + docs + R"js(,404]],{"g":1}]])js",
      "[53,[[16,[" + docs + R"js(,1]],[69,[[2,[1]],[170,[[10,[1]],"g"]]]]],{"return_changes":true}])js",
      "[53,[[16,[" + docs + R"js(,1]],[69,[[2,[1]],[12,["no update here"]]]]]])js",
      "[53,[[16,[" + docs + R"js(,1]],[69,[[2,[1]],{"id":7}]]]])js",
      "[56,[" + docs + R"js(,{"id":1,"g":9}],{"conflict":[69,[[2,[1,2,3]],[10,[2]]]]}])js",
  };
  for (const std::string &query : queries) {
    const std::string here = local.run(query);
    const std::string there = remote.run(query);
    EXPECT_EQ(here, there) << query;
    EXPECT_TRUE(here.rfind(R"js({"t":1,)js", 0) == 0 || here.rfind(R"js({"t":2,)js", 0) == 0) << query << "\n" << here;
  }

  a->send_signal(SIGINT);
  b->send_signal(SIGINT);
  EXPECT_TRUE(b->finish().exited);
  EXPECT_TRUE(a->finish().exited);
}

}  // namespace local_and_remote_answers_test
}  // namespace
