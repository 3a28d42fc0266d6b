// The BINARY pseudo-type: decoding the object form into bytes, and writing bytes as that object for the streaming
// JSON writers, RapidJSON values and cJSON trees. The object always has "$quql_type$" first and "data" second.

#include "datum/pseudo_binary.hpp"

#include <string>

#include "base/errors.hpp"
#include "cjson/cJSON.hpp"
#include "datum/base64.hpp"

namespace pseudo {

// Converts between raw bytes and a two-key object that carries them as base64 text. Decoding walks
// the object's pairs and hands back the bytes. Each encoder builds the whole base64 text first,
// then adds the type and the data to its own kind of output. The two streaming overloads share one
// template, since both writers take the same calls.
const char *const binary_string = "BINARY";

// Accepts the pairs in either order. The caller must already have recognised the object as BINARY,
// because a different type value fails a sanity check instead of raising a query error.
datum_string_t decode_binary_object(const std::vector<ql::datum_t::pair_t> &pairs) {
  std::string bytes;
  bool has_data = false;
  for (auto it = pairs.begin(); it != pairs.end(); ++it) {
    if (it->first == ql::datum_t::quql_type_string) {
      r_sanity_check(it->second.as_str() == binary_string);
    } else if (it->first == ql::datum_t::data_string) {
      const datum_string_t &text = it->second.as_str();
      bytes = decode_base64(text.data(), text.size());
      // A flag of its own is needed because empty data is valid: it leaves `bytes` empty, just as
      // a missing key would.
      has_data = true;
    } else {
      // The first unknown key in pair order ends the decoding, even when the data has already been
      // read.
      rfail_datum(ql::base_exc_t::QUERY_LOGIC, "Invalid binary pseudotype: illegal `%s` key.",
                  it->first.to_std().c_str());
    }
  }
  rcheck_datum(has_data, ql::base_exc_t::QUERY_LOGIC, "Invalid binary pseudotype: lacking `%s` key.",
               ql::datum_t::data_string.to_std().c_str());
  return datum_string_t(bytes);
}

namespace {

// The three bytes of abc come out as {"$quql_type$":"BINARY","data":"YWJj"}, with line breaks and
// indentation added by the pretty writer.
template <class writer_t>
void write_binary_json_impl(const datum_string_t &bytes, writer_t *writer) {
  const std::string encoded = encode_base64(bytes.data(), bytes.size());
  const datum_string_t &type_key = ql::datum_t::quql_type_string;
  const datum_string_t &data_key = ql::datum_t::data_string;
  writer->StartObject();
  writer->Key(type_key.data(), static_cast<rapidjson::SizeType>(type_key.size()));
  writer->String(binary_string);
  writer->Key(data_key.data(), static_cast<rapidjson::SizeType>(data_key.size()));
  writer->String(encoded.data(), static_cast<rapidjson::SizeType>(encoded.size()));
  writer->EndObject();
}

}  // namespace

void write_binary_json(const datum_string_t &bytes, rapidjson::Writer<rapidjson::StringBuffer> *writer) {
  write_binary_json_impl(bytes, writer);
}

void write_binary_json(const datum_string_t &bytes, rapidjson::PrettyWriter<rapidjson::StringBuffer> *writer) {
  write_binary_json_impl(bytes, writer);
}

rapidjson::Value binary_to_json_value(const datum_string_t &bytes,
                                      rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator> *allocator) {
  const std::string encoded = encode_base64(bytes.data(), bytes.size());
  const datum_string_t &type_key = ql::datum_t::quql_type_string;
  const datum_string_t &data_key = ql::datum_t::data_string;
  rapidjson::Value object(rapidjson::kObjectType);
  // Passing the allocator makes RapidJSON copy the keys and strings into its pool. The object
  // therefore outlives `encoded`, but must not outlive the allocator.
  object.AddMember(rapidjson::Value(type_key.data(), static_cast<rapidjson::SizeType>(type_key.size()), *allocator),
                   rapidjson::Value(binary_string, *allocator), *allocator);
  object.AddMember(rapidjson::Value(data_key.data(), static_cast<rapidjson::SizeType>(data_key.size()), *allocator),
                   rapidjson::Value(encoded.data(), static_cast<rapidjson::SizeType>(encoded.size()), *allocator),
                   *allocator);
  return object;
}

// Appends to an object the caller has made and still holds, so the type key comes first only if
// that object is empty on entry.
void binary_to_cjson(const datum_string_t &bytes, cJSON *json) {
  const std::string encoded = encode_base64(bytes.data(), bytes.size());
  const datum_string_t &type_key = ql::datum_t::quql_type_string;
  const datum_string_t &data_key = ql::datum_t::data_string;
  // The tree library reports running out of memory with a null item or a false result.
  bool added = cJSON_AddItemToObjectN(json, type_key.data(), type_key.size(), cJSON_CreateString(binary_string));
  guarantee(added, "out of memory building a BINARY object");
  added = cJSON_AddItemToObjectN(json, data_key.data(), data_key.size(),
                                 cJSON_CreateStringN(encoded.data(), encoded.size()));
  guarantee(added, "out of memory building a BINARY object");
}

}  // namespace pseudo
