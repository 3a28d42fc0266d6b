// The B-tree layer beside its peers: the same workloads on our tree, on LMDB and on LevelDB in one run, a table of
// the figures with our throughput over each peer's, and hard-durability fills from one writer and from many.

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "storage_bench.hpp"
#include "storage_bench_kv.hpp"
#include "storage_bench_peers.hpp"

namespace storage_bench {

namespace {

// Runs the configured workloads on a new store of the named peer in its own folder under dir, removed afterwards.
std::vector<kv_result_t> run_peer(const std::string &peer, const options_t &options, const kv_config_t &config,
                                  kv_data_t *data, const std::string &dir) {
  // Each peer gets a folder named after it, so engines run one after another under the same dir
  // never share files.
  const std::string folder = dir + "/" + peer;
  std::vector<kv_result_t> results;
  {
    // The inner block ends the engine's life before the folder is deleted; without it the engine
    // would still exist while its files were being removed. Any name other than "lmdb" selects
    // LevelDB here.
    std::unique_ptr<kv_engine_t> engine =
        peer == "lmdb" ? make_lmdb_engine(folder, config.hard, data->keys(), data->value_size(), config.threads)
                       : make_leveldb_engine(folder, config.hard, options.leveldb_cache_mb);
    results = run_kv_workloads(config, data, engine.get());
  }
  std::error_code ec;
  // The error_code overload reports a failed removal through ec instead of throwing, so figures
  // already measured are still returned.
  std::filesystem::remove_all(folder, ec);
  return results;
}

std::vector<kv_result_t> run_engine(const std::string &engine, const options_t &options, const kv_config_t &config,
                                    kv_data_t *data, const std::string &dir) {
  if (engine != "ours")
    return run_peer(engine, options, config, data, dir);
  const std::string folder = dir + "/ours";
  std::filesystem::create_directory(folder);
  // The B-tree layer takes its cache budget from cache_size, whereas LevelDB is given
  // leveldb_cache_mb. The tree's store is closed inside this call, so the folder can go right
  // after it.
  std::vector<kv_result_t> results = run_btree_workloads(config, data, options.cache_size, folder);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return results;
}

// Expects our run first and every other run to hold the same workloads at the same positions,
// because rows are matched by index alone.
void print_table(const std::vector<std::vector<kv_result_t>> &runs) {
  printf("\n%-11s %-8s %7s %14s %16s %14s %10s\n", "workload", "engine", "threads", "ops/s", "handed bytes/op",
         "disk bytes/op", "ours/peer");
  const std::vector<kv_result_t> &ours = runs.front();
  for (size_t w = 0; w < ours.size(); ++w) {
    for (const std::vector<kv_result_t> &run : runs) {
      const kv_result_t &r = run[w];
      // Comparing addresses tells our run from the peers', so the workload's name appears once, on
      // the first row of its group.
      printf("%-11s %-8s %7d %14.1f %16.1f %14.1f", &run == &runs.front() ? r.workload.c_str() : "", r.engine.c_str(),
             r.threads, r.ops_per_second(), r.handed_per_op, r.to_disk_per_op);
      // The ratio is ours over the peer's: 50000 ops/s against 20000 prints 2.5000. A peer rate of
      // zero leaves the column blank rather than dividing by it.
      if (&run != &runs.front() && r.ops_per_second() > 0)
        printf(" %10.4f", ours[w].ops_per_second() / r.ops_per_second());
      printf("\n");
    }
  }
}

void print_writers_case(const options_t &options, const std::string &dir) {
  kv_data_t data(options.seed, options.writer_keys, options.value_size);
  printf(
      "\nhard-durability fillrandom of %llu keys from 1 writer and from %d writers, each put its own "
      "transaction:\n",
      static_cast<unsigned long long>(options.writer_keys), options.writers);
  fflush(stdout);
  // Of the configured peers, LevelDB alone joins this case; our tree takes part regardless of the
  // list.
  std::vector<std::string> engines = {"ours"};
  for (const std::string &peer : options.peers) {
    if (peer == "leveldb")
      engines.push_back(peer);
  }
  std::map<std::string, std::pair<double, double>> figures;
  for (const std::string &engine : engines) {
    for (int writers : {1, options.writers}) {
      // Durability is hard here whatever the options say. run_engine starts from a new store for
      // each writer count, so the second fill does not overwrite the keys of the first.
      kv_config_t config{{"fillrandom"}, true, writers, options.seed};
      const kv_result_t result = run_engine(engine, options, config, &data, dir).front();
      (writers == 1 ? figures[engine].first : figures[engine].second) = result.ops_per_second();
    }
  }
  for (const std::string &engine : engines) {
    const auto [one, many] = figures[engine];
    // The last figure is the gain from concurrent writers: 500 ops/s alone and 4000 together give
    // 8.00.
    printf("%-8s 1 writer %10.1f ops/s   %d writers %10.1f ops/s   %d writers / 1 writer %8.2f\n", engine.c_str(), one,
           options.writers, many, options.writers, one > 0 ? many / one : 0.0);
  }
}

}  // namespace

void run_btree_comparison(const options_t &options, const std::string &dir) {
  // An unset durability compares unequal to hard, so it runs soft.
  const kv_config_t config{options.workloads, options.durability == durability_t::hard, options.threads, options.seed};
  kv_data_t data(options.seed, options.blocks, options.value_size);
  data.sorted();
  // Our engine must stay at the front: print_table takes the first run as the numerator of every
  // ratio.
  std::vector<std::string> engines = {"ours"};
  engines.insert(engines.end(), options.peers.begin(), options.peers.end());
  std::vector<std::vector<kv_result_t>> runs;
  for (const std::string &engine : engines) runs.push_back(run_engine(engine, options, config, &data, dir));
  print_table(runs);
  if (options.writers > 0)
    print_writers_case(options, dir);
  fflush(stdout);
}

}  // namespace storage_bench
