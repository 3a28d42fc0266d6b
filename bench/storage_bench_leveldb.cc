// LevelDB as a peer of the key-value workloads.

#include <leveldb/cache.h>
#include <leveldb/db.h>
#include <leveldb/filter_policy.h>
#include <leveldb/options.h>
#include <leveldb/write_batch.h>

#include <atomic>
#include <cstring>

#include "storage_bench_peers.hpp"

namespace storage_bench {

namespace {

// Runs the key-value operations on a LevelDB store. The engine owns the database with its cache
// and filter, and each session borrows the database pointer, so sessions must be gone before the
// engine is. A session adds its own write options, whose sync flag follows the durability choice,
// and its own buffer for the values it reads. A status other than ok ends the process through
// check, except that a lookup reports a key that is not there as missing.
constexpr int BLOOM_BITS_PER_KEY = 10;

// Keeps the bytes that scans touch from being optimised away.
std::atomic<uint64_t> scan_sink{0};

void check(const leveldb::Status &status, const char *what) {
  if (!status.ok())
    peer_failed("leveldb", what, status.ToString());
}

class leveldb_session_t : public peer_session_t {
 public:
  // With sync set, a write returns only after LevelDB has flushed its log to the disk.
  leveldb_session_t(leveldb::DB *db, bool hard) : db_(db) { write_options_.sync = hard; }

  void put(const char *key, const char *value, size_t size) override {
    check(db_->Put(write_options_, leveldb::Slice(key, KV_KEY_SIZE), leveldb::Slice(value, size)), "put");
  }

  void put_entries(const std::vector<std::pair<std::string, std::string>> &entries) override {
    // The batch is applied atomically by one Write, so hard durability costs one sync for all
    // entries, not one per entry.
    leveldb::WriteBatch batch;
    for (const auto &[key, value] : entries) batch.Put(key, value);
    check(db_->Write(write_options_, &batch), "write batch");
  }

  kv_got_t get(const char *key, const char *expect, size_t size) override {
    const leveldb::Status status = db_->Get(read_options_, leveldb::Slice(key, KV_KEY_SIZE), &value_);
    // Tested before check, which would end the process over a key that is merely absent.
    if (status.IsNotFound())
      return kv_got_t::missing;
    check(status, "get");
    // A null expect compares the length alone. The length goes first, so memcmp cannot run past
    // the end of the value.
    if (value_.size() != size || (expect != nullptr && memcmp(value_.data(), expect, size) != 0))
      return kv_got_t::wrong_value;
    return kv_got_t::found;
  }

  uint64_t scan(const char *start, uint64_t count) override {
    std::unique_ptr<leveldb::Iterator> it(db_->NewIterator(read_options_));
    uint64_t seen = 0, touched = 0;
    for (it->Seek(leveldb::Slice(start, KV_KEY_SIZE)); it->Valid() && seen < count; it->Next()) {
      const leveldb::Slice k = it->key(), v = it->value();
      touched += static_cast<unsigned char>(k[0]) + (v.empty() ? 0 : static_cast<unsigned char>(v[0]));
      ++seen;
    }
    // Valid() turns false on a read error as well as at the end of the data; only the status tells
    // the two apart.
    check(it->status(), "iterator");
    scan_sink.fetch_add(touched, std::memory_order_relaxed);
    return seen;
  }

 private:
  leveldb::DB *db_;
  leveldb::WriteOptions write_options_;
  leveldb::ReadOptions read_options_;
  // Every get overwrites this buffer, so one session cannot serve two lookups at once.
  std::string value_;
};

class leveldb_engine_t : public peer_engine_t {
 public:
  // cache_mb counts MiB: 8 << 20 gives 8388608 bytes.
  leveldb_engine_t(const std::string &dir, bool hard, uint64_t cache_mb)
      : hard_(hard),
        cache_(leveldb::NewLRUCache(static_cast<size_t>(cache_mb) << 20)),
        filter_(leveldb::NewBloomFilterPolicy(BLOOM_BITS_PER_KEY)) {
    leveldb::Options options;
    options.create_if_missing = true;
    options.block_cache = cache_.get();
    options.filter_policy = filter_.get();
    options.compression = leveldb::kNoCompression;
    check(leveldb::DestroyDB(dir, options), "remove the old store");
    leveldb::DB *db = nullptr;
    check(leveldb::DB::Open(options, dir, &db), "open");
    db_.reset(db);
  }

  const char *name() const override { return "leveldb"; }

 protected:
  std::unique_ptr<peer_session_t> session() override { return std::make_unique<leveldb_session_t>(db_.get(), hard_); }

 private:
  bool hard_;
  // Declared before the database, which uses them until it is closed.
  std::unique_ptr<leveldb::Cache> cache_;
  std::unique_ptr<const leveldb::FilterPolicy> filter_;
  std::unique_ptr<leveldb::DB> db_;
};

}  // namespace

std::unique_ptr<peer_engine_t> make_leveldb_engine(const std::string &dir, bool hard, uint64_t cache_mb) {
  return std::make_unique<leveldb_engine_t>(dir, hard, cache_mb);
}

}  // namespace storage_bench
