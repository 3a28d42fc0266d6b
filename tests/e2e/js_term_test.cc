// JavaScript in queries on a real server: r.js values and functions (in map and filter), fresh globals, the time
// limit, its message and its ceiling, refusals, and the worker processes seen as the server's children: reused
// across queries, replaced after a time-out or a kill, never left as zombies, and gone after the server stops; a
// worker's memory bound and its crash report in the log, and workers shared between users.

#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/driver.hpp"
#include "e2e/served_table.hpp"
#include "e2e/server_cluster.hpp"
#include "e2e/server_process.hpp"
#include "support/thread_state.hpp"

namespace {
namespace js_term_test {

using e2e::cpu_seconds;
using e2e::driver_t;

const char *const key = "javascript";

struct child_t {
  pid_t pid;
  char state;
};

// The processes whose parent is pid, with their states (Z for a zombie).
std::vector<child_t> children_of(pid_t pid) {
  std::vector<child_t> children;
  DIR *proc = opendir("/proc");
  if (proc == nullptr)
    return children;
  while (dirent *entry = readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const std::string stat = test_support::process_stat(static_cast<pid_t>(std::atol(name.c_str())));
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size())
      continue;
    // After the name: the state, then the parent's id.
    const char state = stat[close + 2];
    const pid_t parent = static_cast<pid_t>(std::atol(stat.c_str() + close + 4));
    if (parent == pid)
      children.push_back({static_cast<pid_t>(std::atol(name.c_str())), state});
  }
  closedir(proc);
  return children;
}

std::set<pid_t> live_children(pid_t pid) {
  std::set<pid_t> pids;
  for (const child_t &c : children_of(pid))
    if (c.state != 'Z')
      pids.insert(c.pid);
  return pids;
}

bool has_zombie(pid_t pid) {
  for (const child_t &c : children_of(pid))
    if (c.state == 'Z')
      return true;
  return false;
}

// Waits up to 10 s for the condition.
template <class fn_t>
bool eventually(const fn_t &fn) {
  for (int i = 0; i < 200; ++i) {
    if (fn())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return fn();
}

std::string js(const std::string &source) { return "[11,[\"" + source + "\"]]"; }
// The same with a time limit of the longest the term allows, for scripts that must end by using up a memory limit
// however slowly a loaded machine runs them.
std::string js_without_hurry(const std::string &source) { return "[11,[\"" + source + "\"],{\"timeout\":300}]"; }

std::string logic_error(const std::string &message) {
  return R"js({"t":18,"e":3000000,"r":[")js" + message + R"js("],"b":[]})js";
}

class JsTerm : public testing::Test {
 protected:
  // The version checker would take a worker of its own; these tests count the workers.
  void SetUp() override { server_ = dir_.start({}, {"--no-update-check"}); }
  void TearDown() override {
    if (server_ != nullptr)
      e2e::stop_cleanly(std::move(server_));
  }
  int port() const { return 28015 + dir_.offset(); }

  e2e::server_dir_t dir_{{"--initial-password", key}};
  std::unique_ptr<e2e::server_process_t> server_;
};

TEST_F(JsTerm, ValuesFunctionsAndErrors) {
  driver_t driver(port(), key);
  struct case_t {
    std::string term;
    std::string answer;
  } cases[] = {
      {js("1+2"), R"js({"t":1,"r":[3]})js"},
      {js("var g=5; g"), R"js({"t":1,"r":[5]})js"},
      {js("typeof g"), R"js({"t":1,"r":["undefined"]})js"},
      {"[38,[[2,[1,2]]," + js("(function(x){return x*2})") + "]]", R"js({"t":1,"r":[[2,4]]})js"},
      {"[39,[[2,[1,2,3,4]]," + js("(function(x){return x % 2 == 0})") + "]]", R"js({"t":1,"r":[[2,4]]})js"},
      {"[52,[" + js("new Date(0)") + "]]", R"js({"t":1,"r":["PTYPE<TIME>"]})js"},
      {js("new Intl.NumberFormat('en').format(1234.5)"), R"js({"t":1,"r":["1,234.5"]})js"},
      {js("[1,,3]"), logic_error("Cannot convert javascript `undefined` to ql::datum_t.")},
      {"[38,[[2,[1]]," + js("(function(){return function(){}})") + "]]",
       logic_error("Returning functions from within `r.js` is unsupported.")},
      // A value where map wants a function.
      {"[38,[[2,[1]]," + js("5") + "]]", logic_error("Expected type FUNCTION but found DATUM:\\n5")},
      {"[11,[\"1\"],{\"timeout\":-1}]", logic_error("`timeout` may not be negative.")},
      // What a script throws while its value is read is a query error; the next r.js works.
      {js("new Proxy({}, {ownKeys() { throw new Error('keys'); }})"),
       logic_error("Could not list the properties of a JavaScript object: Error: keys")},
      {js("typeof WebAssembly"), R"js({"t":1,"r":["undefined"]})js"},
      // A time limit past the server's ceiling is held to it.
      {"[31,[[79,[[11,[\"(function(){})\"],{\"timeout\":1e9}]]],\"source_code\"]]",
       R"js({"t":1,"r":["javascript timeout=300000ms, source=(function(){})"]})js"},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.term);
    const std::string answer = driver.run(c.term);
    if (c.answer.find("\"b\":[]") != std::string::npos) {
      // The back-trace of an error varies with the term; the message is what counts.
      EXPECT_EQ(c.answer.substr(0, c.answer.find("\"b\"")), answer.substr(0, answer.find("\"b\"")));
    } else {
      EXPECT_EQ(c.answer, answer);
    }
  }
}

TEST_F(JsTerm, WorkersAreReusedReplacedAndReaped) {
  driver_t driver(port(), key);
  const pid_t server = server_->pid();
  ASSERT_EQ(R"js({"t":1,"r":[2]})js", driver.run(js("1+1")));
  const std::set<pid_t> first = live_children(server);
  ASSERT_EQ(1u, first.size());
  // Another query takes the same worker.
  ASSERT_EQ(R"js({"t":1,"r":[3]})js", driver.run(js("1+2")));
  EXPECT_EQ(first, live_children(server));

  // A time-out kills it; the next query gets a new one.
  const std::string timed_out = driver.run("[11,[\"while(true){}\"],{\"timeout\":0.5}]");
  EXPECT_EQ(0u, timed_out.find(logic_error("JavaScript query `while(true){}` timed out after 0.500 seconds.")
                                   .substr(0, 90)))
      << timed_out;
  ASSERT_EQ(R"js({"t":1,"r":[4]})js", driver.run(js("2+2")));
  const std::set<pid_t> second = live_children(server);
  ASSERT_EQ(1u, second.size());
  EXPECT_NE(*first.begin(), *second.begin());
  EXPECT_FALSE(has_zombie(server));

  // A worker killed while it runs a script gives the crash text; the server goes on.
  // Only once the worker is busy with the script (it has spent processor time on it).
  std::thread killer([&] {
    eventually([&] {
      for (pid_t p : live_children(server))
        if (cpu_seconds(p) > 0.2)
          return true;
      return false;
    });
    for (pid_t p : live_children(server))
      kill(p, SIGKILL);
  });
  const std::string crashed = driver.run("[11,[\"while(true){}\"],{\"timeout\":30}]");
  killer.join();
  EXPECT_NE(std::string::npos,
            crashed.find(R"js({"t":18,"e":1000000,"r":["Javascript query `while(true){}` caused a crash in a worker process."])js"))
      << crashed;
  EXPECT_TRUE(eventually([&] { return !has_zombie(server); }));
  EXPECT_EQ(R"js({"t":1,"r":[6]})js", driver.run(js("3+3")));

  // No worker outlives the server.
  const std::set<pid_t> last = live_children(server);
  ASSERT_FALSE(last.empty());
  e2e::stop_cleanly(std::move(server_));
  for (pid_t p : last)
    EXPECT_TRUE(eventually([p] { return kill(p, 0) == -1 && errno == ESRCH; })) << p;
}

TEST_F(JsTerm, ArrayBuffersPastTheLimitCostTheWorkerNotTheServer) {
  driver_t driver(port(), key);
  ASSERT_EQ(R"js({"t":1,"r":[2]})js", driver.run(js("1+1")));
  const std::set<pid_t> before = live_children(server_->pid());
  ASSERT_EQ(1u, before.size());
  const pid_t worker = *before.begin();
  const std::string source = "var a = []; while (true) a.push(new ArrayBuffer(1 << 20));";
  EXPECT_EQ(0u, driver.run(js_without_hurry(source))
                    .find(R"js({"t":18,"e":1000000,"r":["Javascript query `)js" + source +
                          "` caused a crash in a worker process.\"]"));
  // The worker ended, which gave its memory back; its last words are in the log, marked as its own.
  EXPECT_TRUE(eventually([&] { return kill(worker, 0) == -1 && errno == ESRCH; }));
  EXPECT_TRUE(dir_.wait_for_log("worker process " + std::to_string(worker) +
                                ": warn: A JavaScript task was refused memory for its array buffers beyond 256 MiB; "
                                "the worker ends."));
  EXPECT_EQ(R"js({"t":1,"r":[3]})js", driver.run(js("1+2")));
}

TEST_F(JsTerm, AWorkersCrashReportGoesToTheLogMarkedAndNotToTheConsole) {
  driver_t driver(port(), key);
  ASSERT_EQ(R"js({"t":1,"r":[2]})js", driver.run(js("1+1")));
  const pid_t worker = *live_children(server_->pid()).begin();
  // The engine's heap runs out: the worker reports it and aborts.
  const std::string source = "var a = []; while (true) a.push(new Array(1000).fill('x'));";
  EXPECT_EQ(0u, driver.run(js_without_hurry(source))
                    .find(R"js({"t":18,"e":1000000,"r":["Javascript query `)js" + source +
                          "` caused a crash in a worker process.\"]"));
  const std::string mark = "worker process " + std::to_string(worker) + ": ";
  EXPECT_TRUE(dir_.wait_for_log(mark));
  EXPECT_EQ(R"js({"t":1,"r":[3]})js", driver.run(js("1+2")));
  e2e::stop_cleanly(std::move(server_));
  // Every line the worker wrote went into the log; the server's console (checked empty as it stops) had none.
  size_t marked = 0;
  for (const e2e::log_line_t &line : e2e::parse_log(e2e::read_file(dir_.path() + "/log_file")))
    if (line.message.rfind(mark, 0) == 0) {
      EXPECT_EQ("info", line.level) << line.message;
      ++marked;
    }
  EXPECT_GT(marked, 0u);
}

TEST_F(JsTerm, AUserHoldingEveryWorkerLeavesOneForAnother) {
  driver_t admin(port(), key);
  for (const char *user : {"hog", "other"})
    ASSERT_EQ(std::string::npos, admin
                                     .run(R"js([56,[[15,[[14,["quillmoor"]],"users"]],{"id":")js" + std::string(user) +
                                          R"js(","password":"pw"}]])js")
                                     .find(R"js("t":18)js"));
  const pid_t server = server_->pid();
  // The hog's endless scripts, more than the server has workers, each with a time limit far beyond the ceiling.
  driver_t hog(port(), "hog", "pw");
  for (int token = 1; token <= 8; ++token) hog.send(token, "[1,[11,[\"while(true){}\"],{\"timeout\":1e9}],{}]");
  // Every worker is busy with them.
  ASSERT_TRUE(eventually([&] {
    int busy = 0;
    for (pid_t p : live_children(server)) busy += cpu_seconds(p) > 0.2 ? 1 : 0;
    return busy >= 2 && busy == static_cast<int>(live_children(server).size());
  }));
  // Another user's script is answered at once: the pool takes one of the hog's workers back.
  driver_t other(port(), "other", "pw");
  EXPECT_EQ(R"js({"t":1,"r":[2]})js", other.run(js("1+1")));
  EXPECT_EQ(R"js({"t":1,"r":[3]})js", other.run(js("1+2")));
}

}  // namespace js_term_test
}  // namespace
