// Object keys that are not UTF-8 (surrogate halves among them, encoded or escaped), sent by clients of a real server:
// in a filter's object, in the object a map's function makes, in documents to insert, in an update, a nested update
// and a replacement, and as a value to insert, over the driver port and over the HTTP endpoint, by a user who may
// only read the table and by the administrator. Each query is answered with the UTF-8 error as it is read, nothing of
// it is stored, and the server goes on serving; the same through the server of a two-server table that is not the
// table's primary, so that nothing reaches the primary either. A pair of escaped halves is one character.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "e2e/driver.hpp"
#include "e2e/http_query.hpp"
#include "e2e/replicated_table.hpp"
#include "e2e/server_cluster.hpp"
#include "e2e/served_table.hpp"
#include "e2e/server_process.hpp"

namespace {
namespace utf8_strings_test {

using e2e::driver_t;

const std::string table = R"js([15,[[14,["test"]],"docs"]])js";
const std::string one = "[16,[" + table + ",1]]";

// The documents in the table before the queries, and after them.
const std::vector<std::string> documents = {R"js({"id":1,"nested":{"a":1},"v":"one"})js",
                                            R"js({"id":2,"nested":{"a":2},"v":"two"})js"};

const char *const reader = "reader";
const char *const reader_password = "reader pass";

struct bad_key_t {
  const char *what;
  // The key as it stands between the quotes of the query text: raw bytes, or JSON escapes.
  std::string bytes;
  // The refusal: the datum layer's UTF-8 error (the bytes before the reported position, those of a sequence that
  // does not decode escaped, why, and that position), or the reader's for a text that is no JSON.
  std::string message;
};

std::string not_utf8(const std::string &error) { return "Server could not parse query: " + error; }

const std::vector<bad_key_t> bad_keys = {
    {"byte 0xFF", "k\xff",
     not_utf8("String `k` (truncated) is not a UTF-8 string; Invalid initial byte seen at position 1.")},
    {"stray continuation byte", "k\x80",
     not_utf8("String `k` (truncated) is not a UTF-8 string; Invalid initial byte seen at position 1.")},
    {"overlong '/' in two bytes", "k\xc0\xaf",
     not_utf8("String `k\\\\xC0` (truncated) is not a UTF-8 string; Overlong encoding seen at position 2.")},
    {"overlong '/' in three bytes", "k\xe0\x80\xaf",
     not_utf8("String `k\\\\xE0\\\\x80` (truncated) is not a UTF-8 string; Overlong encoding seen at position 3.")},
    {"U+110000", "k\xf4\x90\x80\x80",
     not_utf8("String `k\\\\xF4\\\\x90\\\\x80` (truncated) is not a UTF-8 string; Non-Unicode character encoded "
              "(beyond U+10FFFF) at position 4.")},
    {"an encoded high surrogate", "k\xed\xa0\x80",
     not_utf8("String `k\\\\xED\\\\xA0` (truncated) is not a UTF-8 string; Surrogate character encoded (U+D800 to "
              "U+DFFF) at position 3.")},
    {"an encoded low surrogate", "k\xed\xb0\x80",
     not_utf8("String `k\\\\xED\\\\xB0` (truncated) is not a UTF-8 string; Surrogate character encoded (U+D800 to "
              "U+DFFF) at position 3.")},
    {"a pair encoded half by half", "k\xed\xa0\xbd\xed\xb8\x80",
     not_utf8("String `k\\\\xED\\\\xA0` (truncated) is not a UTF-8 string; Surrogate character encoded (U+D800 to "
              "U+DFFF) at position 3.")},
    // The reader writes a lone escaped low half as its three bytes, which the UTF-8 check then refuses.
    {"an escaped low surrogate", "k\\udc00",
     not_utf8("String `k\\\\xED\\\\xB0` (truncated) is not a UTF-8 string; Surrogate character encoded (U+D800 to "
              "U+DFFF) at position 3.")},
    {"an escaped high surrogate", "k\\ud800", "Client is buggy (failed to deserialize query)."},
    {"an escaped high surrogate before another escape", "k\\ud800\\u0041",
     "Client is buggy (failed to deserialize query)."},
};

struct operation_t {
  const char *what;
  // The term with the key, a JSON string.
  std::function<std::string(const std::string &key)> term;
};

const std::vector<operation_t> operations = {
    {"filter", [](const std::string &k) { return "[39,[" + table + ",{" + k + ":1}]]"; }},
    {"map", [](const std::string &k) { return "[38,[" + table + ",[69,[[2,[1]],{" + k + ":[10,[1]]}]]]]"; }},
    {"insert", [](const std::string &k) { return "[56,[" + table + ",{\"id\":3," + k + ":1}]]"; }},
    {"update", [](const std::string &k) { return "[53,[" + table + ",{" + k + ":1}]]"; }},
    {"nested update", [](const std::string &k) { return "[53,[" + one + ",{\"nested\":{" + k + ":1}}]]"; }},
    {"replace", [](const std::string &k) { return "[55,[" + one + ",{\"id\":1," + k + ":1}]]"; }},
    {"insert as a value", [](const std::string &k) { return "[56,[" + table + ",{\"id\":3,\"v\":" + k + "}]]"; }},
};

// The answer to a query whose text holds the key.
std::string refusal(const bad_key_t &key) { return R"js({"t":16,"r":[")js" + key.message + R"js("],"b":[]})js"; }

// A client of one server, over one of its ports, as one user.
struct client_t {
  std::string what;
  std::function<std::string(const std::string &term)> run;
};

std::vector<client_t> clients_of(int driver_port, int http_port, const std::string &admin_password) {
  auto as_driver = [](std::shared_ptr<driver_t> driver) {
    return [driver](const std::string &term) { return driver->run(term); };
  };
  auto over_http = [](std::shared_ptr<e2e::http_query_client_t> http) {
    return [http](const std::string &term) { return http->run(term); };
  };
  return {
      {"the reader on the driver port", as_driver(std::make_shared<driver_t>(driver_port, reader, reader_password))},
      {"the administrator on the driver port", as_driver(std::make_shared<driver_t>(driver_port, admin_password))},
      {"the reader over HTTP",
       over_http(std::make_shared<e2e::http_query_client_t>(http_port, reader, reader_password))},
      {"the administrator over HTTP",
       over_http(std::make_shared<e2e::http_query_client_t>(http_port, "admin", admin_password))},
  };
}

std::string atom(const std::string &json) { return R"js({"t":1,"r":[)js" + json + "]}"; }

// The documents, and a user who may read the table and nothing else.
void fill_table_and_add_reader(driver_t *admin) {
  for (const std::string &doc : documents) {
    const std::string inserted = admin->run("[56,[" + table + "," + doc + "]]");
    EXPECT_NE(std::string::npos, inserted.find(R"js("inserted":1)js")) << inserted;
  }
  const std::string user = admin->run(R"js([56,[[15,[[14,["quillmoor"]],"users"]],{"id":")js" +
                                      std::string(reader) + R"js(","password":")js" + reader_password + "\"}]]");
  EXPECT_NE(std::string::npos, user.find(R"js("inserted":1)js")) << user;
  const std::string granted = admin->run("[188,[" + table + ",\"" + reader + R"js(",{"read":true}]])js");
  EXPECT_NE(std::string::npos, granted.find(R"js("granted":1)js")) << granted;
}

// Every operation with every key through every client: each is answered with the UTF-8 error, and the connection
// still serves a read afterwards.
void expect_every_query_refused(const std::vector<client_t> &clients) {
  for (const client_t &client : clients) {
    for (const operation_t &operation : operations) {
      for (const bad_key_t &key : bad_keys) {
        SCOPED_TRACE(client.what + ", " + operation.what + ", " + key.what);
        EXPECT_EQ(refusal(key), client.run(operation.term("\"" + key.bytes + "\"")));
      }
      const std::string after = client.run(one);
      EXPECT_NE(std::string::npos, after.find(documents[0])) << client.what << " after " << operation.what << ": "
                                                             << after;
    }
  }
}

// The table holds exactly the documents it held before.
void expect_documents_unchanged(driver_t *admin) {
  std::vector<std::string> held = admin->read_all(table);
  std::sort(held.begin(), held.end());
  EXPECT_EQ(documents, held);
}

TEST(Utf8Strings, KeysThatAreNotUtf8AreRefusedAsTheQueryIsRead) {
  const std::string admin_password = "solo pass";
  const e2e::server_dir_t dir({"-n", "solo", "--initial-password", admin_password});
  std::unique_ptr<e2e::server_process_t> server = dir.start();
  const int driver_port = 28015 + dir.offset();
  {
    driver_t admin(driver_port, admin_password);
    EXPECT_NE(std::string::npos, admin.run(R"js([57,["test"]])js").find(R"js("dbs_created":1)js"));
    EXPECT_NE(std::string::npos, admin.run(R"js([60,[[14,["test"]],"docs"]])js").find(R"js("tables_created":1)js"));
    EXPECT_EQ(atom(R"js({"ready":1})js"), admin.run("[177,[" + table + "]]"));
    fill_table_and_add_reader(&admin);

    expect_every_query_refused(clients_of(driver_port, 8080 + dir.offset(), admin_password));
    expect_documents_unchanged(&admin);

    // A pair of escaped halves is one character, stored and answered as its four bytes, in a key and in a value.
    const std::string inserted = admin.run("[56,[" + table + R"js(,{"id":3,"\ud83d\ude00":"\ud83d\ude00"}]])js");
    EXPECT_NE(std::string::npos, inserted.find(R"js("inserted":1)js")) << inserted;
    EXPECT_EQ(atom("{\"id\":3,\"\xF0\x9F\x98\x80\":\"\xF0\x9F\x98\x80\"}"), admin.run("[16,[" + table + ",3]]"));
  }

  e2e::stop_cleanly(std::move(server));
}

TEST(Utf8Strings, TheServerThatIsNotThePrimaryRefusesThemAndThePrimaryLives) {
  e2e::server_cluster_t cluster({"alpha", "beta"});
  std::optional<e2e::table_status_t> status;
  std::string answer;
  ASSERT_TRUE(e2e::create_table_on_every_server(&cluster, 1, std::chrono::seconds(120), &status, &answer)) << answer;
  ASSERT_EQ(1u, status->shards.size()) << e2e::describe(*status);
  ASSERT_EQ(1u, status->shards[0].primary_replicas.size()) << e2e::describe(*status);
  const size_t primary = cluster.index_of(status->shards[0].primary_replicas[0]);
  ASSERT_LT(primary, cluster.size());
  const size_t other = 1 - primary;
  {
    const std::unique_ptr<driver_t> admin = cluster.driver(other);
    fill_table_and_add_reader(admin.get());

    const int driver_port = cluster.driver_port(other);
    expect_every_query_refused(clients_of(driver_port, driver_port - 28015 + 8080, ""));
    expect_documents_unchanged(admin.get());
    // The primary still serves, and holds the same documents.
    expect_documents_unchanged(cluster.driver(primary).get());
  }
  EXPECT_TRUE(cluster.running(primary));
  EXPECT_TRUE(cluster.running(other));
}

}  // namespace utf8_strings_test
}  // namespace
