#pragma once
// The data array of a response: a short one written in order on the calling thread, a long one in slices written
// in parallel on the data-serving threads and joined in order, with the same bytes either way.

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <stddef.h>

#include <vector>

#include "datum/datum.hpp"

namespace json_data {

// The most items written on one thread, and the most slices a longer array is cut into.
constexpr size_t max_sequential_items = 500;
constexpr size_t max_slices = 16;
// A slice lets other work of its thread run before every item whose position, counted from 1, is a multiple of it.
constexpr size_t items_between_yields = 2000;

// Writes the data as the writer's next value; the writer appends to out. Inside a coroutine when the data is
// longer than max_sequential_items. A failure to write an item (a query error for a value without JSON form) is
// thrown again here once every slice has ended; what was appended is then incomplete.
void write_array(const std::vector<ql::datum_t> &data, rapidjson::Writer<rapidjson::StringBuffer> *writer,
                 rapidjson::StringBuffer *out);

}  // namespace json_data
