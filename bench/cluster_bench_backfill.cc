// The backfill of a table store of 100,000 rows of about 1 KB into an empty store, from a backfiller in one cluster
// process to a backfillee in the other over their loopback connection: rows per second and the bytes the two
// processes' TCP sockets sent meanwhile (both ways). The counter vs_cp is our time over that of `cp` copying the
// source's data file, timed in the same run; backfill_MB_per_s and cp_MB_per_s give both as the data file's
// megabytes a second.

#include <benchmark/benchmark.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "baseline_ratio.hpp"
#include "buffer_cache/cache_balancer.hpp"
#include "cluster_bench_processes.hpp"
#include "datum/datum_builder.hpp"
#include "disk/disk_io_service.hpp"
#include "replication/backfillee.hpp"
#include "replication/backfiller.hpp"
#include "replication/memory_branch_history.hpp"
#include "replication/version_blob.hpp"
#include "serializer/file_opener.hpp"
#include "serializer/log/log_serializer.hpp"
#include "store/btree_store.hpp"

namespace {

using cluster_bench::process_t;
using cluster_bench::with_two_processes;

constexpr int ROWS = 100000;
constexpr size_t ROW_PAD = 1000;

// A new table store over a log-structured store in its own file.
class replica_store_t {
 public:
  replica_store_t(const std::string &dir, const std::string &name, disk_io_service_t *io)
      : path_(dir + "/" + name),
        opener_(path_, io),
        balancer_(256 * 1024 * 1024),
        serializer_(create_serializer(&opener_, &stats_)),
        store_(region_t::universe(), serializer_.get(), &balancer_, name, true, &stats_, nullptr, io, base_path_t(dir),
               generate_uuid(), update_sindexes_t::UPDATE) {}

  store_t *store() { return &store_; }
  const std::string &path() const { return path_; }

  void write_versions(const version_t &version) {
    write_token_t token;
    store_.take_write_token(&token);
    cond_t never;
    store_.write_metainfo(version_metainfo(region_t::universe(), version), order_token_t(), &token,
                          write_durability_t::hard, &never);
  }

 private:
  static std::unique_ptr<serializer_t> create_serializer(filepath_file_opener_t *opener, perfmon_collection_t *stats) {
    log_serializer_t::create(opener, default_static_config());
    opener->promote_to_permanent_path();
    return std::make_unique<log_serializer_t>(log_serializer_dynamic_config_t(), opener, stats);
  }

  std::string path_;
  filepath_file_opener_t opener_;
  perfmon_collection_t stats_;
  dummy_cache_balancer_t balancer_;
  std::unique_ptr<serializer_t> serializer_;
  store_t store_;
};

// Row n: its id and a filler, in a write of its own at timestamp n + 1 on the branch.
void write_row(store_t *store, int n, const branch_id_t &branch) {
  char id[16];
  snprintf(id, sizeof(id), "r%06d", n);
  ql::object_builder_t doc;
  doc.overwrite("id", ql::datum_t(id));
  doc.overwrite("pad", ql::datum_t(std::string(ROW_PAD, static_cast<char>('a' + n % 26)).c_str()));
  const state_timestamp_t timestamp{static_cast<uint64_t>(n) + 1};
  write_t write(point_write_t(store_key_t(ql::datum_t(id).print_primary()), std::move(doc).to_datum(), true),
                durability_choice_t::DEFAULT, ql::profile_flag_t::DONT_PROFILE, ql::configured_limits_t());
  write_response_t response;
  write_token_t token;
  store->take_write_token(&token);
  cond_t never;
  store->write(version_metainfo(region_t::universe(), version_t(branch, timestamp)), write, &response,
               write_durability_t::soft, timestamp, order_token_t(), &token, &never);
}

// The bytes that every TCP socket of this process has sent and had acknowledged.
double tcp_bytes_sent() {
  double total = 0;
  for (int fd = 0; fd < 4096; ++fd) {
    tcp_info info;
    socklen_t size = sizeof(info);
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0)
      total += static_cast<double>(info.tcpi_bytes_acked);
  }
  return total;
}

class one_session_t : public backfillee_t::callback_t {
 public:
  bool on_chunk_applied(const region_map_t<version_t> &) override { return true; }
};

void BM_backfill(benchmark::State &state) {
  char dir_template[] = "/tmp/cluster_bench_backfill_XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  double seconds = 0;
  double wire_bytes = 0;
  std::string source_path;
  for (auto _ : state) {
    with_two_processes([&](process_t *a, process_t *b) {
      disk_io_service_t io(BUFFERED_IO_MODE, 64);
      branch_history_test::memory_branch_history_manager_t source_history, target_history;
      replica_store_t source(dir, "source", &io), target(dir, "target", &io);
      const branch_id_t branch = generate_uuid();
      branch_birth_certificate_t birth;
      birth.origin = region_map_t<version_t>(region_t::universe(), version_t::zero());
      source_history.create_branch(branch, birth);
      for (int n = 0; n < ROWS; ++n) write_row(source.store(), n, branch);
      source.write_versions(version_t(branch, state_timestamp_t{ROWS}));
      target.write_versions(version_t::zero());
      source_path = source.path();

      backfiller_t backfiller(&a->mailboxes, &source_history, source.store());
      backfill_progress_tracker_t::progress_tracker_t progress;
      cond_t never;
      const double bytes_before = tcp_bytes_sent();
      const auto start = std::chrono::steady_clock::now();
      {
        backfillee_t backfillee(&b->mailboxes, &target_history, target.store(), backfiller.get_business_card(),
                                backfill_config_t(), &progress, &never);
        one_session_t callback;
        backfillee.run_session(&callback, key_range_t::right_bound_t(store_key_t()), &never);
      }
      seconds = seconds_since(start);
      wire_bytes = tcp_bytes_sent() - bytes_before;
      if (!progress.is_ready)
        state.SkipWithError("the backfill did not finish");
    });
    state.SetIterationTime(seconds);
  }
  const auto start = std::chrono::steady_clock::now();
  const std::string copy = "cp '" + source_path + "' '" + dir + "/copy'";
  if (system(copy.c_str()) != 0)
    state.SkipWithError("cp failed");
  const double cp_seconds = seconds_since(start);
  state.counters["rows_per_s"] = ROWS / seconds;
  state.counters["wire_bytes"] = wire_bytes;
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(source_path));
  state.counters["vs_cp"] = seconds / cp_seconds;
  // The same work as rates: the data file's bytes over the backfill's time and over the copy's.
  const double file_mb = static_cast<double>(std::filesystem::file_size(source_path)) / 1e6;
  state.counters["backfill_MB_per_s"] = file_mb / seconds;
  state.counters["cp_MB_per_s"] = file_mb / cp_seconds;
  std::filesystem::remove_all(dir);
}

BENCHMARK(BM_backfill)->Name("backfill_100k_rows")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
