// Arbitrary bytes as what a logged-in client of the driver port sends, run the whole way a connection runs them: cut
// into query frames by their headers (a length over the limit ends the connection), each frame's text parsed and
// stored as a query, then compiled and evaluated by the query server under the connection's user, "reader", who may
// read one table and nothing else; the table's reads go to its shards and back in the cluster's wire form. Every
// frame that asks for an answer gets one whole frame under its token; the table's rows never change; a connection's
// queries together get a second before the connection is dropped, as a client that goes away drops them. Nothing may
// stop the process: not global optional arguments whose terms ask for options (themselves among them), not terms
// nested deep.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/timing.hpp"
#include "frontend/driver/frame_bytes.hpp"
#include "frontend/driver/json.hpp"
#include "frontend/query_server.hpp"
#include "perfmon/core.hpp"
#include "query/context.hpp"
#include "query/ql2.pb.h"
#include "query/query_cache.hpp"
#include "query/query_params.hpp"
#include "query/response.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/threading.hpp"
#include "servers/server_config_client.hpp"
#include "support/fuzz_support.hpp"
#include "support/one_table_cluster.hpp"
#include "support/pool_thread.hpp"
#include "support/query_frames.hpp"

namespace {

using test_support::frame;

// How long the queries of one input may run together.
constexpr int64_t connection_time_ms = 1000;

// The server, its one table and its query handler, for the whole run.
struct server_state_t {
  server_state_t()
      : auth_view(std::make_shared<fuzz::one_reader_auth_view_t>(table_id)),
        context(nullptr, nullptr, nullptr, auth_view, &stats, ""),
        cluster(&context, db_id, table_id),
        handler({ip_address_t("127.0.0.1")}, 0, &context, &server_configs, server_id_t::generate_server_id()) {
    for (int id = 0; id < 60; ++id) {
      const std::string row = strprintf(R"js({"id": %d, "n": %d, "s": "row %d", "a": [%d, {"b": %d}]})js", id,
                                        id % 7, id, id, id * 3);
      (*cluster.rows())[memory_shards::primary_key(id)] = test_support::parse_json(row);
    }
    rows = *cluster.rows();
  }

  const uuid_u db_id = generate_uuid();
  const uuid_u table_id = generate_uuid();
  perfmon_collection_t stats;
  std::shared_ptr<fuzz::one_reader_auth_view_t> auth_view;
  query_context_t context;
  fuzz::one_table_cluster_t cluster;
  server_config_map_client_t server_configs;
  qmo_query_server_t handler;
  // The rows as they were stored.
  memory_shards::rows_t rows;
};

typedef fuzz::pool_state_t<server_state_t> run_state_t;

// One connection's frames, in order, until the input ends, a length ends the connection or the time is up.
void serve_connection(server_state_t *state, const char *data, size_t size) {
  const std::string bytes(data, size);
  ql::query_cache_t cache(&state->context, ip_and_port_t(), ql::return_empty_normal_batches_t::NO,
                          auth::user_context_t(auth::username_t("reader"), false));
  signal_timer_t closed(connection_time_ms);
  fuzz::for_each_query_frame(data, size, [&](int64_t token, std::vector<char> &&text) {
    ql::response_t response;
    std::unique_ptr<query_params_t> query = json_protocol_t::parse_query(std::move(text), 0, &cache, token, &response);
    if (query == nullptr) {
      if (response.type() != Response::CLIENT_ERROR) {
        fuzz::fail("a frame that is not a query is not answered with a client error", bytes);
      }
      fuzz::check_answer_frame(&response, token, bytes);
      return true;
    }
    const bool noreply = query->noreply;
    try {
      state->handler.run_query(query.get(), &response, &closed);
    } catch (const interrupted_exc_t &) {
      return false;
    }
    query.reset();
    if (!noreply) {
      fuzz::check_answer_frame(&response, token, bytes);
    }
    return true;
  });
  // The finished entries go on coroutines of their own, before the cache does.
  for (int i = 0; i < 20; ++i) coro_t::yield();
}

// ADD nested `depth` deep, each level adding 1.
std::string nested_add(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "[24,[";
  text += "1";
  for (int i = 0; i < depth; ++i) text += ",1]]";
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  const std::string docs = R"js([15,[[14,["test"]],"docs"]])js";
  fuzz::plant_seeds(*argc, *argv,
                    {frame(1, "[1," + docs + "]") + frame(1, "[2]") + frame(1, "[3]"),
                     frame(2, "[1,[43,[[39,[" + docs + R"js(,{"n":3}]]]]]])js"),
                     frame(3, "[1,[39,[" + docs + R"js(,[69,[[2,[1]],[21,[[170,[[10,[1]],"n"]],4]]]]]]]])js"),
                     frame(4, "[1,[16,[" + docs + ",5]]]") + frame(5, "[1,[56,[" + docs + R"js(,{"id":99}]]])js"),
                     frame(6, "[1,[39,[" + docs + ",{\"\xff\":1}]]]"), frame(7, "[1,[43,[[173,[9007199254740992]]]]]"),
                     frame(8, "[1,[38,[" + docs + R"js(,[69,[[2,[1]],[3,[],{"x":[10,[1]]}]]]]]]])js") + frame(9, "[4]"),
                     frame(10, "[1,[144,[" + docs + R"js(,"n"]]]])js") + frame(11, "[5]"),
                     frame(12, R"js([1,[57,["test"]],{"noreply":true}])js") + frame(13, "[1,"),
                     // Options whose terms ask for options.
                     frame(14, R"js([1,[15,["docs"]],{"db":[15,["docs"]]}])js") +
                         frame(15, "[1," + docs + R"js(,{"read_mode":)js" + docs + "}]"),
                     frame(16, "[1," + docs + R"js(,{"db":[14,["test"]],"max_batch_rows":[43,[)js" + docs + "]]}]") +
                         frame(17, R"js([1,[15,["docs"]],{"db":[43,[[173,[3]]]],"max_batch_rows":[15,["docs"]]}])js"),
                     // ADD nested deep.
                     frame(18, "[1," + nested_add(3000) + "]")});
  run_state_t::start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  run_state_t::run([&](server_state_t *state) {
    serve_connection(state, reinterpret_cast<const char *>(data), size);
    if (*state->cluster.rows() != state->rows) {
      fuzz::fail("a query of a user who may only read changed the table",
                 std::string(reinterpret_cast<const char *>(data), size));
    }
  });
  return 0;
}
