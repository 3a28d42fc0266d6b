#pragma once
// The server benchmark's workloads, the same queries on both sides: each connection's query, one call of which
// sends one query, reads its whole answer and throws unless it is the right one (no error, and as many documents or
// rows as the data holds).

#include <cstdint>
#include <functional>
#include <string>

namespace server_bench {

enum class workload_t {
  // New documents into `inserts`: one per query with hard durability and default commits, one with soft durability
  // and synchronous_commit=off, and 100 per query with hard durability and default commits.
  insert_hard,
  insert_soft,
  insert_batch,
  // By primary key, at random among the documents of `docs`; the update is hard beside default commits.
  read_point,
  update_hard,
  // A read-mostly mix of those two over the same documents: each query a read, or one time in 20 an update,
  // chosen at random.
  ycsb_b,
  // On `scan`: a filter that returns 1% of the documents, by no index, and the same filter with each document
  // mapped to its name or plucked to its id and name; the 10 documents of a random key of a secondary index; the
  // first 10 documents in the order of a secondary index.
  filter_scan,
  filter_scan_map,
  filter_scan_pluck,
  get_all_index,
  order_by_limit
};

// A new connection to our server's driver port and its query of the workload; `seed` picks its random keys.
std::function<void()> our_query(workload_t workload, int port, uint64_t seed);

// The same for a new connection to PostgreSQL.
std::function<void()> postgres_query(workload_t workload, const std::string &conninfo, uint64_t seed);

}  // namespace server_bench
