#pragma once
// The memory of a worker's JavaScript array buffers (ArrayBuffer, the typed arrays, SharedArrayBuffer), which lies
// outside the engine's heap: counted, and bounded by a limit of its own. An allocation past the limit is refused
// (the engine then collects garbage and asks again, and throws a RangeError when the memory is still taken). The
// engine may give blocks back from threads of its own, so the counts are atomic.

#include <stddef.h>
#include <v8.h>

#include <atomic>

class js_array_buffer_allocator_t : public v8::ArrayBuffer::Allocator {
 public:
  explicit js_array_buffer_allocator_t(size_t limit_bytes);

  void *Allocate(size_t length) override;
  void *AllocateUninitialized(size_t length) override;
  void Free(void *data, size_t length) override;

  // The bytes of the blocks not yet freed.
  size_t bytes_in_use() const { return in_use_.load(); }
  // Whether the latest allocation was refused: no allocation after it succeeded.
  bool refusal_stands() const { return refused_.load(); }
  // Whether any block was allocated since the last call (which starts the next period).
  bool take_used_since();

 private:
  void *take(size_t length, bool zeroed);

  const size_t limit_;
  std::atomic<size_t> in_use_;
  std::atomic<bool> refused_;
  std::atomic<bool> used_;
};
