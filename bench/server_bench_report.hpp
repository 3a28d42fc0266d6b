#pragma once
// The server benchmark's table: a line per row of a workload and a number of connections, with both sides' rates,
// the spread of their runs, their latencies at the 50th and 99th percentile, their servers' processor time per
// query, and the ratio of our rate to theirs.

#include <cstdint>
#include <string>
#include <vector>

#include "closed_loop.hpp"
#include "server_bench_servers.hpp"

namespace server_bench {

// A side's measured runs of a row.
class side_runs_t {
 public:
  // A run's window and what the side's servers used in it.
  void add(closed_loop::result_t run, const usage_t &used);

  double queries_per_s() const;
  // Half the difference of the fastest and the slowest run's rate, over the rate, in percent.
  double spread_percent() const;
  // The latency of the query at `fraction` of all the runs' queries ordered by latency, in microseconds.
  double latency_us(double fraction);
  double cpu_us_per_query() const;
  // The stages of our server's durable writes, if timed: a line with the time per pass and passes per query of each.
  std::string stages() const;

 private:
  std::vector<double> rates_;
  double seconds_ = 0;
  std::vector<int64_t> latencies_ns_;
  usage_t used_;
};

void print_header();
void print_row(const std::string &workload, int connections, side_runs_t &ours, side_runs_t &theirs);
void print_failure(const std::string &workload, int connections, const std::string &what);

}  // namespace server_bench
