// server_bench: the server's workloads of 1 KB documents through the driver port of a real server, beside the same
// workloads on a PostgreSQL 15 cluster of the benchmark's own (tables with a bigint primary key and a jsonb column,
// expression indexes for the secondary indexes, reached through libpq), both set up as their users would for the
// data and with their caches warm before the reads. Durable writes are "hard" on our side and default commits on
// PostgreSQL's; soft inserts are "soft" beside synchronous_commit=off.
//
//   server_bench [--seconds S] [--warmup S] [--rows NAME[,NAME...]] [--connections N[,N...]] [--server-cpus N]
//                [--runs N] [--stages]
//
// Each row is a workload over a number of loopback connections. Each connection is a thread with a blocking
// connection in a closed loop of its own, as an independent client runs: it sends a query, reads the whole answer
// and sends the next. A row measures each side twice (or --runs times, for a machine whose speed drifts), in turn
// (ours, PostgreSQL, ours, PostgreSQL), each time on new connections through a warm-up of --warmup seconds (1 by
// default) that is not counted and then --seconds (5 by default) that are. Each server runs on --server-cpus
// processors of its own (4 by default), the same for both, and the clients on the others, as clients on machines of
// their own would run. It prints both sides' rates of queries, the spread of their runs, the latencies of the
// queries at the 50th and 99th percentile, the processor time the side's server processes used per query, and the
// ratio of our rate to PostgreSQL's. With --stages, a line under each row tells where our durable writes spent their
// time, and how many thread messages, wake-ups, coroutines and allocations (where its allocator counts them) a
// query cost.

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "closed_loop.hpp"
#include "cpu_split.hpp"
#include "server_bench_report.hpp"
#include "server_bench_servers.hpp"
#include "server_bench_workloads.hpp"

namespace {

using server_bench::servers_t;
using server_bench::side_runs_t;
using server_bench::side_t;
using server_bench::workload_t;

struct row_t {
  const char *name;
  workload_t workload;
  std::vector<int> connections;
  // Whether it reads the stored documents, which both sides' caches then hold before it.
  bool reads_stored;
};

const std::vector<row_t> rows = {
    {"insert_hard", workload_t::insert_hard, {1, 16, 64}, false},
    {"insert_soft", workload_t::insert_soft, {1, 16, 64}, false},
    {"insert_batch_of_100", workload_t::insert_batch, {1, 16, 64}, false},
    {"read_point", workload_t::read_point, {1, 16, 64}, true},
    {"update_hard", workload_t::update_hard, {1, 16, 64}, true},
    {"ycsb_b", workload_t::ycsb_b, {1, 16, 64}, true},
    {"filter_scan", workload_t::filter_scan, {1, 8}, true},
    {"filter_scan_map", workload_t::filter_scan_map, {1, 8}, true},
    {"filter_scan_pluck", workload_t::filter_scan_pluck, {1, 8}, true},
    {"get_all_index", workload_t::get_all_index, {1, 16, 64}, true},
    {"order_by_limit", workload_t::order_by_limit, {1, 16, 64}, true},
};

const char *const usage_text =
    "usage: server_bench [--seconds S] [--warmup S] [--rows NAME[,NAME...]] [--connections N[,N...]]\n"
    "                    [--server-cpus N] [--runs N] [--stages]\n"
    "  --seconds S  the measured seconds of each run of a side (5)\n"
    "  --warmup S   the seconds before them that are not counted (1)\n"
    "  --rows ...   only these workloads: insert_hard, insert_soft, insert_batch_of_100, read_point, update_hard,\n"
    "               ycsb_b, filter_scan, filter_scan_map, filter_scan_pluck, get_all_index, order_by_limit (all)\n"
    "  --connections ...  only these numbers of connections, of those each row runs (all)\n"
    "  --server-cpus N  the processors each server runs on, the clients on the others; 0 shares all of them (4)\n"
    "  --runs N     the times each side is measured, the sides in turn (2)\n"
    "  --stages     print under each row where our server's durable writes spent their time: per stage, the mean\n"
    "               time of a pass and the passes per query, then the messages between its threads, the wake-ups\n"
    "               of sleeping threads, the coroutines started and the allocations made (where the allocator counts\n"
    "               them), per query\n";

struct options_t {
  closed_loop::window_t window{1, 5};
  std::set<std::string> only;
  std::set<int> connections;
  int server_cpus = 4;
  // Each side is measured this many times, the sides in turn.
  int runs = 2;
  bool stages = false;
};

// The comma-separated items of an option's value.
std::vector<std::string> list_option(const std::string &value) {
  std::vector<std::string> items;
  for (std::string rest = value; !rest.empty();) {
    const size_t comma = rest.find(',');
    items.push_back(rest.substr(0, comma));
    rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
  }
  return items;
}

double seconds_option(const std::string &name, const char *text) {
  char *end = nullptr;
  const double seconds = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(seconds >= 0))
    throw std::invalid_argument(name + " takes a number of seconds, not " + text);
  return seconds;
}

// A whole number from `least` to `most`; `what` names it in the error.
int count_option(const std::string &name, const char *text, long least, long most, const char *what) {
  char *end = nullptr;
  const long count = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || count < least || count > most)
    throw std::invalid_argument(name + " takes " + what + ", not " + text);
  return static_cast<int>(count);
}

options_t parse_options(int argc, char **argv) {
  options_t options;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--stages") {
      options.stages = true;
      continue;
    }
    if (i + 1 == argc)
      throw std::invalid_argument("no value for " + name);
    const char *value = argv[++i];
    if (name == "--seconds") {
      options.window.seconds = seconds_option(name, value);
    } else if (name == "--warmup") {
      options.window.warmup_seconds = seconds_option(name, value);
    } else if (name == "--rows") {
      for (const std::string &item : list_option(value)) options.only.insert(item);
    } else if (name == "--connections") {
      for (const std::string &item : list_option(value))
        options.connections.insert(count_option(name, item.c_str(), 1, INT_MAX, "numbers above 0"));
    } else if (name == "--server-cpus") {
      options.server_cpus = count_option(name, value, 0, 1024, "a number of processors");
    } else if (name == "--runs") {
      options.runs = count_option(name, value, 1, 1000, "a number of runs above 0");
    } else {
      throw std::invalid_argument("unknown option: " + name);
    }
  }
  if (!(options.window.seconds > 0))
    throw std::invalid_argument("--seconds must be above 0");
  for (const std::string &name : options.only) {
    bool known = false;
    for (const row_t &row : rows) known = known || name == row.name;
    if (!known)
      throw std::invalid_argument("no workload " + name);
  }
  return options;
}

// One run of the row on one side, on new connections.
void measure(servers_t &both, side_t side, const row_t &row, int connections, int run, const options_t &options,
             side_runs_t *runs) {
  server_bench::usage_t before, after;
  bool opened = false;
  closed_loop::result_t result = closed_loop::run(
      connections,
      [&](int i) {
        const uint64_t seed = static_cast<uint64_t>((run * 2 + static_cast<int>(side)) * 1000 + i);
        return side == side_t::ours ? server_bench::our_query(row.workload, both.our_port(), seed)
                                    : server_bench::postgres_query(row.workload, both.their_conninfo(), seed);
      },
      options.window,
      [&] {
        (opened ? after : before) = both.usage(side);
        opened = true;
      });
  runs->add(std::move(result), after - before);
}

}  // namespace

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--help") {
      std::fputs(usage_text, stdout);
      return 0;
    }
  }
  options_t options;
  try {
    options = parse_options(argc, argv);
  } catch (const std::invalid_argument &e) {
    std::fprintf(stderr, "server_bench: %s\n%s", e.what(), usage_text);
    return 2;
  }
  bool failed = false;
  try {
    // The servers, started next, inherit the processors of this thread; the clients, started later, its new ones.
    const bench_cpus::cpu_split_t cpus(options.server_cpus);
    cpus.enter_servers();
    servers_t both(options.stages);
    cpus.enter_clients();
    std::printf("%s%s", both.setup().c_str(), cpus.describe().c_str());
    std::printf(
        "each side measured %d times in turn, %g s each after %g s of warm-up, on new connections in closed loops; "
        "+-%%: half the difference of its fastest and slowest runs' rates, over its rate; cpu us/q: its server "
        "processes' processor time per query\n\n",
        options.runs, options.window.seconds, options.window.warmup_seconds);
    server_bench::print_header();
    for (const row_t &row : rows) {
      if (!options.only.empty() && options.only.count(row.name) == 0)
        continue;
      if (row.reads_stored)
        both.warm();
      for (int connections : row.connections) {
        if (!options.connections.empty() && options.connections.count(connections) == 0)
          continue;
        try {
          side_runs_t ours, theirs;
          for (int run = 0; run < options.runs; ++run) {
            measure(both, side_t::ours, row, connections, run, options, &ours);
            measure(both, side_t::theirs, row, connections, run, options, &theirs);
          }
          server_bench::print_row(row.name, connections, ours, theirs);
          if (options.stages) {
            std::printf("  ours, per stage and count:%s\n", ours.stages().c_str());
            std::fflush(stdout);
          }
        } catch (const std::exception &e) {
          server_bench::print_failure(row.name, connections, e.what());
          failed = true;
        }
      }
    }
  } catch (const std::exception &e) {
    std::fprintf(stderr, "server_bench: %s\n", e.what());
    return 1;
  }
  return failed ? 1 : 0;
}
