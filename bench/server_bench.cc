// The server's workloads of 1 KB documents through the driver port of a real server, over 1 and over 64 loopback
// connections (8 for the scan), beside the same workload on a PostgreSQL cluster of the benchmark's own: tables
// with a bigint primary key and a jsonb column, expression indexes for the secondary indexes, reached through
// libpq. Durable writes are "hard" on our side and default commits on PostgreSQL's; soft inserts are "soft" beside
// synchronous_commit=off. Each client connection is a thread with a blocking connection doing its queries of a
// round, round after round, on both sides; a row's counters are both rates of queries, the time ratio of ours to
// theirs (below 1 means faster) and rate_vs_postgres, its inverse.
//
// The rows: insert_hard, insert_soft and insert_batch_of_100 (new documents), read_point and update_hard (by
// primary key, at random among 10,000 documents), and, on a table of 100,000 documents, filter_scan (a filter
// that returns 1% of them, by no index), get_all_index (the 10 documents of a random key of a secondary index)
// and order_by_limit (the first 10 documents in the order of a secondary index).

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "baseline_ratio.hpp"
#include "connection_rounds.hpp"
#include "driver_server.hpp"
#include "server_bench_ours.hpp"
#include "server_bench_postgres.hpp"

namespace {

using server_bench::clients_t;
using server_bench::our_client_t;
using server_bench::postgres_client_t;
using server_bench::postgres_cluster_t;

const char *const password = "bench";
const std::string docs_table = R"js([15,[[14,["bench"]],"docs"]])js";
const std::string scan_table = R"js([15,[[14,["bench"]],"scan"]])js";
// Documents stored in `docs` before the rows, which read and update them at random.
constexpr int64_t stored_documents = 10000;
// Documents of `scan`; each has a `bucket` of 100 (the filter's) and a `group` of 10 (the secondary index's).
constexpr int64_t scan_documents = 100000;
constexpr int64_t buckets = 100;
constexpr int64_t group_size = 10;
constexpr int batch_size = 100;
// A text each returned document holds once, by which the streams are counted.
const std::string document_marker = R"js("name":"document )js";

enum class workload_t {
  insert_hard,
  insert_soft,
  insert_batch,
  read_point,
  update_hard,
  filter_scan,
  get_all_index,
  order_by_limit
};

// A JSON object of about 1 KB with the id, strings, numbers, booleans and a nested object; no arrays, which a
// query would have to spell as terms.
std::string document(int64_t id) {
  std::string text = "{\"id\":" + std::to_string(id) + ",\"name\":\"document " + std::to_string(id) +
                     "\",\"count\":" + std::to_string(id * 37) + ",\"bucket\":" + std::to_string(id % buckets) +
                     ",\"group\":" + std::to_string(id / group_size) + ",\"ok\":true,\"at\":{\"x\":1.5,\"y\":-2}";
  for (int i = 0; text.size() < 1000; ++i)
    text += ",\"field" + std::to_string(i) + "\":\"a value that fills the document up to its size " +
            std::to_string(i) + "\"";
  return text + "}";
}

std::vector<std::string> documents(const std::vector<int64_t> &ids) {
  std::vector<std::string> docs;
  for (int64_t id : ids) docs.push_back(document(id));
  return docs;
}

// Ids for new documents, past the stored ones, unique across the connections of both sides.
std::atomic<int64_t> next_id{stored_documents};

std::vector<int64_t> new_ids(int count) {
  const int64_t first = next_id.fetch_add(count);
  std::vector<int64_t> ids;
  for (int i = 0; i < count; ++i) ids.push_back(first + i);
  return ids;
}

// Our queries of the workloads.
void our_insert(our_client_t *client, const std::string &table, const std::vector<int64_t> &ids,
                const char *durability) {
  std::string docs;
  for (int64_t id : ids) docs += (docs.empty() ? "" : ",") + document(id);
  const std::string answer =
      client->run("[56,[" + table + ",[2,[" + docs + "]]],{\"durability\":\"" + durability + "\"}]");
  if (answer.find(R"js("errors":0,)js") == std::string::npos)
    throw std::runtime_error("insert failed: " + answer.substr(0, 200));
}

// The operations of one round on one connection of either side.
struct round_t {
  int queries;
  std::function<void()> run;
};

// Both sides with the tables and indexes made and the documents the reads read stored, kept for all the rows.
struct servers_t {
  servers_t() : ours(server_bench::server_binary(), "server_bench", password) {
    our_client_t admin(ours.port(), password);
    admin.run(R"js([57,["bench"]])js");
    admin.run(R"js([60,[[14,["bench"]],"docs"]])js");
    admin.run(R"js([60,[[14,["bench"]],"scan"]])js");
    for (const char *index : {"group", "count"})
      admin.run("[75,[" + scan_table + ",\"" + index + "\",[69,[[2,[1]],[170,[[10,[1]],\"" + index + "\"]]]]]]");
    postgres_client_t pg(theirs.conninfo());
    for (const char *table : {"docs", "scan"})
      pg.exec(std::string("CREATE TABLE ") + table + " (id bigint PRIMARY KEY, doc jsonb NOT NULL)");
    pg.exec("CREATE INDEX scan_group ON scan (((doc->>'group')::bigint))");
    pg.exec("CREATE INDEX scan_count ON scan (((doc->>'count')::bigint))");
    for (int64_t first = 0; first < scan_documents; first += batch_size) {
      std::vector<int64_t> ids;
      for (int64_t id = first; id < first + batch_size; ++id) ids.push_back(id);
      const std::vector<std::string> docs = documents(ids);
      if (first < stored_documents) {
        our_insert(&admin, docs_table, ids, "hard");
        pg.insert("docs", ids, docs);
      }
      our_insert(&admin, scan_table, ids, "soft");
      pg.insert("scan", ids, docs);
    }
    admin.run("[140,[" + scan_table + "]]");
    admin.run("[138,[" + scan_table + "]]");
    pg.exec("VACUUM ANALYZE");
    std::printf("PostgreSQL 15 baseline: its server programs run as %s, on 127.0.0.1, default synchronous_commit "
                "(off for insert_soft)\n",
                theirs.run_as().c_str());
  }
  driver_bench::server_t ours;
  postgres_cluster_t theirs;
};

servers_t &servers() {
  static servers_t both;
  return both;
}

// One round of the workload on one of our connections.
round_t our_round(workload_t workload, int port, int seed) {
  auto client = std::make_shared<our_client_t>(port, password);
  auto random = std::make_shared<std::mt19937_64>(seed);
  switch (workload) {
    case workload_t::insert_hard:
      return {1, [client] { our_insert(client.get(), docs_table, new_ids(1), "hard"); }};
    case workload_t::insert_soft:
      return {1, [client] { our_insert(client.get(), docs_table, new_ids(1), "soft"); }};
    case workload_t::insert_batch:
      return {1, [client] { our_insert(client.get(), docs_table, new_ids(batch_size), "hard"); }};
    case workload_t::read_point:
      return {20, [client, random] {
                for (int i = 0; i < 20; ++i) {
                  const int64_t id = static_cast<int64_t>((*random)() % stored_documents);
                  if (client->run("[16,[" + docs_table + "," + std::to_string(id) + "]]") ==
                      R"js({"t":1,"r":[null]})js")
                    throw std::runtime_error("no document " + std::to_string(id));
                }
              }};
    case workload_t::update_hard:
      return {1, [client, random] {
                const int64_t id = static_cast<int64_t>((*random)() % stored_documents);
                const std::string answer =
                    client->run("[53,[[16,[" + docs_table + "," + std::to_string(id) + "]],{\"count\":" +
                                std::to_string((*random)() % 1000000000) + "}],{\"durability\":\"hard\"}]");
                if (answer.find(R"js("errors":0,)js") == std::string::npos)
                  throw std::runtime_error("update failed: " + answer.substr(0, 200));
              }};
    case workload_t::filter_scan:
      return {1, [client, random] {
                const int64_t bucket = static_cast<int64_t>((*random)() % buckets);
                const int64_t n = client->count_stream(
                    "[39,[" + scan_table + ",{\"bucket\":" + std::to_string(bucket) + "}]]", document_marker);
                if (n != scan_documents / buckets)
                  throw std::runtime_error("the filter returned " + std::to_string(n) + " documents");
              }};
    case workload_t::get_all_index:
      return {10, [client, random] {
                for (int i = 0; i < 10; ++i) {
                  const int64_t group = static_cast<int64_t>((*random)() % (scan_documents / group_size));
                  const int64_t n = client->count_stream(
                      "[78,[" + scan_table + "," + std::to_string(group) + "],{\"index\":\"group\"}]",
                      document_marker);
                  if (n != group_size)
                    throw std::runtime_error("get_all returned " + std::to_string(n) + " documents");
                }
              }};
    case workload_t::order_by_limit:
      return {5, [client] {
                for (int i = 0; i < 5; ++i) {
                  const int64_t n = client->count_stream(
                      "[71,[[41,[" + scan_table + "],{\"index\":\"count\"}],10]]", document_marker);
                  if (n != 10)
                    throw std::runtime_error("order_by.limit returned " + std::to_string(n) + " documents");
                }
              }};
  }
  throw std::logic_error("no such workload");
}

// The same round on one of PostgreSQL's connections.
round_t postgres_round(workload_t workload, const std::string &conninfo, int seed) {
  auto client = std::make_shared<postgres_client_t>(conninfo);
  auto random = std::make_shared<std::mt19937_64>(seed);
  // Throws unless the statement returned `rows` rows.
  auto expect_rows = [client](const char *name, const char *sql, const std::vector<std::string> &params,
                              int64_t rows) {
    const int64_t n = client->run(name, sql, params);
    if (n != rows)
      throw std::runtime_error(std::string(name) + " returned " + std::to_string(n) + " rows");
  };
  switch (workload) {
    case workload_t::insert_soft:
      client->exec("SET synchronous_commit = off");
      [[fallthrough]];
    case workload_t::insert_hard:
      return {1, [client] {
                const std::vector<int64_t> ids = new_ids(1);
                client->insert("docs", ids, documents(ids));
              }};
    case workload_t::insert_batch:
      return {1, [client] {
                const std::vector<int64_t> ids = new_ids(batch_size);
                client->insert("docs", ids, documents(ids));
              }};
    case workload_t::read_point:
      return {20, [random, expect_rows] {
                for (int i = 0; i < 20; ++i)
                  expect_rows("get", "SELECT doc FROM docs WHERE id = $1::bigint",
                              {std::to_string((*random)() % stored_documents)}, 1);
              }};
    case workload_t::update_hard:
      return {1, [client, random] {
                client->run("update",
                            "UPDATE docs SET doc = jsonb_set(doc, '{count}', to_jsonb($2::bigint)) "
                            "WHERE id = $1::bigint",
                            {std::to_string((*random)() % stored_documents), std::to_string((*random)() % 1000000000)});
              }};
    case workload_t::filter_scan:
      return {1, [random, expect_rows] {
                expect_rows("filter", "SELECT doc FROM scan WHERE doc->'bucket' = to_jsonb($1::bigint)",
                            {std::to_string((*random)() % buckets)}, scan_documents / buckets);
              }};
    case workload_t::get_all_index:
      return {10, [random, expect_rows] {
                for (int i = 0; i < 10; ++i)
                  expect_rows("get_all", "SELECT doc FROM scan WHERE (doc->>'group')::bigint = $1::bigint",
                              {std::to_string((*random)() % (scan_documents / group_size))}, group_size);
              }};
    case workload_t::order_by_limit:
      return {5, [expect_rows] {
                for (int i = 0; i < 5; ++i)
                  expect_rows("order_by", "SELECT doc FROM scan ORDER BY (doc->>'count')::bigint LIMIT 10", {}, 10);
              }};
  }
  throw std::logic_error("no such workload");
}

void run_workload(benchmark::State &state, workload_t workload) {
  const int connections = static_cast<int>(state.range(0));
  double ours_seconds = 0;
  int queries_per_round = 0;
  try {
    servers_t &both = servers();
    clients_t ours(connections, [&](int i) {
      round_t round = our_round(workload, both.ours.port(), i);
      queries_per_round = round.queries;
      return round.run;
    });
    clients_t theirs(connections,
                     [&](int i) { return postgres_round(workload, both.theirs.conninfo(), 1000 + i).run; });
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) ours.round();
    ours_seconds = seconds_since(start);
    set_time_ratio(state, "time_vs_postgres", ours_seconds, [&] { theirs.round(); });
  } catch (const std::exception &e) {
    state.SkipWithError(e.what());
    return;
  }
  const double queries = static_cast<double>(state.iterations()) * connections * queries_per_round;
  state.counters["queries_per_s"] = queries / ours_seconds;
  const auto ratio = state.counters.find("time_vs_postgres");
  if (ratio != state.counters.end() && ratio->second.value > 0) {
    state.counters["postgres_queries_per_s"] = queries / (ours_seconds / ratio->second.value);
    state.counters["rate_vs_postgres"] = 1 / ratio->second.value;
  }
}

void insert_hard(benchmark::State &state) { run_workload(state, workload_t::insert_hard); }
void insert_soft(benchmark::State &state) { run_workload(state, workload_t::insert_soft); }
void insert_batch_of_100(benchmark::State &state) { run_workload(state, workload_t::insert_batch); }
void read_point(benchmark::State &state) { run_workload(state, workload_t::read_point); }
void update_hard(benchmark::State &state) { run_workload(state, workload_t::update_hard); }
void filter_scan(benchmark::State &state) { run_workload(state, workload_t::filter_scan); }
void get_all_index(benchmark::State &state) { run_workload(state, workload_t::get_all_index); }
void order_by_limit(benchmark::State &state) { run_workload(state, workload_t::order_by_limit); }

#define SERVER_ROW(row, many) \
  BENCHMARK(row)->ArgName("connections")->Arg(1)->Arg(many)->UseRealTime()->Unit(benchmark::kMillisecond)
SERVER_ROW(insert_hard, 64);
SERVER_ROW(insert_soft, 64);
SERVER_ROW(insert_batch_of_100, 64);
SERVER_ROW(read_point, 64);
SERVER_ROW(update_hard, 64);
SERVER_ROW(filter_scan, 8);
SERVER_ROW(get_all_index, 64);
SERVER_ROW(order_by_limit, 64);

}  // namespace
