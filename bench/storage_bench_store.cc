// The benchmark's store: creating it, and reading the bytes it has written from the process-wide statistics.

#include "storage_bench_store.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "datum/datum.hpp"
#include "runtime/thread_pool.hpp"
#include "serializer/log/log_serializer.hpp"

namespace storage_bench {

namespace {

// Where the store's statistics, and those of what runs over it, hang in the process-wide collection.
const char *const STATS_NAME = "storage_bench";

// Makes the store file and opens the store in it.
std::unique_ptr<serializer_t> create_log_store(filepath_file_opener_t *opener, perfmon_collection_t *stats) {
  log_serializer_t::create(opener, default_static_config());
  opener->promote_to_permanent_path();
  return std::make_unique<log_serializer_t>(log_serializer_dynamic_config_t(), opener, stats);
}

}  // namespace

bench_store_t::bench_store_t(const std::string &path)
    : io_(BUFFERED_IO_MODE, 64),
      opener_(path, &io_),
      stats_membership_(get_global_perfmon_collection(), &stats_, STATS_NAME),
      ser_(create_log_store(&opener_, &stats_), TABLE_FILE_MAX_ACTIVE_INDEX_WRITES) {}

double bench_store_t::written_bytes() const {
  ql::datum_t stats = perfmon_get_stats();
  ql::datum_t value = stats.get_field(STATS_NAME, ql::NOTHROW);
  for (const char *name : {"serializer", "serializer_written_bytes_total"}) {
    if (!value.has() || value.get_type() != ql::datum_t::R_OBJECT)
      break;
    value = value.get_field(name, ql::NOTHROW);
  }
  if (!value.has() || value.get_type() != ql::datum_t::R_NUM) {
    fprintf(stderr, "storage_bench: the store has no \"serializer_written_bytes_total\" statistic\n");
    exit(1);
  }
  return value.as_num();
}

result_t bench_store_t::measure(uint64_t op_count, const std::function<void()> &mix) {
  result_t result;
  const double written_before = written_bytes();
  const auto start = std::chrono::steady_clock::now();
  mix();
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.bytes_written = written_bytes() - written_before;
  result.ops = op_count;
  return result;
}

result_t run_over_new_store(const std::string &path, const std::function<result_t(bench_store_t *)> &body) {
  result_t result;
  run_in_thread_pool(
      [&]() {
        bench_store_t store(path);
        result = body(&store);
      },
      1);
  return result;
}

}  // namespace storage_bench
