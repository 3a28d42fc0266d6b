// Random 4 KiB reads and writes through the disk stack at queue depth 1 and 32, each beside plain pread/pwrite of the
// same blocks of the same file from as many threads. Our side keeps `depth` coroutines on one event-loop thread
// issuing one action after another (the stack hands them to its blocking threads); the plain side runs `depth`
// threads each calling pread or pwrite. Every row carries ours_ops_per_s, plain_ops_per_s and ours/plain, the ratio
// of the two throughputs over the same number of actions, the plain ones made right after ours.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "baseline_ratio.hpp"
#include "core/concurrency/cond_var.hpp"
#include "disk/co_io.hpp"
#include "disk/linux_file.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"
#include "threads_together.hpp"

namespace {

constexpr size_t block_size = 4096;
constexpr int64_t bench_file_size = 64 * 1024 * 1024;
// The default number of blocking I/O threads of a server.
constexpr int io_threads = 64;
// Actions each of our coroutines makes in one timed round.
constexpr uint64_t actions_per_worker = 32;

// A file of bench_file_size bytes of data in the temporary directory, removed at the end.
class bench_file_t {
 public:
  bench_file_t()
      : path_((std::filesystem::temp_directory_path() / ("quillmoor-io-bench-" + std::to_string(getpid()))).string()) {
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<char> chunk(1024 * 1024);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 7);
    for (int64_t offset = 0; offset < bench_file_size; offset += static_cast<int64_t>(chunk.size())) {
      benchmark::DoNotOptimize(::pwrite(fd, chunk.data(), chunk.size(), offset));
    }
    ::close(fd);
  }
  ~bench_file_t() { std::filesystem::remove(path_); }
  bench_file_t(const bench_file_t &) = delete;
  bench_file_t &operator=(const bench_file_t &) = delete;

  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// Block-aligned offsets in a fixed random order; action number i uses offset(i).
int64_t offset(uint64_t i) {
  static const std::vector<int64_t> offsets = [] {
    std::mt19937_64 rng(12345);
    std::uniform_int_distribution<int64_t> pick(0, bench_file_size / static_cast<int64_t>(block_size) - 1);
    std::vector<int64_t> result(8192);
    for (int64_t &o : result) o = pick(rng) * static_cast<int64_t>(block_size);
    return result;
  }();
  return offsets[i % offsets.size()];
}

// Our side: rounds of `depth` coroutines making actions_per_worker actions each; every round is one iteration, timed
// by hand. Returns the seconds of all rounds.
double run_ours(benchmark::State &state, const std::string &path, bool write, int depth) {
  double seconds = 0;
  run_in_thread_pool(
      [&] {
        disk_io_service_t service(BUFFERED_IO_MODE, io_threads);
        std::unique_ptr<file_t> file;
        if (open_file(path, OPEN_READ | OPEN_WRITE, &service, &file).outcome == file_open_result_t::ERROR) {
          state.SkipWithError("cannot open the file");
          return;
        }
        std::vector<std::vector<char>> bufs(depth, std::vector<char>(block_size, 's'));
        uint64_t first = 0;
        for (auto _ : state) {
          const auto start = std::chrono::steady_clock::now();
          int running = depth;
          cond_t all_done;
          for (int w = 0; w < depth; ++w) {
            coro_t::spawn_sometime([&, w] {
              const uint64_t base = first + w * actions_per_worker;
              for (uint64_t j = base; j < base + actions_per_worker; ++j) {
                if (write) {
                  co_write(file.get(), offset(j), block_size, bufs[w].data(), nullptr, file_t::NO_SYNC);
                } else {
                  co_read(file.get(), offset(j), block_size, bufs[w].data(), nullptr);
                }
              }
              if (--running == 0)
                all_done.pulse();
            });
          }
          all_done.wait_lazily_unordered();
          const double round = seconds_since(start);
          state.SetIterationTime(round);
          seconds += round;
          first += depth * actions_per_worker;
        }
      },
      1);
  return seconds;
}

// The plain side: `depth` threads share `actions` actions, starting together. Returns the seconds until the last
// one is done.
double run_plain(const std::string &path, bool write, int depth, uint64_t actions) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  const double seconds = run_threads_together(depth, [&](int t) -> std::function<void()> {
    return [&, t] {
      std::vector<char> buf(block_size, 'p');
      for (uint64_t i = actions * t / depth; i < actions * (t + 1) / depth; ++i) {
        if (write) {
          benchmark::DoNotOptimize(::pwrite(fd, buf.data(), block_size, offset(i)));
        } else {
          benchmark::DoNotOptimize(::pread(fd, buf.data(), block_size, offset(i)));
        }
      }
    };
  });
  ::close(fd);
  return seconds;
}

void BM_disk_4k(benchmark::State &state, bool write) {
  const int depth = static_cast<int>(state.range(0));
  bench_file_t file;
  const double ours_seconds = run_ours(state, file.path(), write, depth);
  const uint64_t actions = state.iterations() * depth * actions_per_worker;
  const double plain_seconds = run_plain(file.path(), write, depth, actions);
  state.SetItemsProcessed(static_cast<int64_t>(actions));
  state.SetBytesProcessed(static_cast<int64_t>(actions * block_size));
  if (ours_seconds > 0 && plain_seconds > 0) {
    state.counters["ours_ops_per_s"] = actions / ours_seconds;
    state.counters["plain_ops_per_s"] = actions / plain_seconds;
    state.counters["ours/plain"] = plain_seconds / ours_seconds;
  }
}

// The argument is the queue depth: our coroutines in flight, and the plain threads.
BENCHMARK_CAPTURE(BM_disk_4k, read, false)->ArgName("depth")->Arg(1)->Arg(32)->UseManualTime();
BENCHMARK_CAPTURE(BM_disk_4k, write, true)->ArgName("depth")->Arg(1)->Arg(32)->UseManualTime();

}  // namespace
