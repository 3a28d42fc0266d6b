// Our side of the key-value workloads: one table tree in a page cache of a fixed budget over a log-structured
// store under a merger. Values are stored in the length-prefixed format of the B-tree tests. A workload's workers
// are coroutines on the cache's thread, all through one cache connection; every put is a write transaction of its
// own, of the run's durability, and every lookup and scan a read transaction of its own. A soft workload that
// writes ends with its last put made again, hard: once that is durable every soft write before it is, so the
// clock stops with the workload's changes on the disk.

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "btree/depth_first_traversal.hpp"
#include "btree/operations.hpp"
#include "btree/stats.hpp"
#include "btree/superblock.hpp"
#include "btree/superblock_metainfo.hpp"
#include "btree/test_value_sizer.hpp"
#include "buffer_cache/alt.hpp"
#include "buffer_cache/cache_balancer.hpp"
#include "core/concurrency/cond_var.hpp"
#include "runtime/coroutines.hpp"
#include "storage_bench.hpp"
#include "storage_bench_store.hpp"

namespace storage_bench {

namespace {

class no_detacher_t : public value_deleter_t {
 public:
  void delete_value(buf_parent_t, const void *) const override {}
};

// Counts the pairs of one scan, touching the first byte of each key and value, and stops it at its length.
class scan_visitor_t : public depth_first_traversal_callback_t {
 public:
  explicit scan_visitor_t(uint64_t length) : length_(length) {}
  continue_bool_t visit_pair(scoped_key_value_t &&pair, signal_t *) override {
    const uint8_t *value = static_cast<const uint8_t *>(pair.value());
    touched += pair.key()->contents[0] + (value[0] > 0 ? value[1] : 0);
    ++pairs;
    return pairs < length_ ? continue_bool_t::CONTINUE : continue_bool_t::ABORT;
  }
  uint64_t pairs = 0;
  uint64_t touched = 0;

 private:
  uint64_t length_;
};

class btree_engine_t : public kv_engine_t {
 public:
  btree_engine_t(bench_store_t *store, uint64_t cache_size, bool hard)
      : store_(store),
        balancer_(static_cast<int64_t>(cache_size)),
        cache_(store->serializer(), &balancer_, store->stats()),
        stats_(store->stats(), "bench"),
        conn_(&cache_),
        durability_(hard ? write_durability_t::hard : write_durability_t::soft) {
    txn_t txn(&conn_, write_durability_t::hard, 1);
    real_superblock_t sb(buf_lock_t(&txn, SUPERBLOCK_ID, alt_create));
    create_table_superblock(&sb, std::vector<char>{'b'}, std::vector<char>());
  }

  const char *name() const override { return "ours"; }

  double run_workers(int workers, bool writes, const std::function<void(kv_session_t *, int)> &body) override;

  double own_written_bytes() override { return store_->written_bytes(); }

  void put(const char *key, const char *value, size_t size, write_durability_t durability);
  kv_got_t get(const char *key, const char *expect, size_t size);
  uint64_t scan(const char *start, uint64_t count);

  write_durability_t durability() const { return durability_; }

 private:
  bench_store_t *store_;
  dummy_cache_balancer_t balancer_;
  cache_t cache_;
  btree_stats_t stats_;
  cache_connection_t conn_;
  write_durability_t durability_;
  test_value_sizer_t sizer_;
  no_detacher_t detacher_;
  null_key_modification_callback_t no_key_modification_;
  cond_t never_;
  uint64_t timestamp_ = 0;
  // The last put, for the hard put that ends a soft workload.
  std::string last_key_;
  std::string last_value_;
  uint64_t scan_sink_ = 0;
};

class btree_session_t : public kv_session_t {
 public:
  explicit btree_session_t(btree_engine_t *engine) : engine_(engine) {}
  void put(const char *key, const char *value, size_t size) override {
    engine_->put(key, value, size, engine_->durability());
  }
  kv_got_t get(const char *key, const char *expect, size_t size) override { return engine_->get(key, expect, size); }
  uint64_t scan(const char *start, uint64_t count) override { return engine_->scan(start, count); }

 private:
  btree_engine_t *engine_;
};

double btree_engine_t::run_workers(int workers, bool writes, const std::function<void(kv_session_t *, int)> &body) {
  std::vector<std::unique_ptr<btree_session_t>> sessions;
  for (int w = 0; w < workers; ++w) sessions.push_back(std::make_unique<btree_session_t>(this));
  int running = workers;
  cond_t all_done;
  const auto start = std::chrono::steady_clock::now();
  for (int w = 0; w < workers; ++w) {
    coro_t::spawn_sometime([&, w] {
      body(sessions[w].get(), w);
      if (--running == 0)
        all_done.pulse();
    });
  }
  all_done.wait_lazily_unordered();
  if (writes && durability_ == write_durability_t::soft && !last_key_.empty()) {
    const std::string key = last_key_, value = last_value_;
    put(key.data(), value.data(), value.size(), write_durability_t::hard);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void btree_engine_t::put(const char *key, const char *value, size_t size, write_durability_t durability) {
  last_key_.assign(key, KV_KEY_SIZE);
  last_value_.assign(value, size);
  const store_key_t stored_key(last_key_);
  std::unique_ptr<real_superblock_t> sb;
  std::unique_ptr<txn_t> txn;
  acquire_superblock_for_writing(&conn_, nullptr, 1, durability, &sb, &txn);
  leaf_location_t location;
  btree_find_leaf_for_write(&sizer_, sb.get(), stored_key.btree_key(), repli_timestamp_t{++timestamp_}, &detacher_,
                            &location, nullptr);
  location.value.reset(new char[sizer_.max_possible_size()]);
  location.value[0] = static_cast<char>(size);
  memcpy(location.value.get() + 1, value, size);
  btree_apply_change_at_leaf(&sizer_, &location, stored_key.btree_key(), repli_timestamp_t{timestamp_}, &detacher_,
                             &no_key_modification_, delete_mode_t::regular);
}

kv_got_t btree_engine_t::get(const char *key, const char *expect, size_t size) {
  const store_key_t stored_key(std::string(key, KV_KEY_SIZE));
  std::unique_ptr<real_superblock_t> sb;
  std::unique_ptr<txn_t> txn;
  acquire_superblock_for_reading(&conn_, false, &sb, &txn);
  leaf_location_t location;
  btree_find_leaf_for_read(&sizer_, sb.get(), stored_key.btree_key(), &location, &stats_, nullptr);
  if (!location.had_live_value)
    return kv_got_t::missing;
  const uint8_t *stored = reinterpret_cast<const uint8_t *>(location.value.get());
  if (stored[0] != size || (expect != nullptr && memcmp(stored + 1, expect, size) != 0))
    return kv_got_t::wrong_value;
  return kv_got_t::found;
}

uint64_t btree_engine_t::scan(const char *start, uint64_t count) {
  std::unique_ptr<real_superblock_t> sb;
  std::unique_ptr<txn_t> txn;
  acquire_superblock_for_reading(&conn_, false, &sb, &txn);
  scan_visitor_t visitor(count);
  const key_range_t range(key_range_t::closed, store_key_t(std::string(start, KV_KEY_SIZE)), key_range_t::none,
                          store_key_t());
  btree_depth_first_traversal(sb.get(), range, &visitor, access_t::read, traversal_direction_t::forward,
                              release_superblock_t::RELEASE, &never_);
  scan_sink_ += visitor.touched;
  return visitor.pairs;
}

}  // namespace

std::vector<kv_result_t> run_btree_workloads(const kv_config_t &config, kv_data_t *data, uint64_t cache_size,
                                             const std::string &dir) {
  std::vector<kv_result_t> results;
  run_over_new_store(dir + "/btree.data", [&](bench_store_t *store) {
    btree_engine_t engine(store, cache_size, config.hard);
    results = run_kv_workloads(config, data, &engine);
    return result_t();
  });
  return results;
}

}  // namespace storage_bench
