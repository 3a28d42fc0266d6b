#pragma once
// What the page-cache tests share: a log-structured store (optionally under a merger) over a file of the test
// directory, living on its own thread where the pool has a second one, and over it a page cache (with a throttler
// and a dummy balancer) or a whole cache_t. Destroying one and making another over the same file reopens the
// store.

#include <stdint.h>

#include <memory>
#include <string>

#include "runtime/threading.hpp"
#include "serializer/serializer_test_util.hpp"

class cache_balancer_t;
class cache_t;
class log_serializer_t;
class perfmon_collection_t;
class serializer_t;

namespace alt {
class page_cache_t;
class throttler_t;
}  // namespace alt

namespace cache_test {

// The name of the store file that the environments below use unless told otherwise.
inline const char *const DEFAULT_FILE_NAME = "cache_data";

// The stored size of the blocks of a store made with the default configuration.
constexpr uint32_t BLOCK_SER_SIZE = 4096;
// What the cache's code sees of such a block, its 8-byte header left out.
constexpr uint32_t BLOCK_VALUE_SIZE = BLOCK_SER_SIZE - 8;

struct cache_options_t {
  // Makes a new store file first; false opens the one that is there.
  bool create = true;
  // Puts a merger (one active index write) over the log store.
  bool with_merger = false;
  // The store's home thread; -1 picks the thread after the current one when the pool has more than one.
  threadnum_t store_thread = -1;
  // The memory budget of the dummy balancer.
  int64_t budget = 64 * 1024 * 1024;
  // Used instead of a dummy balancer when set (not owned; it must outlive the environment).
  cache_balancer_t *balancer = nullptr;
  std::string file_name = DEFAULT_FILE_NAME;
};

// The thread that -1 stands for in cache_options_t::store_thread.
threadnum_t pick_store_thread(threadnum_t requested);

// A log store over a file of the directory (made first when asked), optionally under a merger, made on and
// destroyed on its home thread.
class test_store_t {
 public:
  test_store_t(serializer_test::disk_env_t *env, const cache_options_t &options);
  ~test_store_t();
  test_store_t(const test_store_t &) = delete;
  test_store_t &operator=(const test_store_t &) = delete;

  // The top of the stack: the merger when there is one, else the log store.
  serializer_t *serializer() const { return top_; }
  log_serializer_t *log_store() const { return log_store_; }
  threadnum_t home_thread() const { return home_thread_; }

 private:
  struct parts_t;
  threadnum_t home_thread_;
  std::unique_ptr<parts_t> parts_;
  serializer_t *top_;
  log_serializer_t *log_store_;
};

// A test store and the balancer that the cache over it takes limits from: the options' balancer, or else a dummy
// balancer of the options' budget. The environments below put their cache on top; members are destroyed in reverse
// order, so the cache goes (waiting for its flushes) before the balancer and the store.
class store_and_balancer_t {
 public:
  store_and_balancer_t(const store_and_balancer_t &) = delete;
  store_and_balancer_t &operator=(const store_and_balancer_t &) = delete;

  cache_balancer_t *balancer() const { return balancer_; }
  serializer_t *serializer() const { return store_->serializer(); }
  test_store_t *store() const { return store_.get(); }

 protected:
  store_and_balancer_t(serializer_test::disk_env_t *env, const cache_options_t &options);
  ~store_and_balancer_t();

 private:
  std::unique_ptr<test_store_t> store_;
  std::unique_ptr<cache_balancer_t> own_balancer_;
  cache_balancer_t *balancer_;
};

// A page cache over a test store, with its throttler and balancer, on the current thread.
class page_cache_env_t : public store_and_balancer_t {
 public:
  page_cache_env_t(serializer_test::disk_env_t *env, const cache_options_t &options = cache_options_t());
  ~page_cache_env_t();

  alt::page_cache_t *page_cache() const { return page_cache_.get(); }
  alt::throttler_t *throttler() const { return throttler_.get(); }

 private:
  std::unique_ptr<alt::throttler_t> throttler_;
  std::unique_ptr<alt::page_cache_t> page_cache_;
};

// A cache_t over a test store, with its balancer and statistics collection, on the current thread.
class cache_env_t : public store_and_balancer_t {
 public:
  cache_env_t(serializer_test::disk_env_t *env, const cache_options_t &options = cache_options_t());
  ~cache_env_t();

  cache_t *cache() const { return cache_.get(); }

 private:
  std::unique_ptr<perfmon_collection_t> stats_;
  std::unique_ptr<cache_t> cache_;
};

}  // namespace cache_test
