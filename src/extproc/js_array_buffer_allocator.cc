// Counting and bounding the array-buffer blocks.

#include "extproc/js_array_buffer_allocator.hpp"

#include <stdlib.h>

js_array_buffer_allocator_t::js_array_buffer_allocator_t(size_t limit_bytes)
    : limit_(limit_bytes), in_use_(0), refused_(false), used_(false) {}

void *js_array_buffer_allocator_t::Allocate(size_t length) { return take(length, true); }

void *js_array_buffer_allocator_t::AllocateUninitialized(size_t length) { return take(length, false); }

void js_array_buffer_allocator_t::Free(void *data, size_t length) {
  if (data == nullptr)
    return;
  free(data);
  in_use_.fetch_sub(length);
}

bool js_array_buffer_allocator_t::take_used_since() { return used_.exchange(false); }

void *js_array_buffer_allocator_t::take(size_t length, bool zeroed) {
  size_t before = in_use_.load();
  do {
    if (length > limit_ - before) {
      refused_.store(true);
      return nullptr;
    }
  } while (!in_use_.compare_exchange_weak(before, before + length));
  // A block of 0 bytes is still a distinct block.
  const size_t size = length == 0 ? 1 : length;
  void *p = zeroed ? calloc(size, 1) : malloc(size);
  if (p == nullptr) {
    in_use_.fetch_sub(length);
    refused_.store(true);
    return nullptr;
  }
  refused_.store(false);
  used_.store(true);
  return p;
}
