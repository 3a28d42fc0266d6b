// Query frames read from a real loopback connection: queries with their tokens and options, texts that are not
// queries answered while the connection goes on, the largest text read, texts over the limit refused and ending
// the connection (read and dropped, or not read at all), a refusal cut short by the interruptor, deep nesting, and
// response frames written as one write.
#include "frontend/driver/json.hpp"

#include <gtest/gtest.h>

#include <stdint.h>
#include <unistd.h>

#include <fstream>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/timing.hpp"
#include "frontend/driver/frame_bytes.hpp"
#include "io/network/loopback_pair.hpp"
#include "io/network/tcp_conn.hpp"
#include "perfmon/core.hpp"
#include "query/auth_view_test_util.hpp"
#include "query/context.hpp"
#include "query/ql2.pb.h"
#include "query/query_cache.hpp"
#include "query/query_params.hpp"
#include "query/response.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"

namespace {
namespace json_test {

// The cluster interface is only checked to be there.
quql_cluster_interface_t *const fake_cluster_interface = reinterpret_cast<quql_cluster_interface_t *>(0x40);

using test_support::frame;
using test_support::frame_header;

// A driver connection after its handshake: the client's end, the server's end and the server's query cache. Every
// wait gives up after a minute, so that a fault fails the test instead of hanging it.
struct connection_t {
  connection_t()
      : context(nullptr, nullptr, fake_cluster_interface, std::make_shared<test_support::fixed_auth_view_t>(),
                &stats_parent, ""),
        cache(&context, ip_and_port_t(), ql::return_empty_normal_batches_t::NO, auth::user_context_t()),
        give_up(60000) {
    network_test::make_loopback_pair(&client, &server);
  }

  void send(const std::string &bytes) { client->write(bytes.data(), bytes.size(), &give_up); }

  // Writes the bytes from a coroutine of its own, for a peer that reads them meanwhile.
  void send_meanwhile(std::string bytes) {
    pending_bytes = std::move(bytes);
    coro_t::spawn_sometime([this] {
      try {
        send(pending_bytes);
      } catch (const tcp_conn_write_closed_exc_t &) {
      }
      sent.pulse();
    });
  }
  void wait_sent() { wait_interruptible(&sent, &give_up); }

  std::unique_ptr<query_params_t> read() { return json_protocol_t::read_query(server.get(), &give_up, &cache); }

  // The next response frame at the client: its token and text.
  std::pair<int64_t, std::string> receive() {
    char header[12];
    client->read_exactly(header, sizeof(header), &give_up);
    uint64_t token = 0;
    uint32_t size = 0;
    for (int i = 7; i >= 0; --i) token = token << 8 | static_cast<uint8_t>(header[i]);
    for (int i = 11; i >= 8; --i) size = size << 8 | static_cast<uint8_t>(header[i]);
    std::string text(size, '\0');
    client->read_exactly(text.data(), size, &give_up);
    return {static_cast<int64_t>(token), text};
  }

  perfmon_collection_t stats_parent;
  query_context_t context;
  ql::query_cache_t cache;
  signal_timer_t give_up;
  std::unique_ptr<linux_tcp_conn_t> client, server;
  std::string pending_bytes;
  cond_t sent;
};

void on_connection(const std::function<void(connection_t *)> &body) {
  run_in_thread_pool(
      [&] {
        connection_t connection;
        body(&connection);
      },
      1);
}

TEST(JsonProtocol, QueriesKeepTheirTokensAndOptions) {
  struct case_t {
    int64_t token;
    std::string text;
    Query::QueryType type;
    bool noreply;
    bool profile;
  };
  const std::vector<case_t> cases = {
      {1, "[1,1]", Query::START, false, false},
      {-1, R"([1, [2, [1, "a"]], {"noreply": true, "profile": [1, true]}])", Query::START, true, true},
      {0x0102030405060708, "  [2]\n", Query::CONTINUE, false, false},
      {INT64_MIN, "[3]", Query::STOP, false, false},
      {INT64_MAX, "[4]", Query::NOREPLY_WAIT, false, false},
      // The text ends at a NUL.
      {5, std::string("[5]\0}}garbage", 13), Query::SERVER_INFO, false, false},
  };
  on_connection([&](connection_t *c) {
    std::string frames;
    for (const case_t &k : cases) frames += frame(k.token, k.text);
    c->send(frames);
    for (const case_t &k : cases) {
      SCOPED_TRACE(k.text);
      std::unique_ptr<query_params_t> query = c->read();
      ASSERT_NE(nullptr, query);
      EXPECT_EQ(k.token, query->token);
      EXPECT_EQ(k.type, query->type);
      EXPECT_EQ(k.noreply, query->noreply);
      EXPECT_EQ(k.profile, query->profile);
      EXPECT_EQ(&c->cache, query->query_cache);
    }
  });
}

TEST(JsonProtocol, TextsThatAreNotQueriesAreAnsweredAndTheNextFrameIsServed) {
  const std::string unparseable = R"({"t":16,"r":["Client is buggy (failed to deserialize query)."],"b":[]})";
  struct case_t {
    std::string text;
    std::string answer;
  };
  const std::vector<case_t> cases = {
      {"[1,", unparseable},
      {"", unparseable},
      {std::string("\0[1,1]", 6), unparseable},
      {"[1,1] [1,1]", unparseable},
      {"[1,1]x", unparseable},
      {std::string(5000, '['), unparseable},
      {R"({"a": 1})",
       R"({"t":16,"r":["Server could not parse query: Expected a query to be an array, but found OBJECT."],"b":[]})"},
      {"[99, 1]", R"({"t":16,"r":["Server could not parse query: Unrecognized QueryType: 99."],"b":[]})"},
      {"[1, 1, 2]",
       R"({"t":16,"r":["Server could not parse query: Expected global optargs as an object, but found NUMBER."],"b":[]})"},
  };
  on_connection([&](connection_t *c) {
    int64_t token = 100;
    for (const case_t &k : cases) {
      SCOPED_TRACE(k.text.substr(0, 40));
      c->send(frame(token, k.text) + frame(token + 1, "[1, 2]"));
      EXPECT_EQ(nullptr, c->read());
      EXPECT_EQ(std::make_pair(token, k.answer), c->receive());
      std::unique_ptr<query_params_t> next = c->read();
      ASSERT_NE(nullptr, next);
      EXPECT_EQ(token + 1, next->token);
      token += 2;
    }
  });
}

TEST(JsonProtocol, TheLargestTextIsReadAndParsed) {
  on_connection([](connection_t *c) {
    const std::string query = R"([1, [2, [1, "x"]]])";
    const size_t before = json_protocol_t::max_query_size / 2;
    std::string text = std::string(before, ' ') + query;
    text += std::string(json_protocol_t::max_query_size - text.size(), '\n');
    c->send_meanwhile(frame(77, text) + frame(78, "[2]"));
    std::unique_ptr<query_params_t> query_params = c->read();
    ASSERT_NE(nullptr, query_params);
    EXPECT_EQ(77, query_params->token);
    EXPECT_EQ(Query::START, query_params->type);
    std::unique_ptr<query_params_t> next = c->read();
    ASSERT_NE(nullptr, next);
    EXPECT_EQ(78, next->token);
    c->wait_sent();
  });
}

TEST(JsonProtocol, TooLargeTextsAreRefusedAndEndTheConnection) {
  struct case_t {
    uint32_t size;
    // Whether the server reads and drops the text before it answers; otherwise the client never sends it.
    bool dropped;
  };
  const std::vector<case_t> cases = {
      {json_protocol_t::max_query_size + 1, true},
      {json_protocol_t::max_dropped_query_size + 1, false},
      {2000000000, false},
      {UINT32_MAX, false},
  };
  for (const case_t &k : cases) {
    SCOPED_TRACE(k.size);
    on_connection([&](connection_t *c) {
      std::string bytes = frame_header(-5, k.size);
      if (k.dropped) bytes += std::string(k.size, '[');
      // A query after it that must not be read.
      bytes += frame(6, "[1,1]");
      c->send_meanwhile(std::move(bytes));
      EXPECT_THROW(c->read(), tcp_conn_read_closed_exc_t);
      EXPECT_EQ(std::make_pair(int64_t{-5}, "{\"t\":16,\"r\":[\"Query size (" + std::to_string(k.size) +
                                                ") greater than maximum (134217727).\"],\"b\":[]}"),
                c->receive());
      c->wait_sent();
      // Nothing was read past the refused text: the next frame's bytes are still there.
      if (k.dropped) {
        std::unique_ptr<query_params_t> next = c->read();
        ASSERT_NE(nullptr, next);
        EXPECT_EQ(6, next->token);
      }
    });
  }
}

// The bounds, where reading them whole would take gigabytes.
TEST(JsonProtocol, WhatBecomesOfATextOfEachLength) {
  using rule_t = json_protocol_t::query_size_rule_t;
  const std::vector<std::pair<uint32_t, rule_t>> cases = {
      {0, rule_t::read},
      {134217727, rule_t::read},
      {134217728, rule_t::drop_and_refuse},
      {1073741823, rule_t::drop_and_refuse},
      {1073741824, rule_t::refuse_unread},
      {UINT32_MAX, rule_t::refuse_unread},
  };
  for (const auto &[size, rule] : cases) {
    EXPECT_EQ(rule, json_protocol_t::query_size_rule(size)) << size;
  }
}

TEST(JsonProtocol, ARefusalCutShortByTheInterruptorSendsNothing) {
  on_connection([](connection_t *c) {
    c->send(frame_header(3, json_protocol_t::max_query_size + 1) + "[[[[");
    cond_t interruptor;
    cond_t ended;
    bool read_closed = false;
    coro_t::spawn_sometime([&] {
      try {
        json_protocol_t::read_query(c->server.get(), &interruptor, &c->cache);
      } catch (const tcp_conn_read_closed_exc_t &) {
        read_closed = true;
      }
      ended.pulse();
    });
    // Let the server read what there is and wait for the rest.
    for (int i = 0; i < 20; ++i) coro_t::yield();
    EXPECT_FALSE(ended.is_pulsed());
    interruptor.pulse();
    wait_interruptible(&ended, &c->give_up);
    EXPECT_TRUE(read_closed);
    EXPECT_FALSE(c->server->is_read_open());
    // The client finds the connection closed without a byte of an answer.
    c->server.reset();
    char byte;
    EXPECT_THROW(c->client->read_exactly(&byte, 1, &c->give_up), tcp_conn_read_closed_exc_t);
  });
}

// The resident memory of the process, in bytes.
size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// A client that announces the largest text and sends little of it holds little of the server's memory.
TEST(JsonProtocol, MemoryForATextFollowsTheBytesReceived) {
  on_connection([](connection_t *c) {
    const size_t before = resident_bytes();
    c->send(frame_header(1, json_protocol_t::max_query_size) + std::string(1000, ' '));
    cond_t interruptor;
    cond_t ended;
    coro_t::spawn_sometime([&] {
      try {
        json_protocol_t::read_query(c->server.get(), &interruptor, &c->cache);
      } catch (const tcp_conn_read_closed_exc_t &) {
      }
      ended.pulse();
    });
    for (int i = 0; i < 20; ++i) coro_t::yield();
    ASSERT_FALSE(ended.is_pulsed());
    EXPECT_LT(resident_bytes(), before + json_protocol_t::max_query_size / 4);
    interruptor.pulse();
    wait_interruptible(&ended, &c->give_up);
  });
}

TEST(JsonProtocol, DeeplyNestedQueryIsParsed) {
  const int depth = 100000;
  const std::string text = "[1, " + std::string(depth, '[') + std::string(depth, ']') + "]";
  on_connection([&](connection_t *c) {
    c->send_meanwhile(frame(8, text));
    std::unique_ptr<query_params_t> query = c->read();
    ASSERT_NE(nullptr, query);
    EXPECT_EQ(Query::START, query->type);
    c->wait_sent();
  });
}

// The form the HTTP endpoint hands over: the token before the text in the same buffer, no NUL after it.
TEST(JsonProtocol, QueriesParsedAtAnOffset) {
  on_connection([](connection_t *c) {
    const std::string body = "12345678[1, 1, {\"noreply\": true}]";
    ql::response_t response;
    std::unique_ptr<query_params_t> query =
        json_protocol_t::parse_query(std::vector<char>(body.begin(), body.end()), 8, &c->cache, 4, &response);
    ASSERT_NE(nullptr, query);
    EXPECT_EQ(4, query->token);
    EXPECT_TRUE(query->noreply);

    const std::string bad = "12345678[1, 1";
    EXPECT_EQ(nullptr,
              json_protocol_t::parse_query(std::vector<char>(bad.begin(), bad.end()), 8, &c->cache, 4, &response));
    EXPECT_EQ(Response::CLIENT_ERROR, response.type());
    EXPECT_EQ(Response::RESOURCE_LIMIT, response.error_type());
  });
}

TEST(JsonProtocol, ResponsesGoOutAsWholeFrames) {
  on_connection([](connection_t *c) {
    // One frame buffer for all the responses, as a connection keeps it: each goes out alone, also after one larger
    // than the buffer keeps room for.
    rapidjson::StringBuffer frame;
    ql::response_t large;
    large.set_type(Response::SUCCESS_ATOM);
    const std::string long_text(json_protocol_t::kept_frame_capacity, 'x');
    large.set_data(std::vector<ql::datum_t>{ql::datum_t(long_text.c_str())});
    json_protocol_t::send_response(&large, 7, c->server.get(), &c->give_up, &frame);
    const std::string large_text = R"({"t":1,"r":[")" + long_text + R"("]})";
    std::string large_bytes(12 + large_text.size(), '\0');
    c->client->read_exactly(large_bytes.data(), large_bytes.size(), &c->give_up);
    EXPECT_EQ(large_text, large_bytes.substr(12));
    EXPECT_EQ(0u, frame.GetSize());

    ql::response_t response;
    response.set_type(Response::SUCCESS_SEQUENCE);
    response.set_data(std::vector<ql::datum_t>{ql::datum_t(1.0), ql::datum_t("two")});
    for (int i = 0; i < 2; ++i) {
      json_protocol_t::send_response(&response, 0x0102030405060708, c->server.get(), &c->give_up, &frame);
      const std::string text = R"({"t":2,"r":[1,"two"],"n":[]})";
      std::string bytes(12 + text.size(), '\0');
      c->client->read_exactly(bytes.data(), bytes.size(), &c->give_up);
      EXPECT_EQ(std::string("\x08\x07\x06\x05\x04\x03\x02\x01\x1c\x00\x00\x00", 12) + text, bytes);
    }

    // A fired interruptor shuts the write half instead.
    cond_t fired;
    fired.pulse();
    EXPECT_THROW(json_protocol_t::send_response(&response, 1, c->server.get(), &fired, &frame),
                 tcp_conn_write_closed_exc_t);
    EXPECT_EQ(0u, frame.GetSize());
    EXPECT_FALSE(c->server->is_write_open());
    char byte;
    EXPECT_THROW(c->client->read_exactly(&byte, 1, &c->give_up), tcp_conn_read_closed_exc_t);
  });
}

}  // namespace json_test
}  // namespace
