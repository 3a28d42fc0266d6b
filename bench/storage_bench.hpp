#pragma once
// The storage benchmark's settings, the operation mix they describe, and what a run measures. The layers and the
// plain-file baseline each run the same mix and report in the same terms.

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

namespace storage_bench {

enum class pattern_t { sequential, random };
enum class durability_t { soft, hard };

struct options_t {
  std::string layer = "serializer";
  // The number of blocks (or keys) preloaded and then read and written.
  uint64_t blocks = 1000;
  // Unset: 4088 bytes for blocks, 100 bytes for the values of keys.
  uint32_t value_size = 0;
  double read_ratio = 0.5;
  pattern_t pattern = pattern_t::random;
  durability_t durability = durability_t::hard;
  uint64_t ops = 10000;
  // The memory budget of the cache layer's cache, in bytes.
  uint64_t cache_size = 64 * 1024 * 1024;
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

// A table tree in a page cache of cache_size bytes over the serializer layer's store: the keys inserted, then
// point lookups, range scans and overwrites, each phase measured on its own, in that order.
std::vector<std::pair<std::string, result_t>> run_btree_layer(const options_t &options, const std::string &dir);

// Plain positional writes, each followed by a data sync, and plain reads of 4096-byte blocks of a file in dir.
result_t run_plain_baseline(const options_t &options, const std::vector<op_t> &ops, const std::string &dir);

}  // namespace storage_bench
