// Random 4 KiB reads and writes through the disk stack, each beside plain pread/pwrite of the same blocks of the
// same file. The stack's rows carry "ratio_to_plain": their time over that of the same number of plain calls made
// right after them, so the ratio shows what the stack adds.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "arch/io/disk/co_io.hpp"
#include "arch/io/disk/linux_file.hpp"
#include "arch/runtime/thread_pool.hpp"

namespace {

constexpr size_t block_size = 4096;
constexpr int64_t bench_file_size = 64 * 1024 * 1024;
// The default number of blocking I/O threads of a server.
constexpr int io_threads = 64;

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

// Block-aligned offsets in a fixed random order.
const std::vector<int64_t> &random_offsets() {
  static const std::vector<int64_t> offsets = [] {
    std::mt19937_64 rng(12345);
    std::uniform_int_distribution<int64_t> pick(0, bench_file_size / static_cast<int64_t>(block_size) - 1);
    std::vector<int64_t> result(8192);
    for (int64_t &offset : result) offset = pick(rng) * static_cast<int64_t>(block_size);
    return result;
  }();
  return offsets;
}

void plain_transfer(int fd, bool write, char *buf, int64_t offset) {
  if (write) {
    benchmark::DoNotOptimize(::pwrite(fd, buf, block_size, offset));
  } else {
    benchmark::DoNotOptimize(::pread(fd, buf, block_size, offset));
  }
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_disk_plain(benchmark::State &state, bool write) {
  bench_file_t file;
  const int fd = ::open(file.path().c_str(), O_RDWR | O_CLOEXEC);
  const std::vector<int64_t> &offsets = random_offsets();
  std::vector<char> buf(block_size, 'p');
  size_t i = 0;
  for (auto _ : state) plain_transfer(fd, write, buf.data(), offsets[i++ % offsets.size()]);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(block_size));
  ::close(fd);
}

// One action at a time from a coroutine, the way a single reader or writer sees the stack's latency.
void BM_disk_stack(benchmark::State &state, bool write) {
  bench_file_t file;
  run_in_thread_pool(
      [&] {
        disk_io_service_t service(BUFFERED_IO_MODE, io_threads);
        std::unique_ptr<file_t> stack_file;
        if (open_file(file.path(), OPEN_READ | OPEN_WRITE, &service, &stack_file).outcome ==
            file_open_result_t::ERROR) {
          state.SkipWithError("cannot open the file");
          return;
        }
        const std::vector<int64_t> &offsets = random_offsets();
        std::vector<char> buf(block_size, 's');

        size_t i = 0;
        auto start = std::chrono::steady_clock::now();
        for (auto _ : state) {
          const int64_t offset = offsets[i++ % offsets.size()];
          if (write) {
            co_write(stack_file.get(), offset, block_size, buf.data(), nullptr, file_t::NO_SYNC);
          } else {
            co_read(stack_file.get(), offset, block_size, buf.data(), nullptr);
          }
        }
        const double stack_seconds = seconds_since(start);

        const int fd = ::open(file.path().c_str(), O_RDWR | O_CLOEXEC);
        start = std::chrono::steady_clock::now();
        for (size_t j = 0; j < i; ++j) plain_transfer(fd, write, buf.data(), offsets[j % offsets.size()]);
        const double plain_seconds = seconds_since(start);
        ::close(fd);

        state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(block_size));
        if (plain_seconds > 0)
          state.counters["ratio_to_plain"] = stack_seconds / plain_seconds;
      },
      1);
}

BENCHMARK_CAPTURE(BM_disk_plain, pread_4k, false)->UseRealTime();
BENCHMARK_CAPTURE(BM_disk_stack, read_4k, false)->UseRealTime();
BENCHMARK_CAPTURE(BM_disk_plain, pwrite_4k, true)->UseRealTime();
BENCHMARK_CAPTURE(BM_disk_stack, write_4k, true)->UseRealTime();

}  // namespace
