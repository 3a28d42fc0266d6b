// The baseline beside every layer: the same mix as plain positional writes (each followed by a data sync) and
// plain reads of 4096-byte blocks of one file.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "io/plain_block_file.hpp"
#include "storage_bench.hpp"

namespace storage_bench {

namespace {

constexpr size_t BASELINE_BLOCK_SIZE = 4096;

[[noreturn]] void fail(const char *what, int err) {
  fprintf(stderr, "storage_bench: baseline %s failed: %s\n", what, strerror(err));
  exit(1);
}

}  // namespace

result_t run_plain_baseline(const options_t &options, const std::vector<op_t> &ops, const std::string &dir) {
  const std::string path = dir + "/baseline.data";
  plain_block_file_t file;
  if (int err = file.create(path))
    fail("create", err);

  // Preload in chunks of 256 blocks, each chunk made durable once.
  constexpr uint64_t chunk_blocks = 256;
  std::vector<char> chunk(chunk_blocks * BASELINE_BLOCK_SIZE, 'p');
  for (uint64_t first = 0; first < options.blocks; first += chunk_blocks) {
    const uint64_t n = std::min(chunk_blocks, options.blocks - first);
    if (int err = file.write_durably(first * BASELINE_BLOCK_SIZE, chunk.data(), n * BASELINE_BLOCK_SIZE)) {
      fail("preload", err);
    }
  }

  std::vector<char> block(BASELINE_BLOCK_SIZE);
  result_t result;
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < ops.size(); ++i) {
    const int64_t offset = static_cast<int64_t>(ops[i].block * BASELINE_BLOCK_SIZE);
    if (ops[i].is_read) {
      if (int err = file.read(offset, block.data(), block.size()))
        fail("read", err);
    } else {
      memset(block.data(), static_cast<int>(i & 0xff), block.size());
      if (int err = file.write_durably(offset, block.data(), block.size()))
        fail("write", err);
      result.bytes_written += BASELINE_BLOCK_SIZE;
    }
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.ops = ops.size();
  std::filesystem::remove(path);
  return result;
}

}  // namespace storage_bench
