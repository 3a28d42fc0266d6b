// storage_bench: measures a layer of the storage engine under a mix of block reads and writes, and plain file I/O of
// the same mix beside it, printing operations per second and bytes written per operation for both; or the B-tree
// layer on key-value workloads beside LMDB and LevelDB doing the same, with the ratios of the throughputs.
//
//   storage_bench [--layer serializer|cache] [--blocks N] [--value-size BYTES] [--read-ratio 0..1]
//                 [--pattern sequential|random] [--durability soft|hard] [--ops N] [--cache-size BYTES] [--dir PATH]
//   storage_bench --layer btree [--keys N] [--value-size BYTES] [--workload W[,W...]] [--durability soft|hard]
//                 [--threads T] [--seed S] [--cache-size BYTES] [--peers lmdb,leveldb|none] [--cache-mb M]
//                 [--writers W] [--writer-keys N] [--dir PATH]
//   storage_bench --layer store [--keys N] [--hard-keys N] [--seed S] [--cache-size BYTES]
//                 [--peers lmdb,leveldb|none] [--cache-mb M] [--dir PATH]
//
// The B-tree layer runs 100,000 keys by default; --keys 1000000 is the large run. The table store layer inserts
// 20,000 documents of 1 KB with soft durability and 2,000 with hard durability by default.

#include "storage_bench.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "base/utils.hpp"
#include "serializer/log/static_config.hpp"
#include "serializer_types/types.hpp"
#include "storage_bench_docs.hpp"

namespace storage_bench {

// The operations are made in advance and kept in memory, so that the layer and the plain baseline
// replay the same list and neither spends measured time on drawing numbers.
std::vector<op_t> make_ops(const options_t &options) {
  // The seed is fixed, so equal options give the same list in every run; --seed has no effect on
  // it.
  std::mt19937_64 rng(20261215);
  std::uniform_real_distribution<double> coin(0.0, 1.0);
  // The number of blocks must be at least 1 here: zero would wrap the upper bound around and make
  // the modulo below divide by zero. main fills in its default before the call.
  std::uniform_int_distribution<uint64_t> pick(0, options.blocks - 1);
  std::vector<op_t> ops;
  ops.reserve(options.ops);
  for (uint64_t i = 0; i < options.ops; ++i) {
    // The coin is below 1.0 and at least 0.0, so a ratio of 0 gives no reads at all and a ratio of
    // 1 gives nothing but reads.
    const bool is_read = coin(rng) < options.read_ratio;
    // The sequential pattern wraps around: with 1000 blocks, operation 999 takes block 999 and
    // operation 1000 takes block 0 again. A block number is drawn for the random pattern only.
    const uint64_t block = options.pattern == pattern_t::sequential ? i % options.blocks : pick(rng);
    ops.push_back(op_t{is_read, block});
  }
  return ops;
}

}  // namespace storage_bench

namespace {

using storage_bench::options_t;

// Split at commas.
std::vector<std::string> parse_list(const std::string &text) {
  // The result has at least one item, as an empty text gives one empty item. Empty parts are kept,
  // so "a,,b" gives three items and the caller's check of names sees the empty one.
  std::vector<std::string> items;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    items.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos)
      return items;
    // After a trailing comma the start equals the text's length, which substr still accepts,
    // giving a last empty item.
    start = comma + 1;
  }
}

// Joined with commas.
std::string join(const std::vector<std::string> &items) {
  // An empty list gives an empty text, which main prints as "none".
  std::string text;
  for (const std::string &item : items) text += (text.empty() ? "" : ",") + item;
  return text;
}

// The test value format keeps a value's length in one byte.
constexpr uint32_t BTREE_MAX_VALUE_SIZE = 255;

// The defaults named here are text only; the values for blocks, keys, value size and durability
// are set in main, so a change there needs one here too.
const char *const USAGE =
    "usage: storage_bench [--layer serializer|cache] [--blocks N] [--value-size BYTES] [--read-ratio 0..1]\n"
    "                     [--pattern sequential|random] [--durability soft|hard] [--ops N] [--cache-size BYTES]\n"
    "                     [--dir PATH]\n"
    "       storage_bench --layer btree [--keys N] [--value-size BYTES] [--workload W[,W...]]\n"
    "                     [--durability soft|hard] [--threads T] [--seed S] [--cache-size BYTES]\n"
    "                     [--peers lmdb,leveldb|none] [--cache-mb M] [--writers W] [--writer-keys N] [--dir PATH]\n"
    "       storage_bench --layer store [--keys N] [--hard-keys N] [--seed S] [--cache-size BYTES]\n"
    "                     [--peers lmdb,leveldb|none] [--cache-mb M] [--dir PATH]\n"
    "\n"
    "The block layers (defaults: 1000 blocks of 4088 bytes, hard durability) run --ops reads and writes, a share\n"
    "--read-ratio of them reads, beside pwrite + fdatasync and pread of the same mix.\n"
    "The btree layer (defaults: 100000 keys, 100-byte values, soft durability, one thread, seed 1) runs the\n"
    "workloads fillrandom, fillseq, overwrite, readrandom and scan100 (default fillrandom,readrandom,scan100,\n"
    "overwrite; the first must be a fill) on our tree and on each peer, --threads workers each, and prints their\n"
    "figures side by side; --cache-mb is LevelDB's block cache (default 8). Then, unless --writers is 0, hard\n"
    "fillrandom of --writer-keys keys (default 4000) from 1 writer and from --writers (default 64), on our tree and\n"
    "LevelDB, with the ratio of the two.\n"
    "The store layer inserts --keys documents of 1 KB of JSON (default 20000) with soft durability and --hard-keys\n"
    "(default 2000) with hard durability, each with 0 and with 2 secondary indexes, into our table store's trees\n"
    "and into each peer, then makes as many point reads and a hundredth as many range reads of 100 documents.\n";

[[noreturn]] void usage_error(const std::string &message) {
  // The message goes to stderr with exit status 2, while --help prints the same text to stdout and
  // exits with 0. As exit runs no destructors of local objects, this must not be called while a
  // run_dir_t is alive, or its temporary directory would stay behind.
  fprintf(stderr, "storage_bench: %s\n%s", message.c_str(), USAGE);
  exit(2);
}

// Both bounds are inclusive. Options whose minimum is 1 leave 0 free to mean "not given" in
// options_t.
uint64_t parse_count(const std::string &option, const std::string &text, uint64_t min, uint64_t max = UINT64_MAX) {
  uint64_t value = 0;
  // The range is looked at only after the text was parsed, so a failed parse never depends on what
  // is left in the value.
  if (!strtou64_strict(text, 10, &value) || value < min || value > max) {
    usage_error(option + " needs a whole number from " + std::to_string(min) + " to " + std::to_string(max) +
                ", not '" + text + "'");
  }
  return value;
}

double parse_ratio(const std::string &option, const std::string &text) {
  size_t used = 0;
  double value = -1;
  try {
    // stod throws when the text doesn't start with a number or the number is out of range; both
    // end as zero characters used, which the check below turns into the usage error.
    value = std::stod(text, &used);
  } catch (const std::exception &) {
    used = 0;
  }
  // Trailing characters are refused by comparing lengths: "0.5x" uses 3 of 4 characters. The range
  // test is written as a negation so that "nan", which stod accepts, fails it too.
  if (used == 0 || used != text.size() || !(value >= 0.0 && value <= 1.0)) {
    usage_error(option + " needs a number from 0 to 1, not '" + text + "'");
  }
  return value;
}

// Options come in pairs of name and value, in any order, and a repeated one replaces the earlier.
// Checks that depend on the layer can't be made here, since --layer may come last; main makes them
// afterwards.
options_t parse_options(int argc, char **argv) {
  options_t options;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      fputs(USAGE, stdout);
      exit(0);
    }
    // A last argument without a value is reported by its form: with two leading dashes it lacks a
    // value, otherwise it is unknown.
    if (i + 1 >= argc)
      usage_error(option.rfind("--", 0) == 0 ? option + " needs a value" : "unknown option " + option);
    // The next argument is taken as the value whatever it looks like, even if it starts with
    // dashes.
    const std::string value = argv[++i];
    if (option == "--layer") {
      // The name is kept unchecked; main compares it with the known layers.
      options.layer = value;
    } else if (option == "--blocks" || option == "--keys") {
      // Blocks and keys share one field, so if both are given the later one counts.
      options.blocks = parse_count(option, value, 1, UINT32_MAX);
    } else if (option == "--value-size") {
      // Only the general range is checked here, as the real limit differs between the layers.
      options.value_size = static_cast<uint32_t>(parse_count(option, value, 1, UINT32_MAX));
    } else if (option == "--read-ratio") {
      options.read_ratio = parse_ratio(option, value);
    } else if (option == "--pattern") {
      if (value == "sequential") {
        options.pattern = storage_bench::pattern_t::sequential;
      } else if (value == "random") {
        options.pattern = storage_bench::pattern_t::random;
      } else {
        usage_error("--pattern is sequential or random, not '" + value + "'");
      }
    } else if (option == "--durability") {
      if (value == "soft") {
        options.durability = storage_bench::durability_t::soft;
      } else if (value == "hard") {
        options.durability = storage_bench::durability_t::hard;
      } else {
        usage_error("--durability is soft or hard, not '" + value + "'");
      }
    } else if (option == "--ops") {
      options.ops = parse_count(option, value, 1);
    } else if (option == "--cache-size") {
      options.cache_size = parse_count(option, value, 0, INT64_MAX);
    } else if (option == "--dir") {
      options.dir = value;
    } else if (option == "--workload") {
      options.workloads = parse_list(value);
      for (const std::string &workload : options.workloads) {
        if (!storage_bench::is_kv_workload(workload))
          usage_error("unknown workload '" + workload + "'");
      }
      // The list is never empty, even for an empty value, so front() is valid here.
      if (!storage_bench::is_kv_fill(options.workloads.front()))
        usage_error("the first workload must be fillrandom or fillseq");
    } else if (option == "--threads") {
      options.threads = static_cast<int>(parse_count(option, value, 1, 1024));
    } else if (option == "--seed") {
      options.seed = parse_count(option, value, 0);
    } else if (option == "--peers") {
      // The list is cleared first, so that "none" leaves no peers and a given list replaces the
      // earlier one instead of adding to it.
      options.peers.clear();
      if (value != "none") {
        options.peers = parse_list(value);
        for (const std::string &peer : options.peers) {
          if (peer != "lmdb" && peer != "leveldb")
            usage_error("--peers lists lmdb and leveldb, or is none, not '" + value + "'");
        }
      }
    } else if (option == "--cache-mb") {
      // The upper limit is 1,048,576 MiB, which is 1 TiB.
      options.leveldb_cache_mb = parse_count(option, value, 1, 1 << 20);
    } else if (option == "--writers") {
      // Zero is allowed, unlike for --threads, because it turns the comparison of writers off.
      options.writers = static_cast<int>(parse_count(option, value, 0, 1024));
    } else if (option == "--hard-keys") {
      options.hard_keys = parse_count(option, value, 1, UINT32_MAX);
    } else if (option == "--writer-keys") {
      options.writer_keys = parse_count(option, value, 1, UINT32_MAX);
    } else {
      usage_error("unknown option " + option);
    }
  }
  return options;
}

// The directory of a run: the given one, or a new temporary one removed at the end.
class run_dir_t {
 public:
  // An empty path asks for a temporary directory. A given one must exist already: it is neither
  // created here nor removed at the end.
  explicit run_dir_t(const std::string &given) : path_(given), temporary_(given.empty()) {
    std::error_code ec;
    if (temporary_) {
      std::random_device seed;
      const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
      if (ec)
        fail("no temporary directory", ec);
      for (int attempt = 0; attempt < 100; ++attempt) {
        path_ = (base / ("storage_bench-" + std::to_string(seed()))).string();
        // create_directory returns false without an error when the directory is already there, so
        // another random name is tried then. With an error set, trying again is pointless and the
        // program ends.
        if (std::filesystem::create_directory(path_, ec))
          return;
        if (ec)
          fail("cannot create " + path_, ec);
      }
      fail("cannot create a temporary directory", ec);
    }
    // A path that is missing and one that names a plain file both fail here; the system's message
    // is added if there is one.
    if (!std::filesystem::is_directory(path_, ec))
      fail(path_ + " is not a directory", ec);
  }
  // Only a directory made by the constructor is removed. The form with an error code keeps a
  // failed removal from throwing out of the destructor.
  ~run_dir_t() {
    std::error_code ec;
    if (temporary_)
      std::filesystem::remove_all(path_, ec);
  }
  // A copy would remove the temporary directory while the other object still uses it.
  run_dir_t(const run_dir_t &) = delete;
  run_dir_t &operator=(const run_dir_t &) = delete;

  const std::string &path() const { return path_; }

 private:
  // Status 1 tells a failure of the environment from a wrong command line, which exits with 2. The
  // error's text is left out when no error is set.
  [[noreturn]] static void fail(const std::string &what, const std::error_code &ec) {
    fprintf(stderr, "storage_bench: %s%s%s\n", what.c_str(), ec ? ": " : "", ec ? ec.message().c_str() : "");
    exit(1);
  }

  std::string path_;
  bool temporary_;
};

// The fixed column widths line up the layer's row with the baseline's below it.
void print_result(const char *name, const storage_bench::result_t &result) {
  printf("%-10s %12.1f ops/s %12.1f bytes written/op %10.3f s\n", name, result.ops_per_second(),
         result.bytes_written_per_op(), result.seconds);
}

}  // namespace

int main(int argc, char **argv) {
  // A zero or unset option from here means that it was not given, and each branch below fills in
  // its own default before use.
  options_t options = parse_options(argc, argv);
  // The store layer is handled before the checks of value size and durability, as it uses
  // documents of a set size and runs both durabilities.
  if (options.layer == "store") {
    if (options.blocks == 0)
      options.blocks = 20000;
    run_dir_t dir(options.dir);
    const std::string peers = join(options.peers);
    // The hard count shown is capped by the number of documents: --keys 1000 with --hard-keys 2000
    // prints 1000 for both.
    printf(
        "layer store: %llu documents of about %zu bytes of JSON with soft durability, %llu with hard, 0 and %d "
        "secondary indexes, seed %llu; our cache of %llu bytes; peers %s, LevelDB's block cache %llu MiB; in %s\n",
        static_cast<unsigned long long>(options.blocks), storage_bench::DOC_BYTES,
        static_cast<unsigned long long>(std::min(options.blocks, options.hard_keys)), storage_bench::DOC_INDEXES,
        static_cast<unsigned long long>(options.seed), static_cast<unsigned long long>(options.cache_size),
        peers.empty() ? "none" : peers.c_str(), static_cast<unsigned long long>(options.leveldb_cache_mb),
        dir.path().c_str());
    // Output to a pipe or file is buffered in full, so without the flush the heading would not
    // show until long into the run.
    fflush(stdout);
    storage_bench::run_store_comparison(options, dir.path());
    return 0;
  }
  // From here on, whatever is not btree is treated as a block layer, so an unknown name has to be
  // refused first.
  if (options.layer != "serializer" && options.layer != "cache" && options.layer != "btree")
    usage_error("--layer is serializer, cache, btree or store, not '" + options.layer + "'");
  const bool keys = options.layer == "btree";
  // A block's value has to fit beside the header within one block, whereas a key's value is
  // limited by its one-byte length.
  const uint32_t max_value_size =
      keys ? BTREE_MAX_VALUE_SIZE
           : static_cast<uint32_t>(default_static_config().block_size()) - block_size_t::HEADER_SIZE;
  // Block layers default to the largest value, which fills a block.
  if (options.value_size == 0)
    options.value_size = keys ? 100 : max_value_size;
  // The first test that knows both the layer and the size: for btree, 255 passes and 256 is
  // refused.
  if (options.value_size > max_value_size) {
    usage_error("--value-size is at most " + std::to_string(max_value_size) + " for the " + options.layer + " layer");
  }
  if (options.blocks == 0)
    options.blocks = keys ? 100000 : 1000;
  // Unset is a state of its own beside soft and hard, so a durability given by the user is kept
  // for either kind of layer.
  if (!options.durability)
    options.durability = keys ? storage_bench::durability_t::soft : storage_bench::durability_t::hard;
  const char *const durability = options.durability == storage_bench::durability_t::hard ? "hard" : "soft";
  // The directory is made only after the last usage check, because usage_error exits without
  // running its destructor.
  run_dir_t dir(options.dir);
  if (keys) {
    const std::string peers = join(options.peers);
    printf(
        "layer btree: %llu keys of 16 bytes with %u-byte values, seed %llu, workloads %s, %s durability, "
        "%d thread(s); our cache of %llu bytes; peers %s, LevelDB's block cache %llu MiB; in %s\n",
        static_cast<unsigned long long>(options.blocks), options.value_size,
        static_cast<unsigned long long>(options.seed), join(options.workloads).c_str(), durability, options.threads,
        static_cast<unsigned long long>(options.cache_size), peers.empty() ? "none" : peers.c_str(),
        static_cast<unsigned long long>(options.leveldb_cache_mb), dir.path().c_str());
    printf(
        "(bytes/op from /proc/self/io: handed = bytes given to write calls, disk = bytes of page-cache pages made "
        "dirty; store = our store's own count)\n");
    fflush(stdout);
    storage_bench::run_btree_comparison(options, dir.path());
    return 0;
  }

  // Made once and passed to both runs below, so that their figures compare the same reads and
  // writes.
  const std::vector<storage_bench::op_t> ops = storage_bench::make_ops(options);
  printf("layer %s: %llu blocks of %u bytes, %llu ops, read ratio %.2f, %s, %s durability, in %s\n",
         options.layer.c_str(), static_cast<unsigned long long>(options.blocks), options.value_size,
         static_cast<unsigned long long>(options.ops), options.read_ratio,
         options.pattern == storage_bench::pattern_t::sequential ? "sequential" : "random", durability,
         dir.path().c_str());
  if (options.layer == "cache") {
    // As stored: the block header added, in whole 512-byte units.
    const uint64_t stored_block_size = (options.value_size + block_size_t::HEADER_SIZE + 511) / 512 * 512;
    // Rounding up to 512-byte units turns a size of 600 into 1024. Set beside the cache size, the
    // total shows whether all the blocks can fit in the cache.
    printf("cache of %llu bytes, %llu bytes of blocks as stored\n", static_cast<unsigned long long>(options.cache_size),
           static_cast<unsigned long long>(options.blocks * stored_block_size));
  }
  fflush(stdout);

  const storage_bench::result_t layer = options.layer == "cache"
                                            ? storage_bench::run_cache_layer(options, ops, dir.path())
                                            : storage_bench::run_serializer_layer(options, ops, dir.path());
  print_result(options.layer.c_str(), layer);
  // Shows the layer's result before the baseline starts, so it isn't lost if the baseline run
  // fails.
  fflush(stdout);
  // The baseline runs after the layer and in the same directory, so both use the same file system.
  const storage_bench::result_t baseline = storage_bench::run_plain_baseline(options, ops, dir.path());
  print_result("baseline", baseline);
  printf("(baseline: pwrite + fdatasync per write, pread per read, of 4096-byte blocks in the same directory)\n");
  return 0;
}
