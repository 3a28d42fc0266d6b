// Costs of answering a query: the client's JSON text read in place, stored, walked, compiled and evaluated through a
// connection's query cache and query server into a response, beside RapidJSON's in-place parse of the same text
// alone (ours/rapidjson_time: what the query runtime adds to reading the text) and beside that parse with the
// query's value made a datum (ours/datum_time: what the runtime adds to the value layer). The queries: a small
// DATUM, a DATUM holding a document of 1 KB, and r.expr([1..1000]), an array of a thousand DATUM terms. Then the
// sequence terms: r.range(1e6).map(x => x.mul(2)).sum(), r.range(1e5).group(x => x.mod(100)).count() and
// r.range(1e5).map(x => x.mul(7919).mod(100003)).order_by(x => x), each beside a plain C++ loop that makes the
// same datums and computes the same answer from them (loop_ms, and ours/loop_time: what the query path adds). And
// an INSERT of a document of 1 KB as a driver sends it, up to the datum written: read, stored, walked and compiled,
// its documents evaluated, beside RapidJSON's in-place parse of the same text (ours/rapidjson_time).

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <math.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "baseline_ratio.hpp"
#include "bench_document.hpp"
#include "core/concurrency/cond_var.hpp"
#include "datum/datum_builder.hpp"
#include "datum/datum_json.hpp"
#include "frontend/query_server.hpp"
#include "perfmon/core.hpp"
#include "query/auth_view_test_util.hpp"
#include "query/compile_scope.hpp"
#include "query/context.hpp"
#include "query/env.hpp"
#include "query/eval_scope.hpp"
#include "query/ql2.pb.h"
#include "query/query_cache.hpp"
#include "query/query_params.hpp"
#include "query/response.hpp"
#include "query/term_json.hpp"
#include "query/term_registry.hpp"
#include "query/term_storage.hpp"
#include "query/val.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"
#include "servers/server_config_client.hpp"

namespace {

// The cluster interface is only checked to be there: these queries reach no table.
quql_cluster_interface_t *const no_cluster = reinterpret_cast<quql_cluster_interface_t *>(0x40);

// START queries; the database is named, so that the default one, a table term, is not needed.
std::string datum_query(const std::string &value) { return "[1, [1, " + value + "], {\"db\": \"test\"}]"; }

std::string array_query(int n) {
  std::string elements;
  for (int i = 1; i <= n; ++i) {
    if (i > 1)
      elements += ",";
    elements += std::to_string(i);
  }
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

// The text parsed and stored as the front end stores a received query.
std::unique_ptr<ql::json_term_storage_t> stored_query(const std::string &text) {
  std::vector<char> buffer = received(text);
  rapidjson::Document doc;
  guarantee(ql::parse_json_in_place(&buffer, &doc));
  return std::make_unique<ql::json_term_storage_t>(std::move(buffer), std::move(doc));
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

  // What the front end does with a received query, up to the response it would write; the answered datum.
  ql::datum_t answer(const std::string &text, int64_t token) {
    query_params_t params(token, &cache, cache.get_outstanding_query_ids(), stored_query(text));
    ql::response_t res;
    server.run_query(&params, &res, &never);
    guarantee(res.type() == Response::SUCCESS_ATOM);
    benchmark::DoNotOptimize(res.data().data());
    return res.data()[0];
  }

  perfmon_collection_t stats;
  query_context_t context;
  ql::query_cache_t cache;
  // No server is known: the query server has no name of its own to answer.
  server_config_map_client_t config;
  qmo_query_server_t server;
  cond_t never;
};

// The row's loop of answering the query on one connection, by the thread's CPU time; `check` is given the first
// answer, before the loop.
template <class check_t>
double time_answers(benchmark::State &state, const std::string &text, check_t &&check) {
  double ours_seconds = 0;
  run_in_thread_pool(
      [&] {
        connection_t connection;
        int64_t token = 0;
        check(connection.answer(text, ++token));
        coro_t::yield();
        const auto start = thread_cpu_clock_t::now();
        for (auto _ : state) {
          connection.answer(text, ++token);
          // Back to the event loop, as the front end goes between queries: the finished entry is destroyed.
          coro_t::yield();
        }
        ours_seconds = seconds_since<thread_cpu_clock_t>(start);
      },
      1);
  return ours_seconds;
}

void BM_query_answer(benchmark::State &state) {
  const std::string &text = query_text(state.range(0));
  const double ours_seconds = time_answers(state, text, [](const ql::datum_t &) {});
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

// A document of 1 KB as a driver sends it: its arrays are MAKE_ARRAY terms (its strings hold no brackets).
std::string sent_document() {
  std::string sent;
  for (const char c : make_document(1024)) {
    sent += c == '[' ? std::string("[2, [") : c == ']' ? std::string("]]") : std::string(1, c);
  }
  return sent;
}

// r.db("bench").table("docs").insert([document], {durability: "hard"}).
std::string insert_query() {
  return R"js([1, [56, [[15, [[14, ["bench"]], "docs"]], [2, [)js" + sent_document() +
         R"js(]]], {"durability": "hard"}]])js";
}

// The query stored, walked and compiled as the query cache does it, and the documents it inserts evaluated.
ql::datum_t inserted_documents(const std::string &text, ql::env_t *env) {
  const std::unique_ptr<ql::json_term_storage_t> storage = stored_query(text);
  storage->preprocess();
  const global_optargs_t optargs = storage->global_optargs();
  ql::compile_scope_t compile_scope;
  const counted_t<const ql::term_t> insert = ql::compile_term_tree(&compile_scope, storage->root_term());
  ql::eval_scope_t scope(env, ql::var_scope_t());
  return insert->argument_terms()[1]->eval(&scope)->as_datum();
}

void BM_query_insert_compile(benchmark::State &state) {
  const std::string text = insert_query();
  double ours_seconds = 0;
  run_in_thread_pool(
      [&] {
        ql::env_t env(nullptr, ql::return_empty_normal_batches_t::NO, quql_version_t::LATEST);
        // The documents are the one sent.
        rapidjson::Document sent;
        sent.Parse(make_document(1024).c_str());
        guarantee(
            inserted_documents(text, &env) ==
            ql::make_array_datum({ql::to_datum(sent, ql::configured_limits_t::unlimited, quql_version_t::LATEST)}));
        const auto start = thread_cpu_clock_t::now();
        for (auto _ : state) {
          benchmark::DoNotOptimize(inserted_documents(text, &env).arr_size());
        }
        ours_seconds = seconds_since<thread_cpu_clock_t>(start);
      },
      1);
  set_time_ratio<thread_cpu_clock_t>(state, "ours/rapidjson_time", ours_seconds, [&] { rapidjson_parse_once(text); });
  state.SetBytesProcessed(state.iterations() * text.size());
  state.SetLabel("insert of a 1 KB document");
}
BENCHMARK(BM_query_insert_compile);

// The sequence queries, and the plain loops that make the same answers from the same datums.
std::string sequence_query(int64_t which) {
  const std::string x = "[10, [1]]";
  const auto fn = [&](const std::string &body) { return "[69, [[2, [1]], " + body + "]]"; };
  const std::string term =
      which == 0 ? "[145, [[38, [[173, [1000000]], " + fn("[26, [" + x + ", 2]]") + "]]]]"
      : which == 1
          ? "[43, [[144, [[173, [100000]], " + fn("[28, [" + x + ", 100]]") + "]]]]"
          : "[41, [[38, [[173, [100000]], " + fn("[28, [[26, [" + x + ", 7919]], 100003]]") + "]], " + fn(x) + "]]";
  return "[1, " + term + ", {\"db\": \"test\"}]";
}

ql::datum_t sum_of_doubles_loop() {
  double sum = 0;
  for (int i = 0; i < 1000000; ++i) {
    const ql::datum_t row(static_cast<double>(i));
    const ql::datum_t doubled(row.as_num() * 2);
    sum += doubled.as_num();
  }
  return ql::datum_t(sum);
}

// The pairs [key, count] in key order, as the client finds them in the grouped data's "data".
ql::datum_t group_count_loop() {
  std::map<ql::datum_t, double> counts;
  for (int i = 0; i < 100000; ++i) {
    const ql::datum_t row(static_cast<double>(i));
    counts[ql::datum_t(fmod(row.as_num(), 100))] += 1;
  }
  ql::array_builder_t pairs(ql::configured_limits_t::unlimited);
  for (const auto &[key, count] : counts) {
    pairs.add(ql::make_array_datum({key, ql::datum_t(count)}));
  }
  return std::move(pairs).to_datum();
}

ql::datum_t sorted_loop() {
  std::vector<ql::datum_t> rows;
  rows.reserve(100000);
  for (int i = 0; i < 100000; ++i) {
    rows.emplace_back(fmod(static_cast<double>(i) * 7919, 100003));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const ql::datum_t &l, const ql::datum_t &r) { return l.cmp(r) < 0; });
  return ql::datum_t(std::move(rows), ql::configured_limits_t::unlimited);
}

ql::datum_t sequence_loop(int64_t which) {
  return which == 0 ? sum_of_doubles_loop() : which == 1 ? group_count_loop() : sorted_loop();
}

void BM_query_sequence(benchmark::State &state) {
  const std::string text = sequence_query(state.range(0));
  // Both ways must give the same answer.
  const double ours_seconds = time_answers(state, text, [&](const ql::datum_t &answer) {
    guarantee((state.range(0) == 1 ? answer.get_field("data") : answer) == sequence_loop(state.range(0)));
  });
  const auto start = thread_cpu_clock_t::now();
  for (benchmark::IterationCount i = 0; i < state.iterations(); ++i) {
    benchmark::DoNotOptimize(sequence_loop(state.range(0)));
  }
  const double loop_seconds = seconds_since<thread_cpu_clock_t>(start);
  state.counters["loop_ms"] = benchmark::Counter(loop_seconds * 1e3, benchmark::Counter::kAvgIterations);
  if (loop_seconds > 0)
    state.counters["ours/loop_time"] = ours_seconds / loop_seconds;
  state.SetLabel(state.range(0) == 0   ? "range(1e6).map(x*2).sum()"
                 : state.range(0) == 1 ? "range(1e5).group(x%100).count()"
                                       : "order_by of 1e5 values");
}
BENCHMARK(BM_query_sequence)->Arg(0)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
