#pragma once
// Runs a function for every index of a range in parallel coroutines on the calling thread and returns when every
// call has returned. Index i starts before i + 1 and runs until its first wait before the next one starts; the last
// index runs in the calling coroutine itself. A function may move to other threads but must end on the caller's.

#include <stdint.h>

#include "base/errors.hpp"
#include "core/concurrency/cond_var.hpp"
#include "runtime/coroutines.hpp"

template <class callable_t>
void pmap(int64_t begin, int64_t end, const callable_t &c) {
  guarantee(begin >= 0);
  guarantee(begin <= end);
  if (begin == end) return;

  cond_t done;
  uint64_t outstanding = end - begin;
  auto finish_one = [&]() {
    --outstanding;
    if (outstanding == 0) done.pulse();
  };
  for (int64_t i = begin; i < end - 1; ++i) {
    coro_t::spawn_now_dangerously([&c, &finish_one, i]() {
      c(i);
      finish_one();
    });
  }
  c(end - 1);
  finish_one();
  done.wait_lazily_ordered();
}

template <class callable_t>
void pmap(int64_t count, const callable_t &c) {
  pmap(0, count, c);
}
