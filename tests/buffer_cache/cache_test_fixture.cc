// Stores, page caches and caches over a file of the test directory, for the page-cache tests.

#include "buffer_cache/cache_test_fixture.hpp"

#include "buffer_cache/alt.hpp"
#include "buffer_cache/cache_balancer.hpp"
#include "buffer_cache/page_cache.hpp"
#include "buffer_cache/throttler.hpp"
#include "perfmon/core.hpp"
#include "runtime/thread_pool.hpp"
#include "serializer/file_opener.hpp"
#include "serializer/log/log_serializer.hpp"
#include "serializer/log/log_store_fixture.hpp"
#include "serializer/merger.hpp"

namespace cache_test {

// Builds each test stack from the bottom up: the log store, perhaps a merger over it, then the
// balancer, then the cache. The store is opened and torn down on its home thread, while the
// balancer and cache are made on the caller's thread. The upper layers hold raw pointers into the
// lower ones, so construction and destruction order matter throughout.
threadnum_t pick_store_thread(threadnum_t requested) {
  if (requested >= 0) {
    return requested;
  }
  // With a pool of 4, thread 3 gets (3 + 1) % 4 = 0; a pool of one stays on the current thread.
  const int count = get_thread_count();
  return count > 1 ? (get_thread_id() + 1) % count : get_thread_id();
}

struct test_store_t::parts_t {
  parts_t(serializer_test::disk_env_t *env, const std::string &name) : opener(env->path(name), env->io()) {}

  // The log store is given pointers to both of these, so they are declared before the stack and
  // destroyed after it.
  perfmon_collection_t stats;
  filepath_file_opener_t opener;
  // The top of the stack; a merger owns the log store under it.
  std::unique_ptr<serializer_t> top;
};

test_store_t::test_store_t(serializer_test::disk_env_t *env, const cache_options_t &options)
    : home_thread_(pick_store_thread(options.store_thread)), top_(nullptr), log_store_(nullptr) {
  on_thread_t thread_switcher(home_thread_);
  if (options.create) {
    serializer_test::create_store(env, options.file_name);
  }
  parts_ = std::make_unique<parts_t>(env, options.file_name);
  auto log_store =
      std::make_unique<log_serializer_t>(log_serializer_dynamic_config_t(), &parts_->opener, &parts_->stats);
  // Taken before either move below empties the unique_ptr; the object itself stays at the same
  // address.
  log_store_ = log_store.get();
  if (options.with_merger) {
    parts_->top = std::make_unique<merger_serializer_t>(std::move(log_store), 1);
  } else {
    parts_->top = std::move(log_store);
  }
  top_ = parts_->top.get();
}

test_store_t::~test_store_t() {
  on_thread_t thread_switcher(home_thread_);
  // Reset here, while the switcher is still in scope: left to member destruction, the store would
  // go after the return to the caller's thread.
  parts_.reset();
}

store_and_balancer_t::store_and_balancer_t(serializer_test::disk_env_t *env, const cache_options_t &options)
    : store_(std::make_unique<test_store_t>(env, options)) {
  if (options.balancer == nullptr) {
    own_balancer_ = std::make_unique<dummy_cache_balancer_t>(options.budget);
    balancer_ = own_balancer_.get();
  } else {
    balancer_ = options.balancer;
  }
}

// Defaulted here because the header only forward-declares types that the unique_ptr members must
// delete.
store_and_balancer_t::~store_and_balancer_t() = default;

page_cache_env_t::page_cache_env_t(serializer_test::disk_env_t *env, const cache_options_t &options)
    : store_and_balancer_t(env, options),
      throttler_(std::make_unique<alt::throttler_t>()),
      page_cache_(std::make_unique<alt::page_cache_t>(serializer(), balancer(), throttler_.get())) {}

page_cache_env_t::~page_cache_env_t() = default;

cache_env_t::cache_env_t(serializer_test::disk_env_t *env, const cache_options_t &options)
    : store_and_balancer_t(env, options),
      stats_(std::make_unique<perfmon_collection_t>()),
      cache_(std::make_unique<cache_t>(serializer(), balancer(), stats_.get())) {}

cache_env_t::~cache_env_t() = default;

}  // namespace cache_test
