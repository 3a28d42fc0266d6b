#pragma once
// The peers our B-tree is measured against, each a new store in a directory of its own, and the plain threads that
// run their workers.
//   LMDB: map size max(1 GiB, 16 * keys * (value size + 32)) bytes in whole MiB; soft durability opens it with
//     MDB_NOSYNC, hard keeps its default sync at every commit; otherwise its defaults. Every lookup and scan runs in
//     a read-only transaction of its own, reset and renewed on one handle per worker.
//   LevelDB: a block cache of cache_mb MiB, a Bloom filter of 10 bits per key, no compression; writes with sync
//     set for hard durability; otherwise its defaults. Lookups read at an implicit snapshot, every scan opens a new
//     iterator.

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "storage_bench_kv.hpp"

namespace storage_bench {

// A peer's session, which can also write several entries in one transaction.
class peer_session_t : public kv_session_t {
 public:
  // Every pair (keys of any length) in one committed transaction.
  virtual void put_entries(const std::vector<std::pair<std::string, std::string>> &entries) = 0;
};

// A peer's workers are plain threads, each with its own session.
class peer_engine_t : public kv_engine_t {
 public:
  double run_workers(int workers, bool writes, const std::function<void(kv_session_t *, int)> &body) override;
  // Runs body on one session made before the clock starts; returns its seconds.
  double run_session(const std::function<void(peer_session_t *)> &body);

 protected:
  virtual std::unique_ptr<peer_session_t> session() = 0;
};

// dir is made when missing and any store of the same engine in it removed.
std::unique_ptr<peer_engine_t> make_lmdb_engine(const std::string &dir, bool hard, uint64_t keys, size_t value_size,
                                                int threads);
std::unique_ptr<peer_engine_t> make_leveldb_engine(const std::string &dir, bool hard, uint64_t cache_mb);

// Prints the reason and ends the process: a peer's failure may come on one of its threads.
[[noreturn]] void peer_failed(const char *engine, const char *what, const std::string &why);

}  // namespace storage_bench
