#pragma once
// The JavaScript engine of a worker process: set up by the first JavaScript job, on the worker's thread, and kept
// until the process ends. Its heap is bounded, so that a script that allocates without end ends its worker instead
// of the machine's memory.

#include <stddef.h>
#include <stdint.h>

namespace v8 {
class Isolate;
}  // namespace v8

// The largest heap of a worker's engine.
constexpr size_t js_engine_heap_limit_bytes = size_t{256} << 20;

class js_engine_t {
 public:
  // The process's engine, set up on the first call.
  static js_engine_t *get();

  v8::Isolate *isolate() const { return isolate_; }

  // The upkeep between tasks: the platform's pending foreground work, and on every 128th task of the process the
  // notice that memory is low.
  void after_task(uint64_t task_count);

 private:
  js_engine_t();
  ~js_engine_t() = delete;

  v8::Isolate *isolate_;
};
