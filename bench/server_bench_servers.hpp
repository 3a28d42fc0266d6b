#pragma once
// Both sides of the server benchmark, set up as their users would set them up for its data and kept for all the
// rows: our server with a page cache that holds all of it, and a PostgreSQL 15 cluster with 1 GB of shared buffers;
// both with the tables and indexes made and the stored documents loaded.

#include <string>

#include "driver_server.hpp"
#include "server_bench_postgres.hpp"

namespace server_bench {

enum class side_t { ours, theirs };

// What a side's server processes have used, as read at one moment.
struct usage_t {
  double cpu_seconds = 0;

  usage_t operator-(const usage_t &earlier) const { return {cpu_seconds - earlier.cpu_seconds}; }
};

class servers_t {
 public:
  servers_t();

  int our_port() const { return ours_.port(); }
  std::string their_conninfo() const { return theirs_.conninfo(); }
  // Reads every stored document on both sides, through the primary and the secondary indexes, so that the reads
  // after it find them in memory.
  void warm();
  // What the side's server processes have used so far: ours with its children, the postmaster with all of its.
  usage_t usage(side_t side) const;
  // How both sides are set up, in lines for the top of the output.
  std::string setup() const;

 private:
  driver_bench::server_t ours_;
  postgres_cluster_t theirs_;
};

}  // namespace server_bench
