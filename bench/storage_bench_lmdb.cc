// LMDB as a peer of the key-value workloads.

#include <errno.h>
#include <lmdb.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>

#include "storage_bench_peers.hpp"

namespace storage_bench {

namespace {

// Runs the key-value operations on an LMDB environment that the engine creates anew, sizes and
// closes, while sessions borrow the environment and the database handle. Each put or batch begins
// and commits a write transaction of its own. Lookups and scans share one read transaction per
// session, begun on first use, reset after each operation and renewed before the next. As that
// handle and the cursor persist between calls, a session serves one operation at a time and must
// be destroyed before its engine.
constexpr uint64_t MIB = 1 << 20;

// Keeps the bytes that scans touch from being optimised away.
std::atomic<uint64_t> scan_sink{0};

void check(int rc, const char *what) {
  if (rc != MDB_SUCCESS)
    peer_failed("lmdb", what, mdb_strerror(rc));
}

class lmdb_session_t : public peer_session_t {
 public:
  lmdb_session_t(MDB_env *env, MDB_dbi dbi) : env_(env), dbi_(dbi) {}
  ~lmdb_session_t() override {
    // Aborting a read-only transaction does not free its cursors, so the cursor is closed by hand,
    // and before the transaction it belongs to.
    if (cursor_ != nullptr)
      mdb_cursor_close(cursor_);
    if (read_ != nullptr)
      mdb_txn_abort(read_);
  }

  void put(const char *key, const char *value, size_t size) override {
    MDB_txn *txn = begin_write();
    put_in(txn, key, KV_KEY_SIZE, value, size);
    check(mdb_txn_commit(txn), "commit");
  }

  void put_entries(const std::vector<std::pair<std::string, std::string>> &entries) override {
    MDB_txn *txn = begin_write();
    for (const auto &[key, value] : entries) put_in(txn, key.data(), key.size(), value.data(), value.size());
    check(mdb_txn_commit(txn), "commit");
  }

  kv_got_t get(const char *key, const char *expect, size_t size) override {
    begin_read();
    MDB_val k{KV_KEY_SIZE, const_cast<char *>(key)};
    MDB_val v{0, nullptr};
    const int rc = mdb_get(read_, dbi_, &k, &v);
    kv_got_t got = kv_got_t::found;
    if (rc == MDB_NOTFOUND) {
      got = kv_got_t::missing;
    } else {
      check(rc, "get");
      // The value lies in the map only while the transaction lasts.
      if (v.mv_size != size || (expect != nullptr && memcmp(v.mv_data, expect, size) != 0))
        got = kv_got_t::wrong_value;
    }
    // Gives up the snapshot, so that writers can reuse the pages it held back, but keeps the
    // handle for the next renewal.
    mdb_txn_reset(read_);
    return got;
  }

  uint64_t scan(const char *start, uint64_t count) override {
    begin_read();
    if (cursor_ == nullptr) {
      check(mdb_cursor_open(read_, dbi_, &cursor_), "open cursor");
    } else {
      // The cursor survives the reset, but it has to be tied to the renewed transaction before it
      // can move again.
      check(mdb_cursor_renew(read_, cursor_), "renew cursor");
    }
    MDB_val k{KV_KEY_SIZE, const_cast<char *>(start)};
    MDB_val v{0, nullptr};
    uint64_t seen = 0, touched = 0;
    // Lands on the first key not less than start, which need not exist itself, and points k at the
    // key found.
    int rc = mdb_cursor_get(cursor_, &k, &v, MDB_SET_RANGE);
    while (rc == MDB_SUCCESS && seen < count) {
      touched += static_cast<const unsigned char *>(k.mv_data)[0] +
                 (v.mv_size > 0 ? static_cast<const unsigned char *>(v.mv_data)[0] : 0);
      // Leaves before stepping past the last wanted entry: a count of 3 takes this one positioning
      // and two MDB_NEXT calls.
      if (++seen == count)
        break;
      rc = mdb_cursor_get(cursor_, &k, &v, MDB_NEXT);
    }
    // MDB_NOTFOUND only means that the keys ran out, and the caller then gets fewer than count.
    if (rc != MDB_SUCCESS && rc != MDB_NOTFOUND)
      check(rc, "cursor");
    mdb_txn_reset(read_);
    scan_sink.fetch_add(touched, std::memory_order_relaxed);
    return seen;
  }

 private:
  MDB_txn *begin_write() {
    MDB_txn *txn = nullptr;
    // LMDB admits one writer at a time, so this waits while another session's write transaction is
    // open.
    check(mdb_txn_begin(env_, nullptr, 0, &txn), "begin write transaction");
    return txn;
  }

  // Aborts the transaction when the put fails.
  void put_in(MDB_txn *txn, const char *key, size_t key_size, const char *value, size_t size) {
    MDB_val k{key_size, const_cast<char *>(key)};
    MDB_val v{size, const_cast<char *>(value)};
    const int rc = mdb_put(txn, dbi_, &k, &v, 0);
    if (rc != MDB_SUCCESS) {
      // Has to come before check, which does not return on an error.
      mdb_txn_abort(txn);
      check(rc, "put");
    }
  }

  void begin_read() {
    if (read_ == nullptr) {
      check(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &read_), "begin read transaction");
    } else {
      // The renewed transaction takes a fresh snapshot and so sees what was committed since the
      // reset.
      check(mdb_txn_renew(read_), "renew read transaction");
    }
  }

  MDB_env *env_;
  MDB_dbi dbi_;
  MDB_txn *read_ = nullptr;
  MDB_cursor *cursor_ = nullptr;
};

class lmdb_engine_t : public peer_engine_t {
 public:
  lmdb_engine_t(const std::string &dir, bool hard, uint64_t keys, size_t value_size, int threads) : hard_(hard) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    for (const char *name : {"/data.mdb", "/lock.mdb"}) {
      const std::string path = dir + name;
      // ENOENT is no failure: a new directory has no files to remove.
      if (unlink(path.c_str()) != 0 && errno != ENOENT)
        peer_failed("lmdb", ("remove " + path).c_str(), strerror(errno));
    }
    // 1000000 keys with values of 100 bytes give 16 * 1000000 * 132 = 2112000000 bytes, more than
    // the floor of 1073741824.
    uint64_t map_size = std::max<uint64_t>(1024 * MIB, 16 * keys * (value_size + 32));
    // Rounds up to whole MiB: 2112000000 bytes become 2015 MiB, or 2112880640 bytes.
    map_size = (map_size + MIB - 1) / MIB * MIB;
    check(mdb_env_create(&env_), "create environment");
    check(mdb_env_set_mapsize(env_, map_size), "set map size");
    // LMDB takes this limit only between creating and opening the environment. 100 threads ask for
    // 116 readers and get the floor of 126; 120 threads get 136.
    check(mdb_env_set_maxreaders(env_, static_cast<unsigned>(std::max(126, threads + 16))), "set max readers");
    check(mdb_env_open(env_, dir.c_str(), hard ? 0 : MDB_NOSYNC, 0644), "open environment");
    MDB_txn *txn = nullptr;
    check(mdb_txn_begin(env_, nullptr, 0, &txn), "begin");
    check(mdb_dbi_open(txn, nullptr, 0, &dbi_), "open database");
    // Other transactions may use the database handle only once the one that opened it has
    // committed.
    check(mdb_txn_commit(txn), "commit");
  }
  ~lmdb_engine_t() override {
    // Soft commits reach the disk here, after the clocks have stopped.
    if (!hard_)
      mdb_env_sync(env_, 1);
    mdb_env_close(env_);
  }

  const char *name() const override { return "lmdb"; }

 protected:
  std::unique_ptr<peer_session_t> session() override { return std::make_unique<lmdb_session_t>(env_, dbi_); }

 private:
  bool hard_;
  MDB_env *env_ = nullptr;
  MDB_dbi dbi_ = 0;
};

}  // namespace

std::unique_ptr<peer_engine_t> make_lmdb_engine(const std::string &dir, bool hard, uint64_t keys, size_t value_size,
                                                int threads) {
  return std::make_unique<lmdb_engine_t>(dir, hard, keys, value_size, threads);
}

}  // namespace storage_bench
