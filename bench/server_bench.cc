// Durable inserts (one document, and batches of 100, per query) and point reads of 1 KB documents through the
// driver port of a real server, over 1 and over 64 loopback connections, beside the same workload on a PostgreSQL
// cluster of the benchmark's own: a table with a bigint primary key and a jsonb column, reached through libpq.
// Our table writes with "hard" durability; PostgreSQL commits with its default synchronous_commit. Each client
// connection is a thread with a blocking connection doing its operations of a round, round after round, on both
// sides; a row's counters are both rates of documents and the time ratio of ours to theirs (below 1 means faster).

#include <benchmark/benchmark.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "baseline_ratio.hpp"
#include "driver_server.hpp"
#include "server_bench_postgres.hpp"

namespace {

using server_bench::postgres_client_t;
using server_bench::postgres_cluster_t;

const char *const password = "bench";
const std::string table = R"js([15,[[14,["bench"]],"docs"]])js";
// Documents stored before the reads, which read them at random.
constexpr int64_t stored_documents = 10000;
constexpr int batch_size = 100;
// Point reads per connection in one round; an insert round is one query per connection.
constexpr int reads_per_round = 20;

enum class workload_t { insert_one, insert_batch, point_read };

// A JSON object of about 1 KB with the id, strings, numbers, booleans and a nested object; no arrays, which a
// query would have to spell as terms.
std::string document(int64_t id) {
  std::string text = "{\"id\":" + std::to_string(id) + ",\"name\":\"document " + std::to_string(id) +
                     "\",\"count\":" + std::to_string(id * 37) + ",\"ok\":true,\"at\":{\"x\":1.5,\"y\":-2}";
  for (int i = 0; text.size() < 1000; ++i)
    text += ",\"field" + std::to_string(i) + "\":\"a value that fills the document up to its size " +
            std::to_string(i) + "\"";
  return text + "}";
}

// Ids for new documents, past the stored ones, unique across the connections of both sides.
std::atomic<int64_t> next_id{stored_documents};

std::vector<int64_t> new_ids(int count) {
  const int64_t first = next_id.fetch_add(count);
  std::vector<int64_t> ids;
  for (int i = 0; i < count; ++i) ids.push_back(first + i);
  return ids;
}

// One driver connection to our server, logged in as the administrator, running one query at a time.
class our_client_t {
 public:
  explicit our_client_t(int port) : fd_(driver_bench::connect_to(port)) { driver_bench::log_in(fd_, password); }
  ~our_client_t() { close(fd_); }
  our_client_t(const our_client_t &) = delete;
  our_client_t &operator=(const our_client_t &) = delete;

  // The answer to the term; throws unless it is a single result (response type 1).
  std::string run(const std::string &term) {
    ++token_;
    driver_bench::write_all(fd_, driver_bench::frame(token_, "[1," + term + ",{}]"));
    char head[12];
    if (!driver_bench::read_all(fd_, head, sizeof(head)) ||
        static_cast<int64_t>(driver_bench::get_le(head, 8)) != token_)
      throw std::runtime_error("no answer for " + term.substr(0, 80));
    std::string body(driver_bench::get_le(head + 8, 4), '\0');
    if (!driver_bench::read_all(fd_, body.data(), body.size()) || body.rfind(R"js({"t":1,)js", 0) != 0)
      throw std::runtime_error("unexpected answer " + body.substr(0, 200) + " to " + term.substr(0, 80));
    return body;
  }
  void insert(const std::vector<int64_t> &ids) {
    std::string docs;
    for (int64_t id : ids) docs += (docs.empty() ? "" : ",") + document(id);
    const std::string answer = run("[56,[" + table + ",[2,[" + docs + R"js(]]],{"durability":"hard"}])js");
    if (answer.find(R"js("errors":0,)js") == std::string::npos)
      throw std::runtime_error("insert failed: " + answer.substr(0, 200));
  }
  void get(int64_t id) {
    if (run("[16,[" + table + "," + std::to_string(id) + "]]") == R"js({"t":1,"r":[null]})js")
      throw std::runtime_error("no document " + std::to_string(id));
  }

 private:
  int fd_;
  int64_t token_ = 0;
};

// One side's connections, each on a thread of its own, doing their operations of a round together.
class clients_t {
 public:
  // connect(i) makes connection i and gives the operations of one round on it.
  clients_t(int count, const std::function<std::function<void()>(int)> &connect)
      : start_(count + 1), end_(count + 1) {
    for (int i = 0; i < count; ++i) rounds_.push_back(connect(i));
    for (int i = 0; i < count; ++i) threads_.emplace_back([this, i] { work(i); });
  }
  ~clients_t() {
    stopping_ = true;
    start_.arrive_and_wait();
    for (std::thread &t : threads_) t.join();
  }

  // Throws the first failure of a connection in the round.
  void round() {
    start_.arrive_and_wait();
    end_.arrive_and_wait();
    if (failed_)
      throw std::runtime_error(failure_);
  }

 private:
  void work(int i) {
    for (;;) {
      start_.arrive_and_wait();
      if (stopping_)
        return;
      try {
        rounds_[i]();
      } catch (const std::exception &e) {
        if (!failed_.exchange(true))
          failure_ = e.what();
      }
      end_.arrive_and_wait();
    }
  }

  std::barrier<> start_;
  std::barrier<> end_;
  bool stopping_ = false;
  std::atomic<bool> failed_{false};
  std::string failure_;
  std::vector<std::function<void()>> rounds_;
  std::vector<std::thread> threads_;
};

// Both sides with the table made and the documents the reads read stored, kept for all the rows.
struct servers_t {
  servers_t() : ours(QUILLMOOR_BINARY, "server_bench", password) {
    our_client_t admin(ours.port());
    admin.run(R"js([57,["bench"]])js");
    admin.run(R"js([60,[[14,["bench"]],"docs"]])js");
    admin.run("[177,[" + table + "]]");
    postgres_client_t pg(theirs.conninfo());
    pg.create_table();
    for (int64_t first = 0; first < stored_documents; first += batch_size) {
      std::vector<int64_t> ids;
      std::vector<std::string> docs;
      for (int64_t id = first; id < first + batch_size; ++id) {
        ids.push_back(id);
        docs.push_back(document(id));
      }
      admin.insert(ids);
      pg.insert(ids, docs);
    }
    std::printf("PostgreSQL 15 baseline: its server programs run as %s, on 127.0.0.1, default synchronous_commit\n",
                theirs.run_as().c_str());
  }
  driver_bench::server_t ours;
  postgres_cluster_t theirs;
};

servers_t &servers() {
  static servers_t both;
  return both;
}

int documents_per_round(workload_t workload) {
  switch (workload) {
    case workload_t::insert_one: return 1;
    case workload_t::insert_batch: return batch_size;
    case workload_t::point_read: return reads_per_round;
  }
  return 0;
}

// The operations of one round of the workload on one of our connections, or on one of PostgreSQL's.
template <class client_t>
std::function<void()> round_of(workload_t workload, std::shared_ptr<client_t> client, int seed) {
  auto random = std::make_shared<std::mt19937_64>(seed);
  return [workload, client, random] {
    if (workload == workload_t::point_read) {
      for (int i = 0; i < reads_per_round; ++i)
        client->get(static_cast<int64_t>((*random)() % stored_documents));
      return;
    }
    const std::vector<int64_t> ids = new_ids(documents_per_round(workload));
    if constexpr (std::is_same_v<client_t, postgres_client_t>) {
      std::vector<std::string> docs;
      for (int64_t id : ids) docs.push_back(document(id));
      client->insert(ids, docs);
    } else {
      client->insert(ids);
    }
  };
}

void run_workload(benchmark::State &state, workload_t workload) {
  const int connections = static_cast<int>(state.range(0));
  double ours_seconds = 0;
  try {
    servers_t &both = servers();
    clients_t ours(connections, [&](int i) {
      return round_of(workload, std::make_shared<our_client_t>(both.ours.port()), i);
    });
    clients_t theirs(connections, [&](int i) {
      return round_of(workload, std::make_shared<postgres_client_t>(both.theirs.conninfo()), 1000 + i);
    });
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) ours.round();
    ours_seconds = seconds_since(start);
    set_time_ratio(state, "time_vs_postgres", ours_seconds, [&] { theirs.round(); });
  } catch (const std::exception &e) {
    state.SkipWithError(e.what());
    return;
  }
  const double documents = static_cast<double>(state.iterations()) * connections * documents_per_round(workload);
  state.counters["docs_per_s"] = documents / ours_seconds;
  const auto ratio = state.counters.find("time_vs_postgres");
  if (ratio != state.counters.end() && ratio->second.value > 0) {
    state.counters["postgres_docs_per_s"] = documents / (ours_seconds / ratio->second.value);
    state.counters["rate_vs_postgres"] = 1 / ratio->second.value;
  }
}

void insert_one(benchmark::State &state) { run_workload(state, workload_t::insert_one); }
void insert_batch_of_100(benchmark::State &state) { run_workload(state, workload_t::insert_batch); }
void point_read(benchmark::State &state) { run_workload(state, workload_t::point_read); }

#define SERVER_ROW(row) \
  BENCHMARK(row)->ArgName("connections")->Arg(1)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond)
SERVER_ROW(insert_one);
SERVER_ROW(insert_batch_of_100);
SERVER_ROW(point_read);

}  // namespace
