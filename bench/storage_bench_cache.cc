// The cache layer of the storage benchmark: a page cache (cache_t) over a log-structured store under a merger, with
// a fixed memory budget of --cache-size bytes, preloaded with the blocks through write transactions and then driven
// through the mix: a read is a read transaction that locks the block and reads its bytes (loading them when the
// cache does not hold them), a write a write transaction that locks the block for writing and fills it. Hard
// writes return when their change is durable; soft ones return at once and are bounded by the cache's write
// throttle, and the run ends with a hard write, so that every soft write has reached the disk when the clock stops.
// The bytes written come from the store's own statistic.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "buffer_cache/alt.hpp"
#include "buffer_cache/cache_balancer.hpp"
#include "storage_bench_store.hpp"

namespace storage_bench {

namespace {

class cache_run_t {
 public:
  cache_run_t(const options_t &options, cache_t *cache) : options_(options), conn_(cache) {}

  void preload() {
    for (uint64_t first = 0; first < options_.blocks; first += PRELOAD_BATCH) {
      const uint64_t n = std::min(PRELOAD_BATCH, options_.blocks - first);
      txn_t txn(&conn_, write_durability_t::hard, static_cast<int64_t>(n));
      for (uint64_t id = first; id < first + n; ++id) {
        buf_lock_t lock(&txn, id, alt_create);
        fill(&lock, id);
      }
    }
  }

  void run(const std::vector<op_t> &ops) {
    const write_durability_t durability =
        options_.durability == durability_t::hard ? write_durability_t::hard : write_durability_t::soft;
    const op_t *last_write = nullptr;
    for (size_t i = 0; i < ops.size(); ++i) {
      if (ops[i].is_read) {
        read_one(ops[i].block);
      } else {
        write_one(ops[i].block, i, durability);
        last_write = &ops[i];
      }
    }
    // Flushes follow the connection's order: once a hard write is durable, every soft one before it is.
    if (durability == write_durability_t::soft && last_write != nullptr)
      write_one(last_write->block, ops.size(), write_durability_t::hard);
  }

 private:
  void fill(buf_lock_t *lock, uint64_t stamp) {
    buf_writer_t writer(lock);
    memset(writer.get_data_write(options_.value_size), static_cast<int>(stamp & 0xff), options_.value_size);
  }

  void read_one(uint64_t block) {
    txn_t txn(&conn_, read_access);
    buf_lock_t lock(buf_parent_t(&txn), block, access_t::read);
    buf_reader_t reader(&lock);
    uint32_t size = 0;
    reader.get_data_read(&size);
    if (size != options_.value_size) {
      fprintf(stderr, "storage_bench: block %llu reads back %u bytes, not %u\n", static_cast<unsigned long long>(block),
              size, options_.value_size);
      exit(1);
    }
  }

  void write_one(uint64_t block, uint64_t stamp, write_durability_t durability) {
    txn_t txn(&conn_, durability, 1);
    buf_lock_t lock(buf_parent_t(&txn), block, access_t::write);
    fill(&lock, stamp);
  }

  const options_t &options_;
  cache_connection_t conn_;
};

}  // namespace

result_t run_cache_layer(const options_t &options, const std::vector<op_t> &ops, const std::string &dir) {
  return run_over_new_store(dir + "/cache.data", [&](bench_store_t *store) {
    dummy_cache_balancer_t balancer(static_cast<int64_t>(options.cache_size));
    cache_t cache(store->serializer(), &balancer, store->stats());
    cache_run_t bench(options, &cache);
    bench.preload();
    return store->measure(ops.size(), [&] { bench.run(ops); });
  });
}

}  // namespace storage_bench
