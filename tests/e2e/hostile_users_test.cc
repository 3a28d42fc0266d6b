// One real server under the loads and queries that users of little standing may send: an unread changefeed beside a
// burst of writes, a global optarg that asks for itself, r.http aimed at the server's own HTTP port to log in as the
// administrator, a changefeed asking for an endless queue, JavaScript that allocates array buffers without end or
// holds the worker pool with endless loops, a users write asking for an endless hash, and lone surrogates. Each is
// answered or refused for that user alone: after each the server still answers another user within a second, and
// its resident memory comes back to within 100 MB of where it started.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/driver.hpp"
#include "e2e/server_process.hpp"
#include "support/memory_mappings.hpp"
#include "support/process_memory.hpp"

namespace {
namespace hostile_users_test {

using e2e::batch_t;
using e2e::driver_t;
using e2e::runtime_error;
using e2e::success_atom;
using e2e::success_partial;

const std::string users = R"js([15,[[14,["quillmoor"]],"users"]])js";
const std::string table = R"js([15,[[14,["test"]],"t"]])js";

// Copies of the document, as a literal array.
std::string copies(int count, const std::string &doc) {
  std::string docs = doc;
  for (int i = 1; i < count; ++i) docs += "," + doc;
  return "[2,[" + docs + "]]";
}

bool is_error(const std::string &answer) {
  return answer.rfind(R"js({"t":)js", 0) == 0 && answer.find(R"js({"t":1,)js") != 0 &&
         answer.find(R"js({"t":2,)js") != 0 && answer.find(R"js({"t":3,)js") != 0;
}

class HostileUsers : public testing::Test {
 protected:
  void SetUp() override {
    // Made without --initial-password: the administrator has the empty password that r.http would try. The page
    // cache is kept small so that the documents the writes store do not count as memory the loads kept.
    server_ = dir_.start({}, {"--cache-size", "64"});
    admin_ = std::make_unique<driver_t>(driver_port(), "admin", "");
    for (const char *user : {"nobody", "bob", "reader", "watcher"}) {
      const std::string made = admin_->run("[56,[" + users + R"js(,{"id":")js" + user + R"js(","password":"pw"}]])js");
      ASSERT_NE(std::string::npos, made.find(R"js("inserted":1)js")) << made;
    }
    ASSERT_FALSE(is_error(admin_->run(R"js([188,["bob",{"connect":true}]])js")));
    ASSERT_FALSE(is_error(admin_->run(R"js([57,["test"]])js")));
    ASSERT_FALSE(is_error(admin_->run(R"js([60,[[14,["test"]],"t"]])js")));
    ASSERT_FALSE(is_error(admin_->run(R"js([188,[[14,["test"]],"reader",{"read":true}]])js")));
    nobody_ = login("nobody");
    bob_ = login("bob");
    reader_ = login("reader");
    watcher_ = login("watcher");
    start_kib_ = test_support::resident_memory(server_->pid()).now_kib;
    ASSERT_NE(0, start_kib_);
  }
  void TearDown() override {
    if (server_ == nullptr)
      return;
    server_->send_signal(SIGINT);
    const test_support::child_result_t res = server_->finish();
    EXPECT_EQ(0, res.exit_code) << res.err;
  }

  std::unique_ptr<driver_t> login(const std::string &user) {
    return std::make_unique<driver_t>(driver_port(), user, "pw");
  }
  int driver_port() const { return 28015 + dir_.offset(); }
  std::string http_port() const { return std::to_string(8080 + dir_.offset()); }

  // The server is up, answers another user at once, and gave back what the load took.
  void expect_unharmed(const std::string &after) {
    const auto sent = std::chrono::steady_clock::now();
    EXPECT_EQ(R"js({"t":1,"r":[2]})js", watcher_->run("[24,[1,1]]")) << after;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    EXPECT_LT(seconds, 1.0) << "another user waited " << seconds << " s after " << after;
    int64_t held_kib = 0;
    for (int tries = 0; tries < 300; ++tries) {
      held_kib = test_support::resident_memory(server_->pid()).now_kib - start_kib_;
      if (held_kib < 100 * 1024)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_LT(held_kib, 100 * 1024) << "the server still holds " << held_kib << " KiB more after " << after;
  }

  e2e::server_dir_t dir_;
  std::unique_ptr<e2e::server_process_t> server_;
  std::unique_ptr<driver_t> admin_, nobody_, bob_, reader_, watcher_;
  int64_t start_kib_ = 0;
};

TEST_F(HostileUsers, NoUserStopsTheServerOrKeepsItsMemory) {
  // An unread feed of the read-only user beside 100,000 written documents: no coroutine, and so no stack mapping,
  // per change.
  {
    driver_t::cursor_t unread = reader_->open("[152,[" + table + "]]");
    ASSERT_EQ(success_partial, unread.answer().type);
    const size_t mappings_before = test_support::memory_mappings(server_->pid());
    size_t most_mappings = mappings_before;
    const std::string docs = copies(1000, R"js({"n":1})js");
    for (int i = 0; i < 100; ++i) {
      const std::string answer = admin_->run("[56,[" + table + "," + docs + "]]");
      ASSERT_NE(std::string::npos, answer.find(R"js("inserted":1000)js")) << answer.substr(0, 200);
      most_mappings = std::max(most_mappings, test_support::memory_mappings(server_->pid()));
    }
    EXPECT_LT(most_mappings, mappings_before + 10000);
    unread.stop();
  }
  expect_unharmed("an unread feed beside a write burst");

  // A global optarg that asks for itself.
  {
    nobody_->send(1, R"js([1,[15,["t"]],{"db":[15,["t"]]}])js");
    const e2e::response_frame_t answer = nobody_->next_answer();
    EXPECT_EQ(R"js({"t":18,"e":3000000,"r":["Global optional argument `db` depends on itself."],"b":[]})js",
              answer.json);
  }
  expect_unharmed("a global optarg asking for itself");

  // r.http of a user with `connect` at the server's own HTTP port, logging in as the administrator.
  {
    const std::string answer = bob_->run(R"js([153,["http://127.0.0.1:)js" + http_port() +
                                         R"js(/ajax/quql/open-new-connection"],{"method":"POST","data":"",)js"
                                         R"js("auth":{"user":"admin","pass":""}}])js");
    EXPECT_NE(std::string::npos, answer.find("a port this server listens on")) << answer;
    EXPECT_EQ(R"js({"t":1,"r":[["quillmoor","test"]]})js", admin_->run("[59,[]]"));
  }
  expect_unharmed("r.http at the server's own port");

  // A feed asking for more than the server's queue ceiling is refused; one at the ceiling, unread under 100 MB of
  // writes, overflows at the memory bound of a queue.
  {
    const batch_t refused =
        reader_->open("[152,[" + table + R"js(],{"changefeed_queue_size":1000000000}])js").answer();
    EXPECT_EQ(runtime_error, refused.type);
    ASSERT_EQ(2u, refused.docs.size());
    EXPECT_EQ("Illegal changefeed queue size `1000000000`.  (Must be <= 1000000.)", refused.docs[1]);
    driver_t::cursor_t unread = reader_->open("[152,[" + table + R"js(],{"changefeed_queue_size":1000000}])js");
    ASSERT_EQ(success_partial, unread.answer().type);
    const std::string docs = copies(100, R"js({"p":")js" + std::string(10000, 'x') + R"js("})js");
    for (int i = 0; i < 100; ++i) {
      const std::string answer = admin_->run("[56,[" + table + "," + docs + "]]");
      ASSERT_NE(std::string::npos, answer.find(R"js("inserted":100)js")) << answer.substr(0, 200);
    }
    const batch_t next = unread.next();
    ASSERT_FALSE(next.docs.empty());
    EXPECT_NE(std::string::npos, next.docs[0].find("Changefeed cache over array size limit")) << next.docs[0];
    unread.stop();
    ASSERT_FALSE(is_error(admin_->run("[54,[" + table + "]]")));
  }
  expect_unharmed("an unread feed with the longest queue");

  // JavaScript that allocates array buffers without end fails alone; the next runs.
  {
    const std::string answer =
        nobody_->run(R"js([11,["var a = []; while (true) a.push(new ArrayBuffer(1 << 20)); 0"]])js");
    EXPECT_NE(std::string::npos, answer.find("caused a crash in a worker process.")) << answer;
    EXPECT_EQ(R"js({"t":1,"r":[2]})js", nobody_->run(R"js([11,["1 + 1"]])js"));
  }
  expect_unharmed("JavaScript allocating array buffers");

  // Endless loops of one user with the longest time-out they may ask: another user's JavaScript is still run.
  {
    std::unique_ptr<driver_t> looper = login("nobody");
    constexpr int loops = 40;
    for (int token = 1; token <= loops; ++token)
      looper->send(token, R"js([1,[11,["while (true) {}"],{"timeout":1e9}],{}])js");
    // The loops have taken their workers once a query after them is answered on the same connection.
    looper->send(loops + 1, "[1,[24,[1,1]],{}]");
    for (e2e::response_frame_t frame = looper->next_answer(); frame.token != loops + 1; frame = looper->next_answer()) {
      ADD_FAILURE() << "a loop ended: " << frame.json;
    }
    EXPECT_EQ(R"js({"t":1,"r":[2]})js", watcher_->run(R"js([11,["1 + 1"]])js"));
    expect_unharmed("endless JavaScript loops");
    for (int token = 1; token <= loops; ++token) looper->send(token, "[3]");
  }
  expect_unharmed("stopped JavaScript loops");

  // A users write asking for an endless hash is refused, by the administrator alone who may write users.
  {
    const std::string endless = R"js({"id":"erin","password":{"password":"p","iterations":2147483647}})js";
    EXPECT_NE(std::string::npos,
              admin_->run("[56,[" + users + "," + endless + "]]")
                  .find("Expected `iterations` to be at most 1048576, got 2147483647."));
    EXPECT_TRUE(is_error(nobody_->run("[56,[" + users + "," + endless + "]]")));
    EXPECT_EQ(R"js({"t":1,"r":[null]})js", admin_->run("[16,[" + users + R"js(,"erin"]])js"));
  }
  expect_unharmed("a users write asking for an endless hash");

  // Lone surrogates, escaped or encoded, are refused at parse.
  for (const std::string &text : {std::string("k\\udc00"), std::string("k\xed\xb0\x80"), std::string("k\xed\xa0\x80")}) {
    const std::string answer = nobody_->run("\"" + text + "\"");
    EXPECT_NE(std::string::npos, answer.find("Surrogate character encoded (U+D800 to U+DFFF)")) << answer;
  }
  expect_unharmed("lone surrogates");
}

}  // namespace hostile_users_test
}  // namespace
