// The pool of coroutine stack mappings, under one lock.

#include "runtime/coro_stack_pool.hpp"

#include <mutex>
#include <vector>

namespace {

constexpr size_t pool_bytes = size_t(256) << 20;

struct stack_pool_t {
  std::mutex mutex;
  size_t mapping_size = 0;
  std::vector<char *> free;
};

// Never destroyed: coroutines of threads that outlive static destruction still give their stacks back.
stack_pool_t &pool() {
  static stack_pool_t *const the_pool = new stack_pool_t();
  return *the_pool;
}

}  // namespace

char *take_pooled_coro_stack(size_t bytes) {
  stack_pool_t &p = pool();
  std::lock_guard<std::mutex> lock(p.mutex);
  if (p.free.empty() || bytes != p.mapping_size) return nullptr;
  char *mapping = p.free.back();
  p.free.pop_back();
  return mapping;
}

bool give_pooled_coro_stack(char *mapping, size_t bytes) {
  stack_pool_t &p = pool();
  std::lock_guard<std::mutex> lock(p.mutex);
  if (p.free.empty()) p.mapping_size = bytes;
  if (bytes != p.mapping_size || (p.free.size() + 1) * bytes > pool_bytes) return false;
  p.free.push_back(mapping);
  return true;
}

size_t pooled_coro_stack_count() {
  stack_pool_t &p = pool();
  std::lock_guard<std::mutex> lock(p.mutex);
  return p.free.size();
}
