// Queries that a user with no permissions can send to take the process down — a global optional argument that
// asks for itself, terms nested past the stack a query may take, values and texts past a query's memory limit —
// each fail only their own query on a real server, which goes on answering every user.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "e2e/driver.hpp"
#include "e2e/server_process.hpp"

namespace {

using e2e::driver_t;
using e2e::regex_escape;

const char *const password = "admin's";
const std::string users = R"js([15,[[14,["quillmoor"]],"users"]])js";

// A START query whose term is ADD nested `depth` deep.
std::string nested_add(size_t depth) {
  std::string text = "[1,";
  for (size_t i = 0; i < depth; ++i) text += "[24,[";
  text += "1";
  for (size_t i = 0; i < depth; ++i) text += ",1]]";
  return text + "]";
}

const std::string memory_refusal = regex_escape("Query memory limit of ") + "[0-9]+" + regex_escape(" bytes exceeded.");
const std::string too_deep =
    regex_escape("Query nested too deeply: it needs more than ") + "[0-9]+" + regex_escape(" bytes of stack.");

struct hostile_query_t {
  const char *what;
  std::string query;
  // A regular expression for the whole answer.
  std::string answer;
  // Refused only by the count of the memory that the query's work allocates, which the server keeps when its
  // allocator counts each thread's allocations (jemalloc: not in a sanitized build).
  bool needs_counted_memory = false;
};

// fold(range(doublings), "x", (acc, i) => acc + acc): a string of 2^doublings bytes.
std::string fold_string_term(int doublings) {
  return "[187,[[173,[" + std::to_string(doublings) + R"js(]],"x",[69,[[2,[2,3]],[24,[[10,[2]],[10,[2]]]]]]]])js";
}

bool counts_thread_allocations(pid_t server) {
  return e2e::read_file("/proc/" + std::to_string(server) + "/maps").find("libjemalloc") != std::string::npos;
}

std::vector<hostile_query_t> hostile_queries(){return {
    {"r.table(\"t\") in a database that is r.table(\"t\")", R"js([1,[15,["t"]],{"db":[15,["t"]]}])js",
     regex_escape(R"js({"t":18,"e":3000000,"r":["Global optional argument `db` depends on itself."],"b":[]})js")},
    {"ADD nested 400,000 deep", nested_add(400000),
#ifdef QM_SANITIZED
     // The larger stacks of a sanitized build meet the memory limit first.
     std::string(R"js(\{"t":17,"r":\[")js") + "(" + too_deep + "|" + memory_refusal + ")" + R"js("\],"b":\[\]\})js"},
#else
     R"js(\{"t":17,"r":\[")js" + too_deep + R"js("\],"b":\[\]\})js"},
#endif
    {"ADD nested 1,000,000 deep, whose text is refused", nested_add(1000000),
     R"js(\{"t":16,"r":\[")js" + memory_refusal + R"js("\],"b":\[\]\})js"},
    {"a string that fold doubles to 512 MiB", "[1," + fold_string_term(29) + "]",
     R"js(\{"t":18,"e":2000000,"r":\[")js" + memory_refusal + R"js("\],"b":\[2,1\]\})js"},
    // Each string is small, and only the count of what the query allocates sees them all.
    {"an array of 600 strings of 512 KiB that fold doubles",
     R"js([1,[51,[[38,[[173,[600]],[69,[[2,[1]],)js" + fold_string_term(19) + R"js(]]]],"array"]]])js",
     R"js(\{"t":18,"e":2000000,"r":\[")js" + memory_refusal + R"js("\],"b":\[0,1,1,2,1\]\})js", true},
    {"a range of 20,000,000 numbers made an array",
     R"js([1,[51,[[173,[20000000]],"array"]],{"array_limit":100000000}])js",
     R"js(\{"t":18,"e":2000000,"r":\[")js" + memory_refusal + R"js("\],"b":\[\]\})js"},
};
}  // namespace

TEST(HostileQueries, FailOnlyThemselvesAndTheServerAnswersEveryUserAfterThem) {
  e2e::server_dir_t dir({"--initial-password", password});
  const std::unique_ptr<e2e::server_process_t> server = dir.start();
  const int port = 28015 + dir.offset();
  driver_t admin(port, password);
  ASSERT_EQ(R"js({"t":1,"r":[{"deleted":0,"errors":0,"inserted":1,"replaced":0,"skipped":0,"unchanged":0}]})js",
            admin.run("[56,[" + users + R"js(,{"id":"eve","password":"eve's"}]])js"));

  driver_t eve(port, "eve", "eve's");
  const bool counted = counts_thread_allocations(server->pid());
  int64_t token = 0;
  for (const hostile_query_t &hostile : hostile_queries()) {
    if (hostile.needs_counted_memory && !counted) {
      continue;
    }
    SCOPED_TRACE(hostile.what);
    eve.send(++token, hostile.query);
    const e2e::response_frame_t answer = eve.next_answer();
    EXPECT_EQ(token, answer.token);
    EXPECT_TRUE(std::regex_match(answer.json, std::regex(hostile.answer))) << answer.json.substr(0, 200);
    EXPECT_EQ(R"js({"t":1,"r":[1]})js", admin.run("1"));
    EXPECT_EQ(R"js({"t":1,"r":[2]})js", eve.run("[24,[1,1]]"));
  }
}

}  // namespace
