// Costs of answering a query: the client's JSON text read in place, stored, walked, compiled and evaluated through a
// connection's query cache and query server into a response, beside RapidJSON's in-place parse of the same text
// alone (ours/rapidjson_time: what the query runtime adds to reading the text) and beside that parse with the
// query's value made a datum (ours/datum_time: what the runtime adds to the value layer). The queries: a small
// DATUM, a DATUM holding a document of 1 KB, and r.expr([1..1000]), an array of a thousand DATUM terms.

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "arch/runtime/coroutines.hpp"
#include "arch/runtime/thread_pool.hpp"
#include "baseline_ratio.hpp"
#include "bench_document.hpp"
#include "concurrency/cond_var.hpp"
#include "perfmon/core.hpp"
#include "qmo_protocol/auth_view_test_util.hpp"
#include "qmo_protocol/context.hpp"
#include "qmo_protocol/datum_json.hpp"
#include "qmo_protocol/query_cache.hpp"
#include "qmo_protocol/query_params.hpp"
#include "qmo_protocol/query_server.hpp"
#include "qmo_protocol/response.hpp"
#include "qmo_protocol/term_json.hpp"
#include "qmo_protocol/term_storage.hpp"

namespace {

class no_server_config_t : public server_config_client_t {
 public:
  std::optional<std::string> get_server_name(const server_id_t &) const override { return std::nullopt; }
};

// The cluster interface is only checked to be there: these queries reach no table.
quql_cluster_interface_t *const no_cluster = reinterpret_cast<quql_cluster_interface_t *>(0x40);

// START queries; the database is named, so that the default one, a table term, is not needed.
std::string datum_query(const std::string &value) { return "[1, [1, " + value + "], {\"db\": \"test\"}]"; }

std::string array_query(int n) {
  std::string elements;
  for (int i = 1; i <= n; ++i) elements += (i > 1 ? "," : "") + std::to_string(i);
  return "[1, [2, [" + elements + "]], {\"db\": \"test\"}]";
}

const std::string &query_text(int64_t which) {
  static const std::string small = datum_query("5");
  static const std::string document = datum_query(make_document(1024 - small.size()));
  static const std::string thousand = array_query(1000);
  return which == 0 ? small : which == 1 ? document : thousand;
}

// The text copied into a buffer with its final NUL, as the front end receives it.
std::vector<char> received(const std::string &text) {
  std::vector<char> buffer;
  buffer.reserve(text.size() + 1);
  buffer.assign(text.begin(), text.end());
  buffer.push_back('\0');
  return buffer;
}

// Parsed as the front end parses a query, with RapidJSON alone.
void rapidjson_parse(std::vector<char> *buffer, rapidjson::Document *doc) {
  doc->ParseInsitu<rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag>(buffer->data());
}

void rapidjson_parse_once(const std::string &text) {
  std::vector<char> buffer = received(text);
  rapidjson::Document doc;
  rapidjson_parse(&buffer, &doc);
  benchmark::DoNotOptimize(doc.IsArray());
}

// The same parse, and the query's term value, [1, [...]] or [2, [...]], made a datum: the part of answering a query
// that is the value layer's.
void datum_conversion_once(const std::string &text) {
  std::vector<char> buffer = received(text);
  rapidjson::Document doc;
  rapidjson_parse(&buffer, &doc);
  const ql::datum_t value = ql::to_datum(doc[1][1], ql::configured_limits_t::unlimited, quql_version_t::LATEST);
  benchmark::DoNotOptimize(value.get_type());
}

// One connection of one server.
struct connection_t {
  connection_t()
      : context(nullptr, nullptr, no_cluster, std::make_shared<test_support::fixed_auth_view_t>(), &stats, ""),
        cache(&context, ip_and_port_t(), ql::return_empty_normal_batches_t::NO, auth::user_context_t()),
        server({ip_address_t("127.0.0.1")}, 0, &context, &config, server_id_t::generate_server_id()) {}

  // What the front end does with a received query, up to the response it would write.
  void answer(const std::string &text, int64_t token) {
    std::vector<char> buffer = received(text);
    rapidjson::Document doc;
    guarantee(ql::parse_json_in_place(&buffer, &doc));
    query_params_t params(token, &cache, cache.get_outstanding_query_ids(),
                          std::make_unique<ql::json_term_storage_t>(std::move(buffer), std::move(doc)));
    ql::response_t res;
    server.run_query(&params, &res, &never);
    guarantee(res.type() == Response::SUCCESS_ATOM);
    benchmark::DoNotOptimize(res.data().data());
  }

  perfmon_collection_t stats;
  query_context_t context;
  ql::query_cache_t cache;
  no_server_config_t config;
  qmo_query_server_t server;
  cond_t never;
};

void BM_query_answer(benchmark::State &state) {
  const std::string &text = query_text(state.range(0));
  double ours_seconds = 0;
  run_in_thread_pool(
      [&] {
        connection_t connection;
        int64_t token = 0;
        const auto start = thread_cpu_clock_t::now();
        for (auto _ : state) {
          connection.answer(text, ++token);
          // Back to the event loop, as the front end goes between queries: the finished entry is destroyed.
          coro_t::yield();
        }
        ours_seconds = seconds_since<thread_cpu_clock_t>(start);
      },
      1);
  set_time_ratio<thread_cpu_clock_t>(state, "ours/rapidjson_time", ours_seconds, [&] { rapidjson_parse_once(text); });
  set_time_ratio<thread_cpu_clock_t>(state, "ours/datum_time", ours_seconds, [&] { datum_conversion_once(text); });
  state.SetBytesProcessed(state.iterations() * text.size());
  state.SetLabel(state.range(0) == 0 ? "small datum" : state.range(0) == 1 ? "1 KB datum" : "r.expr([1..1000])");
}
BENCHMARK(BM_query_answer)->Arg(0)->Arg(1)->Arg(2)->UseRealTime();

void BM_query_parse_rapidjson(benchmark::State &state) {
  const std::string &text = query_text(state.range(0));
  for (auto _ : state) rapidjson_parse_once(text);
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_query_parse_rapidjson)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
