#pragma once
// The storage benchmark's settings, the operation mix they describe, and what a run measures. The layers and the
// plain-file baseline each run the same mix and report in the same terms.

#include <stdint.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "storage_bench_kv.hpp"

namespace storage_bench {

enum class pattern_t { sequential, random };
enum class durability_t { soft, hard };

struct options_t {
  std::string layer = "serializer";
  // The number of blocks preloaded and then read and written, or the number of keys; unset (0): 1000 blocks,
  // 100000 keys.
  uint64_t blocks = 0;
  // Unset: 4088 bytes for blocks, 100 bytes for the values of keys.
  uint32_t value_size = 0;
  double read_ratio = 0.5;
  pattern_t pattern = pattern_t::random;
  // Unset: hard for blocks, soft for keys.
  std::optional<durability_t> durability;
  uint64_t ops = 10000;
  // The memory budget of the cache layer's and the B-tree layer's cache, in bytes.
  uint64_t cache_size = 64 * 1024 * 1024;

  // The B-tree layer's key-value workloads, their workers and the seed of their keys, values and choices.
  std::vector<std::string> workloads = {"fillrandom", "readrandom", "scan100", "overwrite"};
  int threads = 1;
  uint64_t seed = 1;
  // The peers run beside our tree, and LevelDB's block cache in MiB.
  std::vector<std::string> peers = {"lmdb", "leveldb"};
  uint64_t leveldb_cache_mb = 8;
  // The hard-durability fill from one writer and from this many (0: not run), of writer_keys keys.
  int writers = 64;
  uint64_t writer_keys = 4000;
  // The documents of the store layer's hard-durability runs (at most `blocks`).
  uint64_t hard_keys = 2000;
  // Empty: a temporary directory, removed after the run.
  std::string dir;
};

// One operation of the mix: a read or a write of one block.
struct op_t {
  bool is_read;
  uint64_t block;
};

// The mix of the options: reads with probability read_ratio, blocks in order or uniformly at random; the same
// for every layer and the baseline, from a fixed seed.
std::vector<op_t> make_ops(const options_t &options);

struct result_t {
  double seconds = 0;
  uint64_t ops = 0;
  // Bytes that reached the file during the mix (not the preload).
  double bytes_written = 0;

  double ops_per_second() const { return seconds > 0 ? ops / seconds : 0; }
  double bytes_written_per_op() const { return ops > 0 ? bytes_written / ops : 0; }
};

// The log-structured store under a merger, in a data file in dir.
result_t run_serializer_layer(const options_t &options, const std::vector<op_t> &ops, const std::string &dir);

// A page cache with a fixed budget of cache_size bytes over the serializer layer's store, driven through
// transactions.
result_t run_cache_layer(const options_t &options, const std::vector<op_t> &ops, const std::string &dir);

// A table tree in a page cache of cache_size bytes over the serializer layer's store, running the key-value
// workloads of the config in a new store in dir.
std::vector<kv_result_t> run_btree_workloads(const kv_config_t &config, kv_data_t *data, uint64_t cache_size,
                                             const std::string &dir);

// The B-tree layer and the peers on the same key-value workloads in folders of their own under dir, with the
// figures side by side, then the hard fill from one writer and from many.
void run_btree_comparison(const options_t &options, const std::string &dir);

// Plain positional writes, each followed by a data sync, and plain reads of 4096-byte blocks of a file in dir.
result_t run_plain_baseline(const options_t &options, const std::vector<op_t> &ops, const std::string &dir);

}  // namespace storage_bench
