// Logging and reading the log back. log_formatted from every event-loop thread of a running pool, timed until every
// line is in the file, beside plain threads writing the same file lines with write(2): the counter vs_write is our
// time over theirs, calls_vs_write the time the callers spent in their calls (the slowest thread's) over theirs. The request for the 1000 newest lines (from another process over its mailboxes, as the logs
// table asks) from a log file of 1 GB beside the same request from a file of 1 MB: the file is read from its end,
// so vs_1MB, the one's time over the other's, should be about 1. The files live in a temporary directory on the
// disk (under $TMPDIR, else /var/tmp), removed at exit.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "runtime/thread_pool.hpp"
#include "baseline_ratio.hpp"
#include "logs/server/log_server.hpp"
#include "logs/thread_pool_log_writer.hpp"
#include "cluster_bench_processes.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/pmap.hpp"
#include "base/fallback_log_writer.hpp"
#include "base/log_message.hpp"
#include "base/logger.hpp"
#include "threads_together.hpp"
#include "base/time.hpp"

namespace {

constexpr size_t one_mb = 1 << 20;

// The benchmark's directory. The process's log file is the path `log_file` in it, a link that each row points at
// the file it needs: the fallback writer keeps appending to the file it opened first, and every read of the log
// opens the path anew.
class bench_files_t {
 public:
  bench_files_t() {
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/var/tmp") + "/log_bench.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      perror("mkdtemp");
      abort();
    }
    dir_ = pattern;
    point_log_at("written");
    install_fallback_log_writer(log_path());
  }
  ~bench_files_t() {
    for (const std::string &name : names_) unlink((dir_ + "/" + name).c_str());
    unlink(log_path().c_str());
    rmdir(dir_.c_str());
  }
  bench_files_t(const bench_files_t &) = delete;
  bench_files_t &operator=(const bench_files_t &) = delete;

  std::string log_path() const { return dir_ + "/log_file"; }
  std::string path(const std::string &name) {
    if (std::find(names_.begin(), names_.end(), name) == names_.end()) names_.push_back(name);
    return dir_ + "/" + name;
  }

  // Makes the log path name the file.
  void point_log_at(const std::string &name) {
    const std::string link = dir_ + "/log_file.new";
    if (symlink(path(name).c_str(), link.c_str()) != 0 || rename(link.c_str(), log_path().c_str()) != 0) {
      perror("pointing the log file");
      abort();
    }
  }

  // A log file of `blocks` copies of one block of about 1 MB of lines whose timestamps rise within the block, made
  // once.
  std::string log_file_of(const std::string &name, int blocks) {
    const std::string file = path(name);
    if (access(file.c_str(), F_OK) == 0) return name;
    const std::string block = block_of_lines();
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
      perror("creating a log file");
      abort();
    }
    for (int i = 0; i < blocks; ++i) {
      if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
        perror("writing a log file");
        abort();
      }
    }
    close(fd);
    return name;
  }

 private:
  static std::string block_of_lines() {
    std::string block;
    log_message_t line{clock_realtime(), timespec{10, 0}, log_level_notice, ""};
    for (int i = 0; block.size() < one_mb; ++i) {
      line.timestamp = add_to_timespec(line.timestamp, 1000);
      line.uptime = add_to_timespec(line.uptime, 1000);
      line.message = "Connected to server \"s" + std::to_string(i % 7) + "\" after request " + std::to_string(i);
      block += format_log_message(line, false);
      block += '\n';
    }
    return block;
  }

  std::string dir_;
  std::vector<std::string> names_;
};

bench_files_t &files() {
  static bench_files_t the_files;
  return the_files;
}

constexpr int lines_per_thread = 1000;

// Every thread of a pool of range(0) workers + 1 logs lines_per_thread info lines (which go to the file only) per
// iteration; an iteration ends when the writer, going away, has written them all.
void BM_log_formatted_every_thread(benchmark::State &state) {
  bench_files_t &dir = files();
  const int workers = static_cast<int>(state.range(0));
  double ours_seconds = 0;
  double calls_seconds = 0;
  int threads = 0;
  run_in_thread_pool(
      [&] {
        threads = get_thread_count();
        for (auto _ : state) {
          const auto start = std::chrono::steady_clock::now();
          std::vector<double> call_seconds(threads);
          {
            thread_pool_log_writer_t writer;
            pmap(threads, [&](int64_t i) {
              on_thread_t thread_switcher{threadnum_t(static_cast<int>(i))};
              const auto calls_start = std::chrono::steady_clock::now();
              for (int n = 0; n < lines_per_thread; ++n) logINF("request %d of thread %d done", n, static_cast<int>(i));
              call_seconds[i] = seconds_since(calls_start);
            });
          }
          ours_seconds += seconds_since(start);
          calls_seconds += *std::max_element(call_seconds.begin(), call_seconds.end());
        }
      },
      workers);

  // The same lines, already formatted, each in one write(2) to a file opened for appending.
  const std::string baseline_path = dir.path("baseline");
  const int fd = open(baseline_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const log_message_t sample = fallback_log_writer.assemble_log_message(log_level_info, "request 999 of thread 3 done");
  const std::string line = format_log_message(sample, false) + "\n";
  const int64_t lines_each = state.iterations() * lines_per_thread;
  std::atomic<bool> failed(false);
  const double baseline_seconds = run_threads_together(threads, [&](int) {
    return [&] {
      for (int64_t n = 0; n < lines_each; ++n) {
        if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) failed = true;
      }
    };
  });
  close(fd);
  unlink(baseline_path.c_str());
  if (failed) state.SkipWithError("the baseline's write failed");

  const double lines = static_cast<double>(state.iterations()) * lines_per_thread * threads;
  state.counters["threads"] = threads;
  state.counters["lines_per_s"] = lines / ours_seconds;
  state.counters["calls_per_s"] = lines / calls_seconds;
  state.counters["write_lines_per_s"] = lines / baseline_seconds;
  state.counters["vs_write"] = ours_seconds / baseline_seconds;
  state.counters["calls_vs_write"] = calls_seconds / baseline_seconds;
}
BENCHMARK(BM_log_formatted_every_thread)->Arg(1)->Arg(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// The 1000 newest lines of the 1 GB file, asked for by another process; then as many requests for those of the 1 MB
// file.
void BM_logs_request_1000_newest(benchmark::State &state) {
  bench_files_t &dir = files();
  const std::string small = dir.log_file_of("log_1MB", 1);
  const std::string large = dir.log_file_of("log_1GB", 1024);
  double ours_seconds = 0, baseline_seconds = 0;
  bool complete = true;
  run_in_thread_pool(
      [&] {
        thread_pool_log_writer_t writer;
        cluster_bench::process_t asking, serving;
        asking.join(&serving);
        log_server_t server(&serving.mailboxes, &writer);
        cond_t never;
        const auto request = [&] {
          const std::vector<log_message_t> lines =
              fetch_log_file(&asking.mailboxes, server.get_business_card(), 1000, timespec{0, 0},
                             timespec{std::numeric_limits<time_t>::max(), 0}, &never);
          if (lines.size() != 1000) complete = false;
        };
        dir.point_log_at(large);
        auto start = std::chrono::steady_clock::now();
        for (auto _ : state) request();
        ours_seconds = seconds_since(start);
        dir.point_log_at(small);
        start = std::chrono::steady_clock::now();
        for (benchmark::IterationCount i = 0; i < state.iterations(); ++i) request();
        baseline_seconds = seconds_since(start);
        dir.point_log_at("written");
      },
      2);
  if (!complete) state.SkipWithError("a request did not return 1000 lines");
  const double requests = static_cast<double>(state.iterations());
  state.counters["ms_1GB"] = ours_seconds * 1000 / requests;
  state.counters["ms_1MB"] = baseline_seconds * 1000 / requests;
  state.counters["vs_1MB"] = ours_seconds / baseline_seconds;
}
BENCHMARK(BM_logs_request_1000_newest)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
