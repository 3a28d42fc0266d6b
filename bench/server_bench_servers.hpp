#pragma once
// Both sides of the server benchmark, set up as their users would set them up for its data and kept for all the
// rows: our server with a page cache that holds all of it, and a PostgreSQL 15 cluster with 1 GB of shared buffers;
// both with the tables and indexes made and the stored documents loaded.

#include <cstdint>
#include <map>
#include <string>

#include "driver_server.hpp"
#include "server_bench_postgres.hpp"

namespace server_bench {

enum class side_t { ours, theirs };

// The sums of one stage of our server's durable writes: how many times it was passed, and the time in it.
struct stage_sum_t {
  int64_t count = 0;
  int64_t nanoseconds = 0;
};

// What a side's server processes have used, as read at one moment; for our server with --stages, the sums of its
// write path's stages too.
struct usage_t {
  double cpu_seconds = 0;
  std::map<std::string, stage_sum_t> stages;

  usage_t operator-(const usage_t &earlier) const;
  usage_t &operator+=(const usage_t &more);
};

class servers_t {
 public:
  // With `time_stages`, our server sums the stages of its durable writes in a file that usage() reads.
  explicit servers_t(bool time_stages);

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
  // The file our server writes its stage sums to, removed once the server (declared after it) has stopped.
  struct stages_file_t {
    ~stages_file_t();
    std::string path;
  };

  stages_file_t stages_file_;
  driver_bench::server_t ours_;
  postgres_cluster_t theirs_;
};

}  // namespace server_bench
