// The B-tree layer of the storage benchmark: one table tree in a page cache of --cache-size bytes over a
// log-structured store under a merger. Keys are 16 bytes (the hexadecimal form of a scrambled index, so that
// consecutive indexes land all over the tree); values are --value-size bytes. It measures, each with its own clock:
//   insert:  the --keys keys inserted in scrambled order, one write transaction each, of --durability;
//   lookup:  --ops point lookups of random keys, one read transaction each;
//   scan:    --ops / 10 range scans of 100 keys from a random key, one read transaction each;
//   update:  --ops overwrites of random keys, one write transaction each, of --durability.
// Soft phases end with a hard transaction, so their changes have reached the disk when the clock stops.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "btree/depth_first_traversal.hpp"
#include "btree/operations.hpp"
#include "btree/stats.hpp"
#include "btree/superblock.hpp"
#include "btree/superblock_metainfo.hpp"
#include "btree/test_value_sizer.hpp"
#include "buffer_cache/alt.hpp"
#include "buffer_cache/cache_balancer.hpp"
#include "storage_bench_store.hpp"

namespace storage_bench {

namespace {

constexpr int KEY_SIZE = 16;
constexpr int SCAN_LENGTH = 100;

// A bijection of 64-bit integers that spreads consecutive indexes over the key space.
uint64_t scramble(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

store_key_t key_of(uint64_t index) {
  char text[KEY_SIZE + 1];
  snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(scramble(index)));
  return store_key_t(std::string(text, KEY_SIZE));
}

class no_detacher_t : public value_deleter_t {
 public:
  void delete_value(buf_parent_t, const void *) const override {}
};

// Counts the pairs of one scan and stops it after SCAN_LENGTH of them.
class scan_counter_t : public depth_first_traversal_callback_t {
 public:
  continue_bool_t visit_pair(scoped_key_value_t &&, signal_t *) override {
    ++pairs;
    return pairs < SCAN_LENGTH ? continue_bool_t::CONTINUE : continue_bool_t::ABORT;
  }
  int pairs = 0;
};

class btree_run_t {
 public:
  btree_run_t(const options_t &options, cache_t *cache, perfmon_collection_t *stats)
      : options_(options),
        stats_(stats, "bench"),
        conn_(cache),
        rng_(20261215),
        value_(test_value_sizer_t::make(std::string(options.value_size, 'v'))) {
    txn_t txn(&conn_, write_durability_t::hard, 1);
    real_superblock_t sb(buf_lock_t(&txn, SUPERBLOCK_ID, alt_create));
    create_table_superblock(&sb, std::vector<char>{'b'}, std::vector<char>());
  }

  void insert_all(write_durability_t durability) {
    for (uint64_t i = 0; i < options_.blocks; ++i) write_one(i, durability);
    finish(durability);
  }

  void lookups(uint64_t count) {
    std::uniform_int_distribution<uint64_t> pick(0, options_.blocks - 1);
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t index = pick(rng_);
      std::unique_ptr<real_superblock_t> sb;
      std::unique_ptr<txn_t> txn;
      acquire_superblock_for_reading(&conn_, false, &sb, &txn);
      leaf_location_t location;
      btree_find_leaf_for_read(&sizer_, sb.get(), key_of(index).btree_key(), &location, &stats_, nullptr);
      if (!location.had_live_value)
        fail("key %llu is missing", index);
    }
  }

  void scans(uint64_t count) {
    std::uniform_int_distribution<uint64_t> pick(0, options_.blocks - 1);
    for (uint64_t i = 0; i < count; ++i) {
      std::unique_ptr<real_superblock_t> sb;
      std::unique_ptr<txn_t> txn;
      acquire_superblock_for_reading(&conn_, false, &sb, &txn);
      scan_counter_t counter;
      const key_range_t range(key_range_t::closed, key_of(pick(rng_)), key_range_t::none, store_key_t());
      btree_depth_first_traversal(sb.get(), range, &counter, access_t::read, traversal_direction_t::forward,
                                  release_superblock_t::RELEASE, &never_);
      scanned_ += counter.pairs;
    }
  }

  void updates(uint64_t count, write_durability_t durability) {
    std::uniform_int_distribution<uint64_t> pick(0, options_.blocks - 1);
    for (uint64_t i = 0; i < count; ++i) write_one(pick(rng_), durability);
    finish(durability);
  }

  uint64_t scanned() const { return scanned_; }

 private:
  [[noreturn]] static void fail(const char *what, uint64_t index) {
    fprintf(stderr, "storage_bench: ");
    fprintf(stderr, what, static_cast<unsigned long long>(index));
    fprintf(stderr, "\n");
    exit(1);
  }

  void write_one(uint64_t index, write_durability_t durability) {
    const store_key_t key = key_of(index);
    std::unique_ptr<real_superblock_t> sb;
    std::unique_ptr<txn_t> txn;
    acquire_superblock_for_writing(&conn_, nullptr, 1, durability, &sb, &txn);
    leaf_location_t location;
    btree_find_leaf_for_write(&sizer_, sb.get(), key.btree_key(), repli_timestamp_t{++timestamp_}, &detacher_,
                              &location, nullptr);
    location.value.reset(new char[sizer_.max_possible_size()]);
    memcpy(location.value.get(), value_.data(), value_.size());
    btree_apply_change_at_leaf(&sizer_, &location, key.btree_key(), repli_timestamp_t{timestamp_}, &detacher_,
                               &no_key_modification_, delete_mode_t::regular);
  }

  // Flushes follow the connection's order: once a hard write is durable, every soft one before it is.
  void finish(write_durability_t durability) {
    if (durability == write_durability_t::soft)
      write_one(0, write_durability_t::hard);
  }

  const options_t &options_;
  btree_stats_t stats_;
  cache_connection_t conn_;
  std::mt19937_64 rng_;
  const std::string value_;
  test_value_sizer_t sizer_;
  no_detacher_t detacher_;
  null_key_modification_callback_t no_key_modification_;
  cond_t never_;
  uint64_t timestamp_ = 0;
  uint64_t scanned_ = 0;
};

}  // namespace

std::vector<std::pair<std::string, result_t>> run_btree_layer(const options_t &options, const std::string &dir) {
  std::vector<std::pair<std::string, result_t>> results;
  const write_durability_t durability =
      options.durability == durability_t::hard ? write_durability_t::hard : write_durability_t::soft;
  run_over_new_store(dir + "/btree.data", [&](bench_store_t *store) {
    dummy_cache_balancer_t balancer(static_cast<int64_t>(options.cache_size));
    cache_t cache(store->serializer(), &balancer, store->stats());
    btree_run_t bench(options, &cache, store->stats());
    results.emplace_back("insert", store->measure(options.blocks, [&] { bench.insert_all(durability); }));
    results.emplace_back("lookup", store->measure(options.ops, [&] { bench.lookups(options.ops); }));
    const uint64_t scans = std::max<uint64_t>(1, options.ops / 10);
    results.emplace_back("scan", store->measure(scans, [&] { bench.scans(scans); }));
    results.emplace_back("update", store->measure(options.ops, [&] { bench.updates(options.ops, durability); }));
    return result_t();
  });
  return results;
}

}  // namespace storage_bench
