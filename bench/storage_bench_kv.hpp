#pragma once
// The key-value workloads that our B-tree and its peers run alike, in the order given, over one store:
//   fillrandom  every key once, in the seeded random order; one key per committed transaction
//   fillseq     every key once, in ascending key order; one key per committed transaction
//   overwrite   as many puts of uniformly random keys with new values (the k-th overwrite writes version k)
//   readrandom  as many point lookups of uniformly random keys; each must be found, one value in 16 compared
//   scan100     a hundredth as many scans of 100 consecutive keys from a random key
// The workers of a workload share its operations; each draws from its own generator, seeded from the workload's
// place in the list and the worker's number.

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "storage_bench_keys.hpp"

namespace storage_bench {

enum class kv_got_t { found, missing, wrong_value };

// One worker's handle on a store.
class kv_session_t {
 public:
  virtual ~kv_session_t() = default;
  // One committed transaction.
  virtual void put(const char *key, const char *value, size_t size) = 0;
  // The value must be `size` bytes long and, when expect is given, equal to it.
  virtual kv_got_t get(const char *key, const char *expect, size_t size) = 0;
  // Visits up to count entries in key order from the first key not below start; returns how many it visited.
  virtual uint64_t scan(const char *start, uint64_t count) = 0;
};

// A store as the workloads see it.
class kv_engine_t {
 public:
  virtual ~kv_engine_t() = default;
  virtual const char *name() const = 0;
  // Runs body(session, worker) on `workers` workers at once, each with a session of its own made before the clock
  // starts; returns the seconds from the common start until the last worker and what the engine does to end a
  // workload are done. `writes` tells a workload that changes the store.
  virtual double run_workers(int workers, bool writes, const std::function<void(kv_session_t *, int)> &body) = 0;
  // The bytes the store has written by its own count, or a negative number when it keeps none.
  virtual double own_written_bytes() { return -1; }
};

struct kv_config_t {
  std::vector<std::string> workloads;
  bool hard = false;
  int threads = 1;
  uint64_t seed = 1;
};

struct kv_result_t {
  std::string engine;
  std::string workload;
  int threads = 1;
  uint64_t ops = 0;
  double seconds = 0;
  // Per operation: bytes handed to write calls, bytes of pages made dirty, and the store's own count (negative when
  // it keeps none).
  double handed_per_op = 0;
  double to_disk_per_op = 0;
  double own_per_op = -1;

  double ops_per_second() const { return seconds > 0 ? ops / seconds : 0; }
};

bool is_kv_workload(const std::string &name);
bool is_kv_fill(const std::string &name);

// Runs the configured workloads on the engine's store (new and empty when the first is a fill), prints one line
// for each as it ends and returns their results. Exits with status 1 when a check fails.
std::vector<kv_result_t> run_kv_workloads(const kv_config_t &config, kv_data_t *data, kv_engine_t *engine);

}  // namespace storage_bench
