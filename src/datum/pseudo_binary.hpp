#pragma once
// The BINARY pseudo-type: how binary data travels in JSON, an object with "$quql_type$" "BINARY" and the base64
// text of the bytes under "data".

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <vector>

#include "datum/datum.hpp"

struct cJSON;

namespace pseudo {

extern const char *const binary_string;

// The bytes of a BINARY object, given its pairs in key order.
datum_string_t decode_binary_object(const std::vector<ql::datum_t::pair_t> &pairs);

void write_binary_json(const datum_string_t &bytes, rapidjson::Writer<rapidjson::StringBuffer> *writer);
void write_binary_json(const datum_string_t &bytes, rapidjson::PrettyWriter<rapidjson::StringBuffer> *writer);
rapidjson::Value binary_to_json_value(const datum_string_t &bytes,
                                      rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator> *allocator);
// Fills an empty cJSON object with the two members.
void binary_to_cjson(const datum_string_t &bytes, cJSON *json);

}  // namespace pseudo
