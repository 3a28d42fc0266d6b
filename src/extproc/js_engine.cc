// The engine's set-up over V8's default platform and an array-buffer allocator on the process heap.

#include "extproc/js_engine.hpp"

#include <libplatform/libplatform.h>
#include <stdlib.h>
#include <string.h>
#include <v8.h>

#include <memory>

#include "errors.hpp"

namespace {

// Array-buffer memory from the process heap; running out ends the worker.
class array_buffer_allocator_t : public v8::ArrayBuffer::Allocator {
 public:
  void *Allocate(size_t length) override {
    void *p = AllocateUninitialized(length);
    memset(p, 0, length);
    return p;
  }
  void *AllocateUninitialized(size_t length) override {
    void *p = malloc(length == 0 ? 1 : length);
    guarantee(p != nullptr, "out of memory for a JavaScript array buffer of %zu bytes", length);
    return p;
  }
  void Free(void *data, size_t) override { free(data); }
};

std::unique_ptr<v8::Platform> &platform() {
  static std::unique_ptr<v8::Platform> the_platform;
  return the_platform;
}

}  // namespace

js_engine_t *js_engine_t::get() {
  static js_engine_t *engine = new js_engine_t();
  return engine;
}

js_engine_t::js_engine_t() {
  v8::V8::InitializeICU();
  platform() = v8::platform::NewDefaultPlatform();
  v8::V8::InitializePlatform(platform().get());
  v8::V8::Initialize();
  static array_buffer_allocator_t allocator;
  v8::Isolate::CreateParams params;
  params.array_buffer_allocator = &allocator;
  params.constraints.ConfigureDefaultsFromHeapSize(0, js_engine_heap_limit_bytes);
  isolate_ = v8::Isolate::New(params);
  isolate_->Enter();
}

void js_engine_t::after_task(uint64_t task_count) {
  v8::platform::PumpMessageLoop(platform().get(), isolate_);
  if ((task_count & 127) == 0)
    isolate_->LowMemoryNotification();
}
