// Sequential and sliced writing of a response's data array.
#include "frontend/driver/json_data.hpp"

#include <string.h>

#include <algorithm>
#include <exception>

#include "base/errors.hpp"
#include "core/concurrency/pmap.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_id.hpp"
#include "runtime/threading.hpp"

namespace json_data {

namespace {

// The items begin .. end-1 as one JSON array into the slice's own buffer, on the slice's thread.
void write_slice(const std::vector<ql::datum_t> &data, size_t begin, size_t end, threadnum_t thread,
                 rapidjson::StringBuffer *slice, std::exception_ptr *error) {
  on_thread_t on_slice_thread(thread);
  // Caught here, before the coroutine goes back to its thread, so that no exception is in flight across threads.
  try {
    rapidjson::Writer<rapidjson::StringBuffer> writer(*slice);
    writer.StartArray();
    for (size_t i = begin; i < end; ++i) {
      if ((i + 1) % items_between_yields == 0) {
        coro_t::yield();
      }
      data[i].write_json(&writer);
    }
    writer.EndArray();
  } catch (...) {
    *error = std::current_exception();
  }
}

}  // namespace

void write_array(const std::vector<ql::datum_t> &data, rapidjson::Writer<rapidjson::StringBuffer> *writer,
                 rapidjson::StringBuffer *out) {
  if (data.size() <= max_sequential_items) {
    writer->StartArray();
    for (const ql::datum_t &item : data) {
      item.write_json(writer);
    }
    writer->EndArray();
    return;
  }

  const int db_threads = get_num_db_threads();
  guarantee(db_threads > 0);
  const size_t slice_count = std::min(static_cast<size_t>(db_threads), max_slices);
  const size_t per_slice = data.size() / slice_count;
  std::vector<rapidjson::StringBuffer> slices(slice_count);
  std::vector<std::exception_ptr> errors(slice_count);
  const int home = get_thread_id();
  pmap(static_cast<int64_t>(slice_count), [&](int64_t i) {
    const size_t index = static_cast<size_t>(i);
    const size_t begin = index * per_slice;
    const size_t end = index + 1 == slice_count ? data.size() : begin + per_slice;
    write_slice(data, begin, end, static_cast<threadnum_t>((i + home) % db_threads), &slices[index],
                &errors[index]);
  });
  for (const std::exception_ptr &error : errors) {
    if (error) {
      std::rethrow_exception(error);
    }
  }

  // The first slice goes through the writer without its closing bracket, so that the writer puts what belongs
  // before the value; the items of the others follow it straight in the buffer, then the closing bracket. Every
  // slice holds at least one item.
  writer->RawValue(slices[0].GetString(), slices[0].GetSize() - 1, rapidjson::kArrayType);
  for (size_t i = 1; i < slice_count; ++i) {
    const size_t items_size = slices[i].GetSize() - 2;
    out->Put(',');
    memcpy(out->Push(items_size), slices[i].GetString() + 1, items_size);
  }
  out->Put(']');
}

}  // namespace json_data
