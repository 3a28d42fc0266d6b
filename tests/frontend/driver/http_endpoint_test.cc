// Tests of the HTTP query endpoint through query_server_t::handle: logging in to open a connection, the refusals,
// queries with their response frames and profile, closing, the query cache later requests share, expiry and the
// answers of interrupted queries.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "auth/login_backoff.hpp"
#include "base/time.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/timing.hpp"
#include "frontend/driver/http_conn_cache.hpp"
#include "frontend/driver/http_endpoint_test_util.hpp"
#include "frontend/driver/server.hpp"
#include "frontend/http/http.hpp"
#include "frontend/query_server.hpp"
#include "query/ql2.pb.h"
#include "query/query_handler.hpp"
#include "query/query_params.hpp"
#include "query/response.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"
#include "support/captured_log.hpp"

namespace {
namespace http_endpoint_test {

using test_support::basic_credentials;
using test_support::decode_frame;
using test_support::query_body;
using test_support::reply_frame_t;
using test_support::start_query;

const std::set<ip_address_t> loopback = {ip_address_t("127.0.0.1")};
const ip_and_port_t local_peer(ip_address_t("127.0.0.1"), port_t(50001));

// The query server of a context in a pool of one thread, answering real queries.
template <class callable_t>
void with_endpoint(callable_t &&body) {
  // The order of the declarations matters: the server is destroyed first, while the context and
  // the names it was given pointers to still exist.
  run_in_thread_pool(
      [&] {
        test_support::endpoint_context_t env;
        server_config_map_client_t names;
        qmo_query_server_t server(loopback, 0, &env.context, &names, server_id_t::generate_server_id());
        body(&env.context, server.get_query_server());
      },
      1);
}

// A query server of a context in a pool of one thread, over a handler of the test's own.
template <class handler_t, class callable_t>
void with_handler(callable_t &&body) {
  // The handler is declared before the server that points to it, so it outlives the server. With a
  // limit of 300 seconds, no connection expires while a test runs.
  run_in_thread_pool(
      [&] {
        test_support::endpoint_context_t env;
        handler_t handler;
        query_server_t server(&env.context, loopback, 0, &handler, 300);
        body(&env.context, &handler, &server);
      },
      1);
}

// Without a `conn_id` the parameter is left out altogether, which is not the same as sending an
// empty one. The peer is a loopback address unless the caller replaces it.
http_req_t request(http_method_t method, const std::string &path, const std::optional<std::string> &conn_id,
                   const std::string &body) {
  http_req_t req(path);
  req.method = method;
  req.peer = local_peer;
  if (conn_id)
    req.query_params["conn_id"] = *conn_id;
  req.body = body;
  return req;
}

// Nothing pulses `never`, so the request cannot be given up from the client's side and ends when
// the server has dealt with it.
http_res_t serve(query_server_t *server, const http_req_t &req) {
  http_res_t res;
  cond_t never;
  server->handle(req, &res, &never);
  return res;
}

// "(none)" tells a header that is missing from one that is there but empty.
std::string header(const http_res_t &res, const std::string &name) {
  const auto it = res.header_lines.find(name);
  return it == res.header_lines.end() ? "(none)" : it->second;
}

// The loopback peer set by `request` and the local Host header are both needed for the default
// login, because admin's empty password is refused without either of them. Returns the new
// connection's id, which is the body of the answer.
std::string open_connection(query_server_t *server, const std::string &user = "admin",
                            const std::string &password = "") {
  http_req_t req = request(http_method_t::POST, "/open-new-connection", std::nullopt, "");
  req.add_header_line("Host", "localhost:8080");
  req.add_header_line("Authorization", basic_credentials(user, password));
  const http_res_t res = serve(server, req);
  EXPECT_EQ(200, res.code);
  return res.body;
}

// A failed query is also expected to come back as code 200 with a binary body: whether it
// succeeded is told by the frame, not by the HTTP code.
reply_frame_t run(query_server_t *server, const std::string &conn_id, int64_t token, const std::string &query) {
  const http_res_t res = serve(server, request(http_method_t::POST, "/", conn_id, query_body(token, query)));
  EXPECT_EQ(200, res.code) << query;
  EXPECT_EQ("application/octet-stream", header(res, "content-type")) << query;
  return decode_frame(res.body);
}

// The cases vary one thing at a time. An empty admin password needs both a loopback peer and a
// Host that names the local machine, while a user with a password gets in from a remote address
// and without a Host.
TEST(HttpEndpointTest, OpeningAConnectionNeedsValidCredentials) {
  struct case_t {
    const char *what;
    std::optional<std::string> authorization;
    ip_address_t peer;
    std::optional<std::string> host;
    int code;
  };
  // An address reserved for documentation, so it is not a loopback one.
  const ip_address_t remote("192.0.2.7");
  const std::optional<std::string> local_host = std::string("localhost:8080");
  const std::optional<std::string> no_host;
  const std::string admin = basic_credentials("admin", "");
  const std::vector<case_t> cases = {
      {"admin without password from loopback", admin, local_peer.ip(), local_host, 200},
      {"... with a loopback address as the host", admin, local_peer.ip(), std::string("127.0.0.1:8080"), 200},
      {"... with the IPv6 loopback address as the host", admin, local_peer.ip(), std::string("[::1]"), 200},
      {"user with password", basic_credentials("heron", "plover"), remote, no_host, 200},
      {"empty admin password from afar", admin, remote, local_host, 401},
      // A browser page of another site whose name resolves to a loopback address sends that name.
      {"empty admin password for another site's page", admin, local_peer.ip(), std::string("rebound.example:8080"),
       401},
      {"empty admin password for a name under localhost", admin, local_peer.ip(), std::string("localhost.example"),
       401},
      {"empty admin password without a host", admin, local_peer.ip(), no_host, 401},
      {"wrong password", basic_credentials("heron", "plovers"), local_peer.ip(), local_host, 401},
      {"password of another user", basic_credentials("admin", "plover"), local_peer.ip(), local_host, 401},
      {"unknown user", basic_credentials("egret", ""), local_peer.ip(), local_host, 401},
      {"no credentials", std::nullopt, local_peer.ip(), local_host, 401},
      {"not Basic", std::string("Bearer abc"), local_peer.ip(), local_host, 401},
  };
  // All cases run against one server, so `ids` can show that no id is repeated from one case to
  // the next.
  with_endpoint([&](query_context_t *context, query_server_t *server) {
    std::set<std::string> ids;
    for (const case_t &k : cases) {
      SCOPED_TRACE(k.what);
      http_req_t req = request(http_method_t::POST, "/open-new-connection", std::nullopt, "");
      req.peer = ip_and_port_t(k.peer, port_t(50002));
      if (k.authorization)
        req.add_header_line("Authorization", *k.authorization);
      if (k.host)
        req.add_header_line("Host", *k.host);
      // Connections opened by earlier cases stay open, so the counter is compared with its value
      // just before the request and not with a fixed number.
      const int64_t connections_before = context->stats.client_connections.get();
      const http_res_t res = serve(server, req);
      ASSERT_EQ(k.code, res.code);
      if (k.code == 200) {
        EXPECT_EQ("text/plain", header(res, "content-type"));
        ASSERT_EQ(24u, res.body.size());
        EXPECT_EQ("==", res.body.substr(22));
        EXPECT_TRUE(ids.insert(res.body).second);
        EXPECT_EQ(connections_before + 1, context->stats.client_connections.get());
      } else {
        EXPECT_EQ("Basic realm=\"Quillmoor\"", header(res, "www-authenticate"));
        EXPECT_EQ("", res.body);
        // A refused login must leave no connection behind.
        EXPECT_EQ(connections_before, context->stats.client_connections.get());
      }
    }
  });
}

// After the free failures from one address, each refused login is answered only after its delay; a request
// without credentials is no login and is answered at once.
TEST(HttpEndpointTest, RepeatedFailedLoginsAreAnsweredLater) {
  with_endpoint([](query_context_t *, query_server_t *server) {
    // No Host header is sent: heron logs in with a password, so the rule for the empty admin
    // password does not come into play.
    const auto open = [&](const std::optional<std::string> &authorization) {
      http_req_t req = request(http_method_t::POST, "/open-new-connection", std::nullopt, "");
      req.peer = ip_and_port_t(ip_address_t("192.0.2.7"), port_t(50002));
      if (authorization)
        req.add_header_line("Authorization", *authorization);
      return serve(server, req).code;
    };
    // Brings the address to exactly `free_failures` failed logins, so the next failure is the
    // first one that has to wait.
    for (int64_t i = 0; i < auth::login_backoff_t::free_failures; ++i) {
      EXPECT_EQ(401, open(basic_credentials("heron", "x")));
      EXPECT_EQ(401, open(std::nullopt));
    }
    // A token that cannot be decoded counts as a failed login just as a wrong password does. Ticks
    // are nanoseconds, hence the factor from milliseconds. Only the lower bound is checked, since
    // a slow machine may take longer.
    for (const std::string &authorization : {basic_credentials("heron", "x"), std::string("Basic !!")}) {
      const ticks_t start = get_ticks();
      EXPECT_EQ(401, open(authorization));
      EXPECT_GE(get_ticks() - start, auth::login_backoff_t::first_delay_ms * 1000000) << authorization;
    }
    // Earlier failures delay logins but do not lock the address out: the right password still
    // opens a connection.
    EXPECT_EQ(200, open(basic_credentials("heron", "plover")));
  });
}

TEST(HttpEndpointTest, RefusedLoginsAreLoggedWithTheClientsAddressOneLineAnInterval) {
  with_endpoint([](query_context_t *, query_server_t *server) {
    test_support::captured_log_t log;
    // Three different refusals come in quick succession: a user name with a line break in it, a
    // wrong password and a token that cannot be decoded. Only the first gets a line, and the exact
    // comparison below shows that the line does not repeat the name the client sent.
    for (const std::string &authorization :
         {basic_credentials("heron\n", "plover"), basic_credentials("heron", "x"), std::string("Basic !!")}) {
      http_req_t req = request(http_method_t::POST, "/open-new-connection", std::nullopt, "");
      req.peer = ip_and_port_t(ip_address_t("192.0.2.7"), port_t(50002));
      req.add_header_line("Authorization", authorization);
      EXPECT_EQ(401, serve(server, req).code);
    }
    ASSERT_EQ(1u, log.lines.size());
    EXPECT_EQ(log_level_warn, log.lines[0].first);
    EXPECT_EQ("Failed login from 192.0.2.7:50002 (HTTP Basic): Wrong user name or password", log.lines[0].second);
  });
}

TEST(HttpEndpointTest, AConnectionRunsAsTheUserWhoOpenedIt) {
  with_endpoint([](query_context_t *, query_server_t *server) {
    const std::string heron = open_connection(server, "heron", "plover");
    const std::string admin = open_connection(server);
    EXPECT_NE(heron, admin);
    // The client only ever sees the id, so the test takes the connection from the server's table
    // to look at the user its queries run as.
    const counted_t<http_conn_t> heron_conn = server->get_http_conn_cache()->find(heron);
    const counted_t<http_conn_t> admin_conn = server->get_http_conn_cache()->find(admin);
    ASSERT_TRUE(heron_conn.has() && admin_conn.has());
    EXPECT_EQ(auth::user_context_t(auth::username_t("heron"), false),
              heron_conn->get_query_cache()->get_user_context());
    EXPECT_FALSE(heron_conn->get_query_cache()->get_user_context().is_admin());
    EXPECT_TRUE(admin_conn->get_query_cache()->get_user_context().is_admin());
    // The query cache is given the address of the request that opened the connection, here the
    // default peer of `request`.
    EXPECT_EQ(local_peer, heron_conn->get_query_cache()->get_client_addr_port());
  });
}

TEST(HttpEndpointTest, RefusedRequests) {
  struct case_t {
    const char *what;
    http_method_t method;
    std::string path;
    bool with_conn_id;
    std::string body;
    std::string reply;
  };
  const std::string missing = "Required parameter \"conn_id\" missing\n";
  // The first three cases lack the id and share one reply; opening by GET is among them because
  // only a POST opens a connection. Seven bytes are one short of a 64-bit token. The noreply query
  // is well formed and is refused only for its option, since each HTTP request needs an answer.
  const std::vector<case_t> cases = {
      {"query without id", http_method_t::POST, "/", false, query_body(1, "[1, 1, {}]"), missing},
      {"close without id", http_method_t::POST, "/close-connection", false, "", missing},
      {"opening by GET", http_method_t::GET, "/open-new-connection", false, "", missing},
      {"seven bytes", http_method_t::POST, "/", true, "1234567", "Client is buggy (request too small)."},
      {"empty body by GET", http_method_t::GET, "/", true, "", "Client is buggy (request too small)."},
      {"noreply", http_method_t::POST, "/", true, query_body(3, start_query("[2, [1]]", R"js("noreply": true)js")),
       "noreply queries are not supported over HTTP\n"},
  };
  // The cases that send an id all use the same one, so a refusal that closed the connection would
  // show in the query at the end.
  with_endpoint([&](query_context_t *, query_server_t *server) {
    const std::string id = open_connection(server);
    for (const case_t &k : cases) {
      SCOPED_TRACE(k.what);
      const http_res_t res = serve(
          server, request(k.method, k.path, k.with_conn_id ? std::optional<std::string>(id) : std::nullopt, k.body));
      EXPECT_EQ(400, res.code);
      EXPECT_EQ("application/text", header(res, "content-type"));
      EXPECT_EQ(k.reply, res.body);
    }
    // None of them closed the connection.
    EXPECT_EQ(1, run(server, id, 9, start_query("1")).type());
  });
}

TEST(HttpEndpointTest, QueryErrorsAreFramedAnswers) {
  struct case_t {
    const char *what;
    std::string body;
    bool known_id;
    int type;
    std::string data;
  };
  // The requests here are long enough to hold a token, so the errors can be framed under it, with
  // code 200, instead of being refused with 400. The negative token shows that the sign survives
  // the trip. An id that is not in the table is answered the same way, unlike an id that is left
  // out.
  const std::vector<case_t> cases = {
      {"token alone", query_body(-2, ""), true, Response::CLIENT_ERROR,
       R"js(["Client is buggy (failed to deserialize query)."])js"},
      {"broken text", query_body(-2, "[1,"), true, Response::CLIENT_ERROR,
       R"js(["Client is buggy (failed to deserialize query)."])js"},
      {"unknown id", query_body(-2, start_query("1")), false, Response::CLIENT_ERROR,
       R"js(["This HTTP connection is not open."])js"},
      {"runtime error", query_body(-2, start_query(R"js([12, ["no"]])js")), true, Response::RUNTIME_ERROR,
       R"js(["no"])js"},
  };
  with_endpoint([&](query_context_t *, query_server_t *server) {
    const std::string id = open_connection(server);
    for (const case_t &k : cases) {
      SCOPED_TRACE(k.what);
      const http_res_t res = serve(server, request(http_method_t::POST, "/", k.known_id ? id : "nope==", k.body));
      ASSERT_EQ(200, res.code);
      EXPECT_EQ("application/octet-stream", header(res, "content-type"));
      const reply_frame_t frame = decode_frame(res.body);
      EXPECT_EQ(-2, frame.token);
      EXPECT_EQ(k.type, frame.type());
      EXPECT_EQ(k.data, frame.member("r"));
      EXPECT_EQ("[]", frame.member("b"));
    }
  });
}

TEST(HttpEndpointTest, AnsweredQueriesCarryTheirDurationUnlessProfiled) {
  with_endpoint([](query_context_t *, query_server_t *server) {
    const std::string id = open_connection(server);
    // All eight bytes of this token differ, so a swapped byte order or a lost half would change
    // the value that comes back.
    const int64_t token = 0x0102030405060708;
    const reply_frame_t plain = run(server, id, token, start_query("[2, [1, 2]]"));
    EXPECT_EQ(token, plain.token);
    EXPECT_EQ(Response::SUCCESS_ATOM, plain.type());
    // The outer brackets are the list of results and the inner ones the single result, the array
    // [1,2].
    EXPECT_EQ("[[1,2]]", plain.member("r"));
    const rapidjson::Value &profile = plain.object["p"];
    // These are ASSERTs because the accesses after them are valid only on a value of the right
    // type and size.
    ASSERT_TRUE(profile.IsArray());
    ASSERT_EQ(1u, profile.Size());
    // The entry holds nothing but the duration. This sets it apart from the entries of a real
    // profile, which carry a description, as checked below.
    ASSERT_EQ(1u, profile[0].MemberCount());
    ASSERT_TRUE(profile[0].HasMember("duration(ms)"));
    EXPECT_TRUE(profile[0]["duration(ms)"].IsNumber());
    EXPECT_GE(profile[0]["duration(ms)"].GetDouble(), 0.0);

    // A profiled query keeps the profile it made.
    const reply_frame_t profiled = run(server, id, token + 1, start_query("[2, [1, 2]]", R"js("profile": true)js"));
    EXPECT_EQ(Response::SUCCESS_ATOM, profiled.type());
    ASSERT_TRUE(profiled.object["p"].IsArray());
    ASSERT_GE(profiled.object["p"].Size(), 1u);
    EXPECT_TRUE(profiled.object["p"][0].HasMember("description")) << profiled.member("p");
  });
}

// Answers every query with the number of queries its query cache has seen, as a stream would go on in it.
class counting_handler_t : public query_handler_t {
 public:
  // A new cache starts at 0 in the map, so its first query is answered with 1. `caches` keeps the
  // order of the calls, so a test can tell which request used which cache and how many reached the
  // handler at all.
  void run_query(query_params_t *query, ql::response_t *response, const signal_t *) override {
    caches.push_back(query->query_cache);
    response->set_type(Response::SUCCESS_PARTIAL);
    response->set_data(ql::datum_t(static_cast<double>(++seen[query->query_cache])));
  }
  std::map<ql::query_cache_t *, int> seen;
  std::vector<ql::query_cache_t *> caches;
};

TEST(HttpEndpointTest, TheRequestsOfAnIdShareItsQueryCacheUntilItCloses) {
  with_handler<counting_handler_t>([](query_context_t *, counting_handler_t *handler, query_server_t *server) {
    const std::string id = open_connection(server);
    const std::string other = open_connection(server, "heron", "plover");
    // The counts show which cache each request used: `id` gets 1, 2 and 3 although its token
    // changes from 5 to 6, while `other` starts at 1 with the same token 5. The cache therefore
    // goes with the connection id and not with the token.
    EXPECT_EQ("[1]", run(server, id, 5, start_query("1")).member("r"));
    EXPECT_EQ("[2]", run(server, id, 5, "[2]").member("r"));
    EXPECT_EQ("[1]", run(server, other, 5, "[2]").member("r"));
    EXPECT_EQ("[3]", run(server, id, 6, "[3]").member("r"));
    ASSERT_EQ(4u, handler->caches.size());
    // Entries 0 and 1 are the first two requests of `id`, entry 2 is the one of `other`.
    EXPECT_EQ(handler->caches[0], handler->caches[1]);
    EXPECT_NE(handler->caches[0], handler->caches[2]);
    EXPECT_EQ(auth::username_t("heron"), *handler->caches[2]->get_user_context().get_username());

    const http_res_t closed = serve(server, request(http_method_t::POST, "/close-connection", id, ""));
    EXPECT_EQ(200, closed.code);
    EXPECT_EQ("", closed.body);
    // The closed id is turned down before the handler is called, so this request adds nothing to
    // `caches` and its answer carries no duration.
    const reply_frame_t after = run(server, id, 5, "[2]");
    EXPECT_EQ(5, after.token);
    EXPECT_EQ(Response::CLIENT_ERROR, after.type());
    EXPECT_EQ(R"js(["This HTTP connection is not open."])js", after.member("r"));
    EXPECT_FALSE(after.object.HasMember("p"));
    // Closing again, or an id never given out, is no error; the other connection goes on.
    EXPECT_EQ(200, serve(server, request(http_method_t::POST, "/close-connection", id, "")).code);
    // The close is recognised under a longer path too: taken for a query, the empty body would
    // have been refused with 400.
    EXPECT_EQ(200, serve(server, request(http_method_t::POST, "/x/close-connection", "unknown", "")).code);
    EXPECT_EQ("[2]", run(server, other, 7, "[2]").member("r"));
    // Four queries ran before the close and one on `other` after it; the request on the closed id
    // is not among them.
    EXPECT_EQ(5u, handler->caches.size());
  });
}

TEST(HttpEndpointTest, AnIdleConnectionExpires) {
  // Built by hand instead of through `with_endpoint`, because the time limit has to be one second.
  // The inner server only supplies the query handler; the requests go to the outer one and its
  // table.
  run_in_thread_pool(
      [] {
        test_support::endpoint_context_t env;
        server_config_map_client_t names;
        qmo_query_server_t handler(loopback, 0, &env.context, &names, server_id_t::generate_server_id());
        query_server_t server(&env.context, loopback, 0, &handler, 1);
        const std::string id = open_connection(&server);
        // This reference keeps the connection readable after it has expired and left the table.
        const counted_t<http_conn_t> conn = server.get_http_conn_cache()->find(id);
        ASSERT_TRUE(conn.has());
        signal_timer_t give_up(30000);

        // A query counts as use: once the clock has moved on, it moves the connection's last use with it.
        const int64_t opened = conn->last_used();
        while (get_secs() == opened) sleep_interruptible(10, &give_up);
        ASSERT_EQ(Response::SUCCESS_ATOM, run(&server, id, 8, start_query("1")).type());
        // The comparison is strict, which works because the loop above waited until the clock
        // showed a later second than the one the connection was opened in.
        EXPECT_LT(opened, conn->last_used());

        // The connection is interrupted when it expires, so this wait ends at the expiry itself
        // and the test needs no fixed sleep. If that never happens, `give_up` ends the wait.
        wait_interruptible(conn->get_interruptor(), &give_up);
        const reply_frame_t after = run(&server, id, 8, start_query("1"));
        EXPECT_EQ(Response::CLIENT_ERROR, after.type());
        EXPECT_EQ(R"js(["This HTTP connection is not open."])js", after.member("r"));
      },
      1);
}

// Runs nothing: every query waits until it is interrupted.
class blocking_handler_t : public query_handler_t {
 public:
  // Each call stays here until its interruptor is pulsed; the wait then throws, and turning that
  // into an answer is left to the server.
  void run_query(query_params_t *, ql::response_t *, const signal_t *interruptor) override {
    // More than one query may arrive and a condition can be pulsed only once, so later queries
    // must skip the pulse. `two_running` needs no such check, as the count passes 2 only once.
    started.pulse_if_not_already_pulsed();
    if (++running == 2)
      two_running.pulse();
    cond_t never;
    wait_interruptible(&never, interruptor);
  }
  // The number of queries that have started. It is not lowered when one ends.
  int running = 0;
  cond_t started;
  cond_t two_running;
};

TEST(HttpEndpointTest, RequestsInFlightKeepTheirConnectionPastItsClosing) {
  with_handler<blocking_handler_t>([](query_context_t *context, blocking_handler_t *handler, query_server_t *server) {
    const std::string id = open_connection(server);
    // The requests, results and conditions live outside the coroutines, which use them by
    // reference until `done` is pulsed. Only the index is copied, because the loop variable is
    // gone by the time a coroutine resumes.
    const std::vector<http_req_t> requests = {request(http_method_t::POST, "/", id, query_body(21, start_query("1"))),
                                              request(http_method_t::POST, "/", id, query_body(22, start_query("2")))};
    http_res_t results[2];
    cond_t done[2];
    cond_t never;
    for (size_t i = 0; i < 2; ++i) {
      coro_t::spawn_now_dangerously([&, i] {
        server->handle(requests[i], &results[i], &never);
        done[i].pulse();
      });
    }
    signal_timer_t give_up(30000);
    // Both queries must be inside the handler before the connection is closed. A request that
    // looked up the id later would be told that the connection is not open, and not that it was
    // terminated.
    wait_interruptible(&handler->two_running, &give_up);

    EXPECT_EQ(200, serve(server, request(http_method_t::POST, "/close-connection", id, "")).code);
    // Out of the table, but still counted while its requests hold it.
    EXPECT_FALSE(server->get_http_conn_cache()->find(id).has());
    // Two requests hold it, but they share one connection, so the count is 1 and not 2.
    EXPECT_EQ(1, context->stats.client_connections.get());
    for (size_t i = 0; i < 2; ++i) {
      wait_interruptible(&done[i], &give_up);
      ASSERT_EQ(200, results[i].code);
      const reply_frame_t frame = decode_frame(results[i].body);
      // Request 0 carried token 21 and request 1 token 22, so each answer must have reached the
      // request it belongs to.
      EXPECT_EQ(static_cast<int64_t>(21 + i), frame.token);
      EXPECT_EQ(R"js(["This QuQL connection has been terminated."])js", frame.member("r"));
    }
    // `done` is pulsed after `handle` has returned, so by now neither request holds the connection
    // any more.
    EXPECT_EQ(0, context->stats.client_connections.get());
  });
}

TEST(HttpEndpointTest, InterruptedQueriesSayWhy) {
  enum class cause_t { request_given_up, connection_closed, connection_expired, server_stopped };
  struct case_t {
    cause_t cause;
    std::string message;
  };
  // Giving up the request and closing its connection share one message. Expiry names the time
  // limit, and a shutdown has a text of its own, so the server has to find out which signal ended
  // the query.
  const std::vector<case_t> cases = {
      {cause_t::request_given_up, "This QuQL connection has been terminated."},
      {cause_t::connection_closed, "This QuQL connection has been terminated."},
      {cause_t::connection_expired, "HTTP QuQL query timed out after 1 seconds."},
      {cause_t::server_stopped, "Server is shutting down."},
  };
  for (const case_t &k : cases) {
    SCOPED_TRACE(k.message + " " + std::to_string(static_cast<int>(k.cause)));
    // Every case gets a new pool, context and server, since one of them destroys its server and
    // another needs a different time limit.
    run_in_thread_pool(
        [&] {
          test_support::endpoint_context_t env;
          blocking_handler_t handler;
          // Held by pointer so that the shutdown case can destroy the server in the middle of a
          // query. Only the expiry case has the limit of one second; with 300 in the others, an
          // expiry cannot get in ahead of the cause under test.
          auto server = std::make_unique<query_server_t>(&env.context, loopback, 0, &handler,
                                                         k.cause == cause_t::connection_expired ? 1 : 300);
          const std::string id = open_connection(server.get());
          const http_req_t req = request(http_method_t::POST, "/", id, query_body(11, start_query("1")));
          http_res_t res;
          cond_t request_interruptor;
          cond_t done;
          coro_t::spawn_now_dangerously([&] {
            server->handle(req, &res, &request_interruptor);
            done.pulse();
          });
          signal_timer_t give_up(30000);
          // The cause may come only once the query is running, or it would meet a request that has
          // not reached the handler yet.
          wait_interruptible(&handler.started, &give_up);
          switch (k.cause) {
            case cause_t::request_given_up:
              request_interruptor.pulse();
              break;
            case cause_t::connection_closed:
              EXPECT_EQ(200, serve(server.get(), request(http_method_t::POST, "/close-connection", id, "")).code);
              break;
            // Nothing to do here: the query goes on blocking until the connection passes its limit
            // of one second, and the wait below covers that time.
            case cause_t::connection_expired:
              break;
            case cause_t::server_stopped:
              // The request is still inside `handle` when the server is destroyed, and it must
              // come out with an answer in `res`, which belongs to the test and outlives the
              // server.
              server.reset();
              break;
          }
          wait_interruptible(&done, &give_up);
          ASSERT_EQ(200, res.code);
          const reply_frame_t frame = decode_frame(res.body);
          EXPECT_EQ(11, frame.token);
          EXPECT_EQ(Response::RUNTIME_ERROR, frame.type());
          // The query was cut off while it ran, so the error type tells the client that its
          // outcome is unknown and not that it had no effect.
          EXPECT_EQ(Response::OP_INDETERMINATE, frame.object["e"].GetInt());
          EXPECT_EQ("[\"" + k.message + "\"]", frame.member("r"));
          EXPECT_EQ("[]", frame.member("b"));
          // The duration is added to answered queries only, so an interrupted one has no such
          // member.
          EXPECT_FALSE(frame.object.HasMember("p"));
        },
        1);
  }
}

}  // namespace http_endpoint_test
}  // namespace
