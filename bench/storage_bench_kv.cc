// Runs the key-value workloads on an engine: the share of each worker, the checks of what reads found, and the
// clock and the write counts around each workload.

#include "storage_bench_kv.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "storage_bench_proc_io.hpp"

namespace storage_bench {

namespace {

// Runs the configured workloads one after another on one engine, so each sees the store as the
// earlier ones left it. For each, it splits the operations among the workers, hands the engine a
// body that builds keys and values from the shared data, and gathers failed checks in atomic
// tallies. Byte counters are read before and after, and a failed check ends the process before
// that workload's result is printed.
constexpr uint64_t SCAN_LENGTH = 100;
constexpr uint64_t WORKLOAD_SALT = 0xA0761D6478BD642FULL;

// The slice [first, second) of `total` operations that worker w of `workers` does.
std::pair<uint64_t, uint64_t> share(uint64_t total, int w, int workers) {
  // Neighbouring slices meet and the last ends at total, so no operation is lost or done twice: 10
  // operations on 3 workers give [0, 3), [3, 6) and [6, 10). With fewer operations than workers
  // some slices are empty. The count of workers must not be zero, and total * workers must fit in
  // 64 bits.
  return {total * w / workers, total * (w + 1) / workers};
}

// Tallies of failed checks, summed over a workload's workers.
struct kv_checks_t {
  std::atomic<uint64_t> missing{0};
  std::atomic<uint64_t> wrong{0};
  std::atomic<uint64_t> short_scans{0};

  bool failed() const { return missing != 0 || wrong != 0 || short_scans != 0; }
};

}  // namespace

bool is_kv_fill(const std::string &name) { return name == "fillrandom" || name == "fillseq"; }

// Names must pass this test before they reach run_kv_workloads, whose last branch runs any other
// name as a scan.
bool is_kv_workload(const std::string &name) {
  return is_kv_fill(name) || name == "overwrite" || name == "readrandom" || name == "scan100";
}

std::vector<kv_result_t> run_kv_workloads(const kv_config_t &config, kv_data_t *data, kv_engine_t *engine) {
  std::vector<kv_result_t> results;
  const uint64_t n = data->keys();
  const size_t value_size = data->value_size();
  const int workers = config.threads;
  // The version every key holds, while that is known: after a fill all hold version 0; an overwrite leaves a mix.
  bool values_known = false;
  uint64_t version = 0;
  uint64_t overwrites = 0;

  for (size_t index = 0; index < config.workloads.size(); ++index) {
    const std::string &workload = config.workloads[index];
    // The position enters the salt, so a workload listed twice draws different keys each time, yet
    // the same list and seed repeat the same draws.
    const uint64_t salt = mix64(config.seed ^ (WORKLOAD_SALT * (index + 1)));
    kv_checks_t checks;
    kv_result_t result;
    result.engine = engine->name();
    result.workload = workload;
    result.threads = workers;
    result.ops = n;
    const proc_io_t io_before = read_proc_io();
    const double own_before = engine->own_written_bytes();

    if (is_kv_fill(workload)) {
      // The order is made before the engine starts its clock, and the workers only read it. In a
      // fillseq with several workers each one ascends within its own slice, so the store receives
      // several ascending runs at once.
      const std::vector<uint32_t> order = workload == "fillseq" ? data->sorted() : data->shuffled();
      result.seconds = engine->run_workers(workers, true, [&](kv_session_t *session, int w) {
        char key[KV_KEY_SIZE];
        std::vector<char> value(value_size);
        const auto [first, end] = share(n, w, workers);
        for (uint64_t j = first; j < end; ++j) {
          data->key(order[j], key);
          data->value(order[j], 0, value.data());
          session->put(key, value.data(), value_size);
        }
      });
      values_known = true;
      version = 0;
    } else if (workload == "overwrite") {
      // Counts from 1, so an overwrite never writes the version 0 of the fills.
      const uint64_t this_version = ++overwrites;
      result.seconds = engine->run_workers(workers, true, [&](kv_session_t *session, int w) {
        kv_rng_t rng(mix64(salt + static_cast<uint64_t>(w)));
        char key[KV_KEY_SIZE];
        std::vector<char> value(value_size);
        const auto [first, end] = share(n, w, workers);
        for (uint64_t j = first; j < end; ++j) {
          const uint64_t i = rng.below(n);
          data->key(i, key);
          data->value(i, this_version, value.data());
          session->put(key, value.data(), value_size);
        }
      });
      values_known = false;
    } else if (workload == "readrandom") {
      result.seconds = engine->run_workers(workers, false, [&](kv_session_t *session, int w) {
        kv_rng_t rng(mix64(salt + static_cast<uint64_t>(w)));
        char key[KV_KEY_SIZE];
        std::vector<char> expect(value_size);
        uint64_t missing = 0, wrong = 0;
        const auto [first, end] = share(n, w, workers);
        for (uint64_t j = first; j < end; ++j) {
          const uint64_t i = rng.below(n);
          data->key(i, key);
          const char *expected = nullptr;
          // Since j runs over the whole workload and not one worker's slice, 100 reads compare 7
          // values (j = 0, 16, ... 96) however many workers there are. The expected value is built
          // while the clock runs, which is a cost the other reads avoid. Without it, get still
          // checks that the key exists and the size matches.
          if (values_known && (j & 15) == 0) {
            data->value(i, version, expect.data());
            expected = expect.data();
          }
          const kv_got_t got = session->get(key, expected, value_size);
          missing += got == kv_got_t::missing;
          wrong += got == kv_got_t::wrong_value;
        }
        // Each worker counts locally and adds once at the end, so the shared atomics are not
        // touched inside the loop.
        checks.missing += missing;
        checks.wrong += wrong;
      });
    } else {  // scan100
      // Must be called here and not in the workers: the first call fills a cache in data without
      // any locking.
      const std::vector<uint32_t> &sorted = data->sorted();
      // A store of 50 keys gets one scan of 50, so that a small store does not count as a short
      // scan.
      const uint64_t length = std::min(SCAN_LENGTH, n);
      result.ops = std::max<uint64_t>(1, n / SCAN_LENGTH);
      result.seconds = engine->run_workers(workers, false, [&](kv_session_t *session, int w) {
        kv_rng_t rng(mix64(salt + static_cast<uint64_t>(w)));
        char key[KV_KEY_SIZE];
        uint64_t short_scans = 0;
        const auto [first, end] = share(result.ops, w, workers);
        for (uint64_t j = first; j < end; ++j) {
          // Starts stop where a full scan still fits: with 1000 keys the rank is drawn from 0 to
          // 900.
          data->key(sorted[rng.below(n - length + 1)], key);
          short_scans += session->scan(key, length) != length;
        }
        checks.short_scans += short_scans;
      });
    }

    if (checks.failed()) {
      fprintf(stderr, "storage_bench: %s %s: %llu keys not found, %llu values wrong, %llu scans short\n",
              engine->name(), workload.c_str(), static_cast<unsigned long long>(checks.missing.load()),
              static_cast<unsigned long long>(checks.wrong.load()),
              static_cast<unsigned long long>(checks.short_scans.load()));
      exit(1);
    }
    const proc_io_t io_after = read_proc_io();
    // These differences also cover what happens outside the clock, such as preparing the order.
    // For scan100 the divisor is the number of scans, not of entries visited.
    result.handed_per_op = static_cast<double>(io_after.handed - io_before.handed) / result.ops;
    result.to_disk_per_op = static_cast<double>(io_after.to_disk - io_before.to_disk) / result.ops;
    // An engine without a count of its own keeps the default of -1, which also leaves the field
    // out of the printed line.
    if (own_before >= 0)
      result.own_per_op = (engine->own_written_bytes() - own_before) / result.ops;
    printf(
        "%s %s %s threads=%d ops=%llu seconds=%.3f ops_per_sec=%.1f handed_bytes_per_op=%.1f "
        "disk_bytes_per_op=%.1f",
        result.engine.c_str(), workload.c_str(), config.hard ? "hard" : "soft", workers,
        static_cast<unsigned long long>(result.ops), result.seconds, result.ops_per_second(), result.handed_per_op,
        result.to_disk_per_op);
    if (result.own_per_op >= 0)
      printf(" store_bytes_per_op=%.1f", result.own_per_op);
    printf("\n");
    fflush(stdout);
    results.push_back(result);
  }
  return results;
}

}  // namespace storage_bench
