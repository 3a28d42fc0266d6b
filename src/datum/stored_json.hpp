#pragma once
// Compact JSON text of a stored array or object (a datum over its serialized body) written from its bytes as they lie
// in the buffer, nested arrays and objects included: no datum is made for any value that it reads itself, and no
// reference to the buffer taken. The text is byte for byte the one that walking the datum writes.

#include <rapidjson/stringbuffer.h>

#include "base/containers/shared_buffer.hpp"
#include "datum/datum.hpp"

namespace ql {

// Writes a value that the stored writer does not read itself (binary data, the older layouts, the extrema and bytes
// that only the checked readers read or report), given as the datum the lazy readers make of it, as compact JSON
// text appended to the buffer, with nothing before it.
using stored_value_writer_t = void (*)(const datum_t &value, rapidjson::StringBuffer *out);

// Appends the array or object whose body the reference points to (just after its tag byte) as compact JSON text,
// with nothing before it. A value failing to convert (r.minval, r.maxval) throws the error of the datum writer
// with what was appended incomplete; bytes that are not a body this code wrote stop the process, as the lazy
// readers do.
void write_stored_json(const shared_buffer_ref_t &body, bool is_object, rapidjson::StringBuffer *out,
                       stored_value_writer_t write_other);

}  // namespace ql
