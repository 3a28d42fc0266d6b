#pragma once
// The user table of the tests of tables replicated across servers, as a driver sees it: made over the cluster's
// servers, its row of table_status, its documents read in a chosen read mode, and a checker that writes documents
// and remembers every write the server acknowledged.

#include <stddef.h>
#include <stdint.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "e2e/driver.hpp"

namespace e2e {

// Makes database "test" and its table "docs" with these counts of shards and replicas, and waits until every
// replica is ready. Each failure is reported to the test; whether it all worked.
bool create_replicated_table(driver_t *driver, int shards, int replicas);

struct replica_status_t {
  std::string server;
  std::string state;
};
struct shard_status_t {
  std::vector<std::string> primary_replicas;
  std::vector<replica_status_t> replicas;
};
// What the table's row of table_status shows, servers by name.
struct table_status_t {
  std::optional<std::string> raft_leader;
  std::vector<shard_status_t> shards;
  bool ready_for_writes = false;
  bool all_replicas_ready = false;
};

// The row of the table as the driver's server sees it; none when the answer holds no such row, and then the answer
// is in *answer.
std::optional<table_status_t> read_table_status(driver_t *driver, std::string *answer);
// Whether the server is the primary of some shard.
bool is_primary(const table_status_t &status, const std::string &server);
// Whether every shard has a replica on each of that many servers.
bool replicated_on(const table_status_t &status, size_t servers);
// The table takes writes and every shard has a primary, none of them on that server (a name of no server: any
// primaries). A shard whose configured primary is lost can be served by two: each part of it takes the replica that
// holds its newest write.
bool served_without(const table_status_t &status, const std::string &server);
// Reads the row into *status (the answer into *answer): whether the table has that many shards, each with a replica
// on each of that many servers, and all of them ready.
bool read_fully_replicated(driver_t *driver, size_t shards, size_t servers, std::optional<table_status_t> *status,
                           std::string *answer);

class server_cluster_t;
// Makes the table through the first server with a replica of each shard on every server of the cluster, and waits
// up to the bound until its row shows them all ready; the row in *status, the last answer in *answer.
bool create_table_on_every_server(server_cluster_t *cluster, int shards, std::chrono::milliseconds bound,
                                  std::optional<table_status_t> *status, std::string *answer);
// The row as text, for messages.
std::string describe(const table_status_t &status);
// Waits up to the bound until the driver's server shows every replica of the table ready; when it does not, what it
// showed last is in *why.
bool wait_for_all_replicas_ready(server_cluster_t *cluster, driver_t *driver, std::chrono::milliseconds bound,
                                 std::string *why);

// A document's id and the value of its field "v".
using documents_t = std::map<int64_t, std::string>;

// Every document of the table read in the read mode ("single", "majority" or "outdated"); none when the read
// fails, and then the answer is in *answer.
std::optional<documents_t> read_documents(driver_t *driver, const std::string &read_mode, std::string *answer);

// Row by row, how the documents differ from the expected ones; empty when they are the same.
std::string differences(const documents_t &expected, const documents_t &actual);
// Waits up to the bound until the driver's server, reading its own stores ("outdated"), holds exactly the expected
// documents; when it does not, how they differ (or the last answer) is in *why.
bool wait_for_outdated_documents(server_cluster_t *cluster, driver_t *driver, const documents_t &expected,
                                 std::chrono::milliseconds bound, std::string *why);

// Several threads may write through one checker at once, each over its own connection.
class write_checker_t {
 public:
  // The values of the documents come from the seed, each followed by `padding` bytes of filler.
  explicit write_checker_t(uint64_t seed, size_t padding = 0);

  // Inserts the next `count` documents in one write with hard durability; whether the server acknowledged all of
  // them. The answer in *answer.
  bool write_next(driver_t *driver, std::string *answer, int count = 1);

  // What is wrong with the documents read back: an acknowledged write missing or holding another value, a document
  // that no write put there. Empty when nothing is.
  std::string check(const documents_t &read) const;

 private:
  const std::string filler_;
  mutable std::mutex mutex_;  // guards every member below
  std::mt19937_64 random_;
  int64_t next_id_ = 0;
  // Every write tried, acknowledged or not: one that failed may still have been performed.
  documents_t attempted_;
  documents_t acknowledged_;
};

}  // namespace e2e
