// The engine's set-up over V8's default platform and a bounded array-buffer allocator, and the giving back of memory.

#include "extproc/js_engine.hpp"

#include <libplatform/libplatform.h>
#include <v8.h>

#include <memory>

#include "extproc/extproc_spawner.hpp"
#include "extproc/js_array_buffer_allocator.hpp"
#include "runtime/worker_process.hpp"

namespace {

static_assert(js_engine_heap_limit_bytes + js_array_buffer_limit_bytes < extproc_worker_data_limit_bytes / 3 * 2,
              "the engine's limits leave room in the worker's data for the engine itself and the conversions");

// A heap that holds more than this at a job's end is collected.
constexpr size_t heap_kept_after_a_job_bytes = size_t{32} << 20;

std::unique_ptr<v8::Platform> &platform() {
  static std::unique_ptr<v8::Platform> the_platform;
  return the_platform;
}

}  // namespace

js_engine_t *js_engine_t::get() {
  static js_engine_t *engine = new js_engine_t();
  return engine;
}

js_engine_t::js_engine_t() : allocator_(new js_array_buffer_allocator_t(js_array_buffer_limit_bytes)) {
  // No WebAssembly: its memories reserve address space far beyond the worker's limits.
  v8::V8::SetFlagsFromString("--no-expose-wasm");
  v8::V8::InitializeICU();
  platform() = v8::platform::NewDefaultPlatform();
  v8::V8::InitializePlatform(platform().get());
  v8::V8::Initialize();
  v8::Isolate::CreateParams params;
  params.array_buffer_allocator = allocator_;
  params.constraints.ConfigureDefaultsFromHeapSize(0, js_engine_heap_limit_bytes);
  isolate_ = v8::Isolate::New(params);
  isolate_->Enter();
}

void js_engine_t::after_task(uint64_t task_count) {
  v8::platform::PumpMessageLoop(platform().get(), isolate_);
  if ((task_count & 127) == 0)
    isolate_->LowMemoryNotification();
}

bool js_engine_t::array_buffers_exhausted() const { return allocator_->refusal_stands(); }

void js_engine_t::after_job() {
  v8::HeapStatistics heap;
  isolate_->GetHeapStatistics(&heap);
  const bool used_array_buffers = allocator_->take_used_since();
  if (!used_array_buffers && heap.used_heap_size() <= heap_kept_after_a_job_bytes)
    return;
  isolate_->LowMemoryNotification();
  os_release_free_heap_memory();
}
