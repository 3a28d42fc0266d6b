// The lines of the server benchmark's table.

#include "server_bench_report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace server_bench {

namespace {

// The headings of a side's columns, as wide as print_side's figures.
const char *const side_heading = "     q/s +-%  p50 us  p99 us  cpu us/q";

// The side is not const because latency_us reorders its latencies. The other figures depend only
// on how many there are, so the order of the calls does not matter.
void print_side(side_runs_t &side) {
  std::printf(" | %8.1f %3.0f %7.0f %7.0f %9.1f", side.queries_per_s(), side.spread_percent(), side.latency_us(0.50),
              side.latency_us(0.99), side.cpu_us_per_query());
}

}  // namespace

void side_runs_t::add(closed_loop::result_t run, const usage_t &used) {
  // Each run's own rate is kept for the spread alone; the other figures pool all the runs.
  rates_.push_back(static_cast<double>(run.latencies_ns.size()) / run.seconds);
  seconds_ += run.seconds;
  latencies_ns_.insert(latencies_ns_.end(), run.latencies_ns.begin(), run.latencies_ns.end());
  used_ += used;
}

// Weighted by time, not a mean of the runs' rates: 1000 queries in 1 s and 1000 in 3 s give 500,
// not 667.
double side_runs_t::queries_per_s() const { return static_cast<double>(latencies_ns_.size()) / seconds_; }

double side_runs_t::spread_percent() const {
  // Needs at least one added run, since the iterators are dereferenced. Rates of 900 and 1100
  // around 1000 give 10 percent.
  const auto [slowest, fastest] = std::minmax_element(rates_.begin(), rates_.end());
  return 100 * (*fastest - *slowest) / 2 / queries_per_s();
}

double side_runs_t::latency_us(double fraction) {
  if (latencies_ns_.empty())
    return NAN;
  // The nearest rank, counted from 1: for 5 latencies and 0.50, ceil(2.5) is 3, so index 2. The
  // fraction must be above 0 and at most 1.
  const auto at = latencies_ns_.begin() +
                  static_cast<std::ptrdiff_t>(std::ceil(fraction * static_cast<double>(latencies_ns_.size()))) - 1;
  // Puts only this one element in its sorted place, which is cheaper than a full sort.
  std::nth_element(latencies_ns_.begin(), at, latencies_ns_.end());
  return static_cast<double>(*at) / 1000;
}

double side_runs_t::cpu_us_per_query() const {
  return used_.cpu_seconds * 1e6 / static_cast<double>(latencies_ns_.size());
}

void print_header() {
  // 38 is the width of side_heading and of print_side's figures with their spaces; change them
  // together.
  std::printf("%-20s %5s | %-38s | %-38s | %s\n", "", "", "ours", "PostgreSQL", "ours/pg");
  std::printf("%-20s %5s | %s | %s | %s\n", "workload", "conns", side_heading, side_heading, "  rate");
  std::fflush(stdout);
}

std::string side_runs_t::stages() const {
  std::string line;
  const double queries = static_cast<double>(latencies_ns_.size());
  for (const auto &[name, sum] : used_.stages) {
    // Skips stages that made no passes in the runs, which would also divide by zero below.
    if (sum.count <= 0)
      continue;
    char part[160];
    if (sum.nanoseconds == 0) {
      // A count of work, not a stage.
      std::snprintf(part, sizeof(part), "  %s x%.2f/q", name.c_str(), static_cast<double>(sum.count) / queries);
    } else {
      // 500 passes of 10,000,000 ns in total over 1000 queries print as 20 us x0.50/q.
      std::snprintf(part, sizeof(part), "  %s %.0f us x%.2f/q", name.c_str(),
                    static_cast<double>(sum.nanoseconds) / 1e3 / static_cast<double>(sum.count),
                    static_cast<double>(sum.count) / queries);
    }
    line += part;
  }
  return line;
}

void print_row(const std::string &workload, int connections, side_runs_t &ours, side_runs_t &theirs) {
  std::printf("%-20s %5d", workload.c_str(), connections);
  print_side(ours);
  print_side(theirs);
  std::printf(" | %6.2f\n", ours.queries_per_s() / theirs.queries_per_s());
  // Shows the row at once even when the output goes to a pipe or a file.
  std::fflush(stdout);
}

void print_failure(const std::string &workload, int connections, const std::string &what) {
  std::printf("%-20s %5d | failed: %s\n", workload.c_str(), connections, what.c_str());
  std::fflush(stdout);
}

}  // namespace server_bench
