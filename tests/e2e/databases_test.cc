// A real server serving user databases over the driver port: databases created, listed and dropped, the rows of
// the system database's tables that show them, users created, granted and refused, and tables that keep their
// documents and indexes across a restart of the server, read also straight from the server's own stores, and a
// table's shards and name changed through reconfigure and through its configuration row, with the refusals of what
// one server cannot hold.

#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "e2e/driver.hpp"
#include "e2e/server_process.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace databases_test {

using e2e::driver_t;

// SetUp gives this password to the new directory and admin() connects with it, so both have to use
// the same constant.
const char *const password = "s3cret pass";

// A query and its whole answer frame. In the answer, "<id>" stands for any UUID and "<any>" for any text.
struct step_t {
  // JSON text handed to driver_t::run as it stands.
  std::string query;
  // Compared as text, not as parsed JSON, so key order, spacing and row order count. A bare
  // "<any>" accepts an error answer too, so it suits steps whose result a later step proves.
  std::string answer;
};

// Turns expected into a regular expression from left to right: a placeholder becomes its pattern,
// and any other character is escaped to stand for itself. For example, {"id":"<id>"} keeps its
// braces and quotes as literals and accepts a UUID between the inner quotes.
bool answer_matches(const std::string &expected, const std::string &actual) {
  std::string pattern;
  for (size_t at = 0; at < expected.size();) {
    // Near the end of the text compare() sees fewer than four characters and reports a difference,
    // so a cut-off placeholder such as "<id" is taken literally and nothing is read past the end.
    if (expected.compare(at, 4, "<id>") == 0) {
      // Lower-case hex digits only. Two "<id>" in one answer are matched independently and need
      // not be the same UUID.
      pattern += "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}";
      at += 4;
    } else if (expected.compare(at, 5, "<any>") == 0) {
      // Also matches nothing at all, but does not cross a line break; the text after the
      // placeholder must still match.
      pattern += ".*";
      at += 5;
    } else {
      // The brackets, braces, dots and parentheses of the answers would otherwise act as regex
      // operators.
      pattern += e2e::regex_escape(expected.substr(at, 1));
      ++at;
    }
  }
  // regex_match has to cover the whole answer, so extra text before or after the expected frame
  // fails the step.
  return std::regex_match(actual, std::regex(pattern));
}

// Runs the steps in order on one connection; later steps rely on what earlier ones changed. A
// mismatch is recorded without stopping the run, so one broken step can make the following ones
// fail as well, and the first reported failure is the one to look at.
void run_steps(driver_t *driver, const std::vector<step_t> &steps) {
  for (const step_t &step : steps) {
    // Run once and kept for both the check and the message, because many queries change data and
    // would answer differently a second time.
    const std::string answer = driver->run(step.query);
    EXPECT_TRUE(answer_matches(step.answer, answer)) << step.query << "\n  answered " << answer;
  }
}

// The error answer of a failed operation (query state 0) with that message.
std::string op_failed(const std::string &message) {
  // The message goes in without JSON escaping: a double quote or backslash in it must be written
  // as it appears in the frame. The backticks and single quotes used here need nothing.
  return R"js({"t":18,"e":4100000,"r":[")js" + message + R"js("],"b":[]})js";
}
// The refusal of an operation that the user lacks the permission for.
std::string refused(const std::string &user, const std::string &permission) {
  // Carries a different "e" code from op_failed, so the two are not interchangeable even when the
  // message is about permissions. refused("bob", "read") expects "User `bob` does not have the
  // required `read` permission."
  return R"js({"t":18,"e":6000000,"r":["User `)js" + user + "` does not have the required `" + permission +
         R"js(` permission."],"b":[]})js";
}
// The answer frame that holds one value. The value sits inside the "r" list, so an array is nested
// twice: atom("[]") is {"t":1,"r":[[]]}. Table rows that come back as a sequence have another
// frame, with "t":2 and "n", and are written out in the steps.
std::string atom(const std::string &json) { return R"js({"t":1,"r":[)js" + json + "]}"; }

// A data directory whose administrator has the password above, and the server on it.
class ServedDatabases : public testing::Test {
 protected:
  // googletest builds a new fixture for each test, so no test sees another's databases or users.
  // The directory must exist before start() serves it, and the offset is chosen once so that a
  // restart comes back on the same port.
  void SetUp() override {
    e2e::create_directory(dir(), {"-n", "served", "--initial-password", password});
    offset_ = e2e::free_port_offset();
    start();
  }
  // Makes a clean shutdown part of each test, since stop() checks the exit code and the error
  // output.
  void TearDown() override { stop(); }

  std::string dir() const { return tmp_.path() + "/data"; }
  // An offset of 10 gives port 28025.
  int driver_port() const { return 28015 + offset_; }

  void start() {
    server_ = std::make_unique<e2e::server_process_t>(e2e::serve_args(dir(), offset_));
    // Returning only after the ready line lets callers connect at once. The message is evaluated
    // only when the assertion fails, so finish() is not called on a server that came up.
    ASSERT_TRUE(server_->wait_for_line("Server ready, ").has_value()) << server_->finish().err;
  }
  // Stops the server with SIGINT; it ends cleanly and silently.
  void stop() {
    // Nothing is running after an earlier stop(), which lets TearDown call this unconditionally.
    if (server_ == nullptr)
      return;
    server_->send_signal(SIGINT);
    const test_support::child_result_t res = server_->finish();
    EXPECT_EQ(0, res.exit_code) << res.err;
    // Once the warning that the helper takes out is gone, error output must be empty; any other
    // line fails the test.
    EXPECT_EQ("", e2e::without_secret_warning(res.err));
    // Marks the server as stopped for a later stop() and leaves the place free for start().
    server_.reset();
  }
  // Opens a new connection on each call, owned by the caller. In run_steps(admin().get(), ...) the
  // temporary lives until the whole call has ended, so the raw pointer stays valid for all the
  // steps.
  std::unique_ptr<driver_t> admin() { return std::make_unique<driver_t>(driver_port(), password); }

  test_support::temp_dir_t tmp_;
  int offset_ = 0;
  // Declared after tmp_ and therefore destroyed before it, so the process object goes before the
  // directory it serves.
  std::unique_ptr<e2e::server_process_t> server_;
};

const std::string quillmoor = R"js([14,["quillmoor"]])js";
// Query terms are kept as text and spliced into larger ones: system_table("users") gives
// [15,[[14,["quillmoor"]],"users"]].
std::string system_table(const std::string &name) { return "[15,[" + quillmoor + ",\"" + name + "\"]]"; }
const std::string test_db = R"js([14,["test"]])js";
// These strings are initialized in the order they are declared, so docs has to stay above
// all_docs, which is built from it.
const std::string docs = R"js([15,[[14,["test"]],"docs"]])js";
// The documents of the table in the order of their ids.
const std::string all_docs = "[41,[" + docs + R"js(,"id"]])js";
// The table read from this server's own stores, past the primary.
const std::string direct_docs = R"js([15,[[14,["test"]],"docs"],{"read_mode":"_debug_direct"}])js";
// Orders a sequence by id, so that the textual comparison does not depend on the order in which
// rows arrive. The answer is then one array, to be expected through atom() and not as a "t":2
// frame.
std::string sorted(const std::string &sequence) { return "[41,[" + sequence + R"js(,"id"]])js"; }

// The listing is repeated after the changes, so each creation or drop is seen in the server's
// state as well as in its own answer. The last listing equals the first: both databases made on
// the way are gone again.
TEST_F(ServedDatabases, DatabasesAreCreatedListedAndDroppedBesideTheSystemDatabase) {
  run_steps(
      admin().get(),
      {
          {"[59,[]]", atom(R"js(["quillmoor"])js")},
          {R"js([57,["test"]])js",
           atom(R"js({"config_changes":[{"new_val":{"id":"<id>","name":"test"},"old_val":null}],)js"
                R"js("dbs_created":1})js")},
          {R"js([57,["test"]])js", op_failed("Database `test` already exists.")},
          {R"js([57,["quillmoor"]])js", op_failed("Database `quillmoor` already exists.")},
          {"[59,[]]", atom(R"js(["quillmoor","test"])js")},
          {"[62,[" + test_db + "]]", atom("[]")},
          {"[62,[" + quillmoor + "]]",
           atom(R"js(["cluster_config","current_issues","db_config","jobs","logs","permissions","server_config",)js"
                R"js("server_status","stats","table_config","table_status","users"])js")},
          {system_table("db_config"), R"js({"t":2,"r":[{"id":"<id>","name":"test"}],"n":[]})js"},
          {R"js([58,["quillmoor"]])js", op_failed("Database `quillmoor` is special; you can't delete it.")},
          {R"js([58,["test"]])js",
           atom(R"js({"config_changes":[{"new_val":null,"old_val":{"id":"<id>","name":"test"}}],)js"
                R"js("dbs_dropped":1,"tables_dropped":0})js")},
          {"[59,[]]", atom(R"js(["quillmoor"])js")},
          {test_db, op_failed("Database `test` does not exist.")},
          // The db_config table creates and drops databases too.
          {"[56,[" + system_table("db_config") + R"js(,{"name":"made"}]])js",
           atom(R"js({"deleted":0,"errors":0,"generated_keys":["<id>"],"inserted":1,"replaced":0,"skipped":0,)js"
                R"js("unchanged":0})js")},
          {"[59,[]]", atom(R"js(["made","quillmoor"])js")},
          {"[54,[[39,[" + system_table("db_config") + R"js(,{"name":"made"}]]]])js",
           atom(R"js({"deleted":1,"errors":0,"inserted":0,"replaced":0,"skipped":0,"unchanged":0})js")},
          {"[59,[]]", atom(R"js(["quillmoor"])js")},
      });
}

// Answers show the keys of a document in alphabetical order, whatever order they were inserted in:
// {"id":1,"v":"a","n":1} comes back as {"id":1,"n":1,"v":"a"}.
TEST_F(ServedDatabases, TablesKeepTheirDocumentsAndIndexesAcrossARestart) {
  const std::string table_row =
      R"js({"db":"test","durability":"hard","id":"<id>","indexes":<indexes>,"name":"docs",)js"
      R"js("primary_key":"id","shards":[{"nonvoting_replicas":[],"primary_replica":"served",)js"
      R"js("replicas":["served"]}],"write_acks":"majority"})js";
  // Fills in the index list on a copy, so one template serves the table before it has an index,
  // with "[]", and after, with ["v"].
  auto config_row = [&](const std::string &indexes) {
    std::string row = table_row;
    // 9 is the length of "<indexes>". The marker must be gone before matching, because
    // answer_matches knows only "<id>" and "<any>" and would take it literally.
    row.replace(row.find("<indexes>"), 9, indexes);
    return row;
  };
  // Holds only for a table that is fully up, so the step that expects this row comes after the one
  // answered with "ready":1.
  const std::string status_row =
      R"js({"db":"test","id":"<id>","name":"docs","raft_leader":"served","shards":[{"primary_replicas":["served"],)js"
      R"js("replicas":[{"server":"served","state":"ready"}]}],"status":{"all_replicas_ready":true,)js"
      R"js("ready_for_outdated_reads":true,"ready_for_reads":true,"ready_for_writes":true}})js";
  // Changing one field and giving a document new content are both counted as one replaced
  // document.
  const std::string written = R"js({"deleted":0,"errors":0,"inserted":0,"replaced":1,"skipped":0,"unchanged":0})js";
  {
    // The block closes this connection before the server is stopped.
    const std::unique_ptr<driver_t> driver = admin();
    // Document 1 goes from n 1 to n 10, document 2 loses n when its whole content is replaced, and
    // document 3 is deleted. That leaves {"id":1,"n":10,"v":"a"} and {"id":2,"v":"c"}, which the
    // steps after the restart expect unchanged.
    run_steps(
        driver.get(),
        {
            {R"js([57,["test"]])js", "<any>"},
            {"[60,[" + test_db + R"js(,"docs"]])js", atom(R"js({"config_changes":[{"new_val":)js" + config_row("[]") +
                                                          R"js(,"old_val":null}],"tables_created":1})js")},
            {"[60,[" + test_db + R"js(,"docs"]])js", op_failed("Table `test.docs` already exists.")},
            {"[177,[" + docs + "]]", atom(R"js({"ready":1})js")},
            {"[62,[" + test_db + "]]", atom(R"js(["docs"])js")},
            {"[56,[" + docs + R"js(,[2,[{"id":1,"v":"a","n":1},{"id":2,"v":"b","n":2},{"id":3,"v":"b","n":3}]]]])js",
             atom(R"js({"deleted":0,"errors":0,"inserted":3,"replaced":0,"skipped":0,"unchanged":0})js")},
            {"[16,[" + docs + ",1]]", atom(R"js({"id":1,"n":1,"v":"a"})js")},
            {"[16,[" + docs + ",9]]", atom("null")},
            {sorted("[78,[" + docs + ",1,3]]"), atom(R"js([{"id":1,"n":1,"v":"a"},{"id":3,"n":3,"v":"b"}])js")},
            {sorted("[182,[" + docs + ",2,4]]"), atom(R"js([{"id":2,"n":2,"v":"b"},{"id":3,"n":3,"v":"b"}])js")},
            {sorted("[39,[" + docs + R"js(,{"v":"b"}]])js"),
             atom(R"js([{"id":2,"n":2,"v":"b"},{"id":3,"n":3,"v":"b"}])js")},
            {"[53,[[16,[" + docs + R"js(,1]],{"n":10}]])js", atom(written)},
            {"[55,[[16,[" + docs + R"js(,2]],{"id":2,"v":"c"}]])js", atom(written)},
            {"[54,[[16,[" + docs + ",3]]]]",
             atom(R"js({"deleted":1,"errors":0,"inserted":0,"replaced":0,"skipped":0,"unchanged":0})js")},
            {all_docs, atom(R"js([{"id":1,"n":10,"v":"a"},{"id":2,"v":"c"}])js")},
            {sorted(direct_docs), atom(R"js([{"id":1,"n":10,"v":"a"},{"id":2,"v":"c"}])js")},
            {"[16,[" + direct_docs + ",2]]", atom(R"js({"id":2,"v":"c"})js")},
            // One index is dropped again, the other stays for the restart.
            {"[75,[" + docs + R"js(,"gone"]])js", atom(R"js({"created":1})js")},
            {"[75,[" + docs + R"js(,"v"]])js", atom(R"js({"created":1})js")},
            {"[75,[" + docs + R"js(,"v"]])js", op_failed("Index `v` already exists on table `test.docs`.")},
            {"[140,[" + docs + R"js(,"v"]])js",
             R"js({"t":1,"r":[[{"function":<any>,"geo":false,"index":"v","multi":false,)js"
             R"js("outdated":false,"query":<any>,"ready":true}]]})js"},
            {"[76,[" + docs + R"js(,"gone"]])js", atom(R"js({"dropped":1})js")},
            {"[76,[" + docs + R"js(,"gone"]])js", op_failed("Index `gone` does not exist on table `test.docs`.")},
            {"[77,[" + docs + "]]", atom(R"js(["v"])js")},
            {sorted("[78,[" + docs + R"js(,"c"],{"index":"v"}])js"), atom(R"js([{"id":2,"v":"c"}])js")},
            {system_table("table_config"), R"js({"t":2,"r":[)js" + config_row(R"js(["v"])js") + R"js(],"n":[]})js"},
            {system_table("table_status"), R"js({"t":2,"r":[)js" + status_row + R"js(],"n":[]})js"},
            {"[43,[" + system_table("_debug_table_status") + "]]", atom("1")},
        });
  }
  // stop() also checks that the first process ended cleanly; start() then serves the same
  // directory on the same port.
  stop();
  start();
  // Needs a new connection, as the earlier one belonged to the stopped process. Nothing is written
  // again before the reads, so documents, index and configuration can come only from what the
  // directory kept. The table is dropped last, and its old_val shows the index once more.
  run_steps(
      admin().get(),
      {
          {"[177,[" + docs + "]]", atom(R"js({"ready":1})js")},
          {all_docs, atom(R"js([{"id":1,"n":10,"v":"a"},{"id":2,"v":"c"}])js")},
          {sorted(direct_docs), atom(R"js([{"id":1,"n":10,"v":"a"},{"id":2,"v":"c"}])js")},
          {"[139,[" + docs + R"js(,"v"]])js",
           R"js({"t":1,"r":[[{"function":<any>,"geo":false,"index":"v","multi":false,)js"
           R"js("outdated":false,"query":<any>,"ready":true}]]})js"},
          {sorted("[78,[" + docs + R"js(,"a"],{"index":"v"}])js"), atom(R"js([{"id":1,"n":10,"v":"a"}])js")},
          {system_table("table_config"), R"js({"t":2,"r":[)js" + config_row(R"js(["v"])js") + R"js(],"n":[]})js"},
          {"[61,[" + test_db + R"js(,"docs"]])js", R"js({"t":1,"r":[{"config_changes":[{"new_val":null,"old_val":)js" +
                                                       config_row(R"js(["v"])js") + R"js(}],"tables_dropped":1}]})js"},
          {"[62,[" + test_db + "]]", atom("[]")},
      });
}

TEST_F(ServedDatabases, UsersAreGrantedPermissionsAndRefusedWithoutThem) {
  // Stays open for the whole test, so the administrator can change bob's permissions between bob's
  // two connections.
  const std::unique_ptr<driver_t> driver = admin();
  // The grant to bob comes before bob is inserted on purpose: the same kind of query is refused
  // for an unknown user and succeeds later.
  run_steps(driver.get(),
            {
                {R"js([57,["test"]])js", "<any>"},
                {"[60,[" + test_db + R"js(,"docs"]])js", "<any>"},
                {"[177,[" + docs + "]]", atom(R"js({"ready":1})js")},
                {"[56,[" + docs + R"js(,{"id":1}]])js", "<any>"},
                {"[188,[" + test_db + R"js(,"bob",{"read":true}]])js", op_failed("User `bob` not found.")},
                {"[56,[" + system_table("users") + R"js(,{"id":"bob","password":"bob's"}]])js",
                 atom(R"js({"deleted":0,"errors":0,"inserted":1,"replaced":0,"skipped":0,"unchanged":0})js")},
            });
  {
    // Without permissions bob may connect and nothing more.
    driver_t bob(driver_port(), "bob", "bob's");
    // The refused insert of document 2 must leave nothing behind: the same insert is repeated
    // after the grants and has to report "inserted":1. The refused grant is an op_failed answer,
    // unlike the refusals of reads, writes and configuration.
    run_steps(&bob, {
                        {"[16,[" + docs + ",1]]", refused("bob", "read")},
                        {"[56,[" + docs + R"js(,{"id":2}]])js", refused("bob", "write")},
                        {R"js([57,["other"]])js", refused("bob", "config")},
                        {"[60,[" + test_db + R"js(,"more"]])js", refused("bob", "config")},
                        {system_table("users"),
                         R"js({"t":18,"e":6000000,"r":["Only administrators may access system tables."],"b":[]})js"},
                        {"[188,[" + test_db + R"js(,"bob",{"write":true}]])js",
                         op_failed("Only administrators can grant permissions.")},
                    });
  }
  // Read is granted on the database and write on the table alone. The permissions table shows the
  // difference in its ids: user and one UUID for the database, user and two UUIDs for the table.
  run_steps(
      driver.get(),
      {
          {"[188,[" + test_db + R"js(,"bob",{"read":true}]])js",
           atom(R"js({"granted":1,"permissions_changes":[{"new_val":{"read":true},"old_val":null}]})js")},
          {"[188,[" + docs + R"js(,"bob",{"write":true}]])js",
           atom(R"js({"granted":1,"permissions_changes":[{"new_val":{"write":true},"old_val":null}]})js")},
          {system_table("permissions"),
           R"js({"t":2,"r":[{"id":["admin"],"permissions":{"config":true,"connect":true,"read":true,"write":true}},)js"
           R"js({"database":"test","id":["bob","<id>"],"permissions":{"read":true}},)js"
           R"js({"database":"test","id":["bob","<id>","<id>"],"permissions":{"write":true},"table":"docs"}],)js"
           R"js("n":[]})js"},
      });
  // Reading document 1 works through the database's grant and inserting document 2 through the
  // table's. Neither brings the config permission, so creating a database or an index is still
  // refused.
  driver_t bob(driver_port(), "bob", "bob's");
  run_steps(&bob, {
                      {"[16,[" + docs + ",1]]", atom(R"js({"id":1})js")},
                      {"[56,[" + docs + R"js(,{"id":2}]])js",
                       atom(R"js({"deleted":0,"errors":0,"inserted":1,"replaced":0,"skipped":0,"unchanged":0})js")},
                      {R"js([57,["other"]])js", refused("bob", "config")},
                      {"[75,[" + docs + R"js(,"v"]])js", refused("bob", "config")},
                  });
}

TEST_F(ServedDatabases, ATablesLayoutChangesThroughReconfigureAndItsConfigurationRow) {
  const std::string shard = R"js({"nonvoting_replicas":[],"primary_replica":"served","replicas":["served"]})js";
  // Unlike its namesake in the restart test, this one varies the name and the number of shards and
  // keeps the index list empty. config_row("docs", 2) holds the shard text twice, separated by a
  // comma.
  auto config_row = [&](const std::string &name, int shards) {
    std::string row = R"js({"db":"test","durability":"hard","id":"<id>","indexes":[],"name":")js" + name +
                      R"js(","primary_key":"id","shards":[)js";
    for (int i = 0; i < shards; ++i) row += (i == 0 ? std::string() : std::string(",")) + shard;
    return row + R"js(],"write_acks":"majority"})js";
  };
  std::string documents;
  // Ids 0 to 19, joined by commas. The count of 20 is checked after the split into two shards and
  // again after the rename and the return to one, so a lost or doubled document would show.
  for (int id = 0; id < 20; ++id)
    documents += (id == 0 ? std::string() : std::string(",")) + R"js({"id":)js" + std::to_string(id) + "}";
  // Tables are addressed by name, so docs no longer reaches the table once it is renamed.
  const std::string renamed = R"js([15,[[14,["test"]],"renamed"]])js";
  const std::string one_replaced =
      atom(R"js({"deleted":0,"errors":0,"inserted":0,"replaced":1,"skipped":0,"unchanged":0})js");
  // The shard count goes from 1 to 2; the dry run reports 3 as new_val, yet the row read
  // afterwards still has 2. The refusals cover both ends of the range, 0 and 65 shards, and 2
  // replicas on one server. A bad change to the configuration row is reported differently from a
  // bad reconfigure: as an ordinary write result with "errors":1 and first_error, not as an error
  // frame.
  run_steps(
      admin().get(),
      {
          {R"js([57,["test"]])js", "<any>"},
          {"[60,[" + test_db + R"js(,"docs"]])js", "<any>"},
          {"[177,[" + docs + "]]", atom(R"js({"ready":1})js")},
          {"[56,[" + docs + ",[2,[" + documents + "]]]]",
           atom(R"js({"deleted":0,"errors":0,"inserted":20,"replaced":0,"skipped":0,"unchanged":0})js")},
          // Reconfigured into two shards; a dry run changes nothing.
          {"[176,[" + docs + R"js(],{"shards":2,"replicas":1}])js",
           atom(R"js({"config_changes":[{"new_val":)js" + config_row("docs", 2) + R"js(,"old_val":)js" +
                config_row("docs", 1) + R"js(}],"reconfigured":1,"status_changes":<any>})js")},
          {"[176,[" + docs + R"js(],{"shards":3,"replicas":1,"dry_run":true}])js",
           atom(R"js({"config_changes":[{"new_val":)js" + config_row("docs", 3) + R"js(,"old_val":)js" +
                config_row("docs", 2) + R"js(}],"reconfigured":0})js")},
          // What one server cannot hold is refused.
          {"[176,[" + docs + R"js(],{"shards":1,"replicas":2}])js",
           op_failed("Can't put 2 replicas on servers with the tag `default` because there are only 1 servers with "
                     "the tag `default`. It's impossible to have more replicas of the data than there are servers.")},
          {"[176,[" + docs + R"js(],{"shards":0,"replicas":1}])js",
           R"js({"t":18,"e":3000000,"r":["Every table must have at least one shard."],"b":["shards"]})js"},
          {"[176,[" + docs + R"js(],{"shards":65,"replicas":1}])js", op_failed("Maximum number of shards is 64.")},
          {"[177,[" + docs + "]]", atom(R"js({"ready":1})js")},
          {system_table("table_config"), R"js({"t":2,"r":[)js" + config_row("docs", 2) + R"js(],"n":[]})js"},
          {"[43,[" + docs + "]]", atom("20")},
          // The configuration row renames the table and takes it back to one shard.
          {"[53,[" + system_table("table_config") + R"js(,{"name":"renamed"}]])js", one_replaced},
          {"[62,[" + test_db + "]]", atom(R"js(["renamed"])js")},
          {"[53,[" + system_table("table_config") +
               R"js(,{"shards":[2,[{"primary_replica":"served",)js"
               R"js("replicas":[2,["served"]]}]]}]])js",
           one_replaced},
          {"[53,[" + system_table("table_config") + R"js(,{"shards":[2,[]]}]])js",
           atom(R"js({"deleted":0,"errors":1,"first_error":"The change you're trying to make to )js"
                R"js(`quillmoor.table_config` has the wrong format. In `shards`: You must specify at least one )js"
                R"js(shard.","inserted":0,"replaced":0,"skipped":0,"unchanged":0})js")},
          {"[177,[" + renamed + "]]", atom(R"js({"ready":1})js")},
          {system_table("table_config"), R"js({"t":2,"r":[)js" + config_row("renamed", 1) + R"js(],"n":[]})js"},
          {"[43,[" + renamed + "]]", atom("20")},
      });
}

}  // namespace databases_test
}  // namespace
