#pragma once
// One object per event-loop thread, each built (by default construction) and destroyed on its own thread, all
// threads in parallel; get() is the calling thread's object.

#include <stdint.h>

#include <memory>

#include "runtime/thread_pool.hpp"
#include "base/containers/object_buffer.hpp"
#include "core/concurrency/pmap.hpp"
#include "runtime/threading.hpp"

template <class T>
class one_per_thread_t {
 public:
  one_per_thread_t() : n_threads_(get_thread_count()), objects_(new object_buffer_t<T>[n_threads_]) {
    pmap(n_threads_, [this](int64_t i) {
      on_thread_t thread_switcher(static_cast<threadnum_t>(i));
      objects_[i].create();
    });
  }

  ~one_per_thread_t() {
    pmap(n_threads_, [this](int64_t i) {
      on_thread_t thread_switcher(static_cast<threadnum_t>(i));
      objects_[i].reset();
    });
  }

  one_per_thread_t(const one_per_thread_t &) = delete;
  one_per_thread_t &operator=(const one_per_thread_t &) = delete;

  T *get() { return objects_[get_thread_id()].get(); }

 private:
  const int n_threads_;
  std::unique_ptr<object_buffer_t<T>[]> objects_;
};
