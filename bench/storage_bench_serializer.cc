// The serializer layer of the storage benchmark: a log-structured store under a merger, preloaded with the blocks
// and then driven through the mix: a write is a block write followed by an index write of that one block, a read
// an index read followed by a block read. With hard durability every index write is waited for; with soft
// durability up to 64 of them are in flight at once. The bytes written come from the store's own statistic.

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/new_mutex.hpp"
#include "core/concurrency/new_semaphore.hpp"
#include "disk/io_conds.hpp"
#include "runtime/coroutines.hpp"
#include "storage_bench_store.hpp"

namespace storage_bench {

namespace {

// Index writes of soft durability that may be in flight at once.
constexpr int64_t SOFT_INDEX_WRITES_IN_FLIGHT = 64;

class serializer_run_t {
 public:
  serializer_run_t(const options_t &options, serializer_t *ser)
      : options_(options),
        ser_(ser),
        block_size_(block_size_t::make_from_value(options.value_size)),
        in_flight_limit_(SOFT_INDEX_WRITES_IN_FLIGHT) {}

  void preload() {
    for (uint64_t first = 0; first < options_.blocks; first += PRELOAD_BATCH) {
      const uint64_t n = std::min(PRELOAD_BATCH, options_.blocks - first);
      std::vector<buf_ptr_t> bufs;
      std::vector<buf_write_info_t> infos;
      for (uint64_t id = first; id < first + n; ++id) {
        bufs.push_back(image(id));
        infos.emplace_back(bufs.back().ser_buffer(), block_size_, id);
      }
      io_cond_t written;
      std::vector<block_token_t> tokens = ser_->block_writes(infos, nullptr, &written);
      written.wait_lazily_unordered();
      std::vector<index_write_op_t> ops;
      for (uint64_t i = 0; i < n; ++i) ops.emplace_back(first + i, tokens[i], repli_timestamp_t{0});
      new_mutex_in_line_t acq(&index_write_mutex_);
      acq.acq_signal()->wait_lazily_unordered();
      ser_->index_write(
          &acq, []() {}, ops);
    }
  }

  void run(const std::vector<op_t> &ops) {
    std::unique_ptr<file_account_t> read_account(ser_->make_io_account(1));
    for (size_t i = 0; i < ops.size(); ++i) {
      if (ops[i].is_read) {
        block_token_t token = ser_->index_read(ops[i].block);
        buf_ptr_t buf = ser_->block_read(token, read_account.get());
      } else if (options_.durability == durability_t::hard) {
        new_mutex_in_line_t acq(&index_write_mutex_);
        write_one(ops[i].block, i, &acq);
      } else {
        start_soft_write(ops[i].block, i);
      }
    }
    if (in_flight_ > 0) {
      all_landed_.wait_lazily_unordered();
    }
  }

 private:
  buf_ptr_t image(uint64_t stamp) {
    buf_ptr_t buf = buf_ptr_t::allocate_zeroed(block_size_);
    memset(buf.cache_data(), static_cast<int>(stamp & 0xff), block_size_.value());
    return buf;
  }

  // The block write and then, in the order of the index-write mutex, the index write of one block.
  void write_one(uint64_t block, uint64_t stamp, new_mutex_in_line_t *acq) {
    block_token_t token = serializer_block_write(ser_, image(stamp), block, nullptr);
    std::vector<index_write_op_t> ops;
    ops.emplace_back(block, token, repli_timestamp_t{stamp});
    acq->acq_signal()->wait_lazily_unordered();
    ser_->index_write(
        acq, []() {}, ops);
  }

  // Waits for a free slot, takes its place in the order of index writes, and leaves the write to a coroutine.
  void start_soft_write(uint64_t block, uint64_t stamp) {
    struct soft_write_t {
      new_semaphore_in_line_t slot;
      new_mutex_in_line_t acq;
    };
    auto *w = new soft_write_t{new_semaphore_in_line_t(&in_flight_limit_, 1), new_mutex_in_line_t(&index_write_mutex_)};
    w->slot.acquisition_signal()->wait_lazily_unordered();
    if (in_flight_ == 0)
      all_landed_.reset();
    ++in_flight_;
    coro_t::spawn_sometime([this, w, block, stamp]() {
      write_one(block, stamp, &w->acq);
      delete w;
      if (--in_flight_ == 0)
        all_landed_.pulse();
    });
  }

  const options_t &options_;
  serializer_t *const ser_;
  const block_size_t block_size_;
  new_mutex_t index_write_mutex_;
  new_semaphore_t in_flight_limit_;
  int64_t in_flight_ = 0;
  cond_t all_landed_;
};

}  // namespace

result_t run_serializer_layer(const options_t &options, const std::vector<op_t> &ops, const std::string &dir) {
  return run_over_new_store(dir + "/serializer.data", [&](bench_store_t *store) {
    serializer_run_t bench(options, store->serializer());
    bench.preload();
    return store->measure(ops.size(), [&] { bench.run(ops); });
  });
}

}  // namespace storage_bench
