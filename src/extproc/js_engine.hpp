#pragma once
// The JavaScript engine of a worker process: set up by the first JavaScript job, on the worker's thread, and kept
// until the process ends. Its heap and the memory of its array buffers are each bounded, so that a script that
// allocates without end ends its worker instead of taking the machine's memory, and the memory a job took is handed
// back to the system when the job ends. Its contexts have no WebAssembly.

#include <stddef.h>
#include <stdint.h>

namespace v8 {
class Isolate;
}  // namespace v8

class js_array_buffer_allocator_t;

// The largest heap of a worker's engine.
constexpr size_t js_engine_heap_limit_bytes = size_t{256} << 20;
// The most memory a worker's array buffers may take at once.
constexpr size_t js_array_buffer_limit_bytes = js_engine_heap_limit_bytes;

class js_engine_t {
 public:
  // The process's engine, set up on the first call.
  static js_engine_t *get();

  v8::Isolate *isolate() const { return isolate_; }

  // The upkeep between tasks: the platform's pending foreground work, and on every 128th task of the process the
  // notice that memory is low.
  void after_task(uint64_t task_count);
  // Whether the task that just ran was refused array-buffer memory that the engine's collections could not free:
  // the worker then ends, which gives the memory back.
  bool array_buffers_exhausted() const;
  // At the end of a job, once its values are let go: when the job used array buffers or left a large heap, collects
  // the garbage and hands the free memory back to the system.
  void after_job();

 private:
  js_engine_t();
  ~js_engine_t() = delete;

  v8::Isolate *isolate_;
  js_array_buffer_allocator_t *allocator_;
};
