// The readers of parsed JSON, a RapidJSON value or a cJSON tree, into datums, and the UTF-8 check of the strings
// and keys they take in. The RapidJSON reader, which reads every client query, builds each object's pairs in key
// order straight away: the keys are sorted once, which also finds a duplicate, instead of going through a map; and
// the short strings and keys of a document share one buffer.

#include <rapidjson/document.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "base/utf8.hpp"
#include "cjson/json.hpp"
#include "datum/datum_builder.hpp"
#include "datum/datum_items.hpp"
#include "datum/datum_json.hpp"
#include "datum/stack_guard.hpp"

namespace ql {

namespace {

// The key of a duplicate as a JSON string, for the message.
std::string quoted_key(const char *bytes, size_t size) {
  return datum_t(datum_string_t(size, bytes)).print(quql_version_t::v2_1);
}

std::string_view string_of(const rapidjson::Value &json) {
  return std::string_view(json.GetString(), json.GetStringLength());
}

// The room the string pool needs for the short strings and keys of a value.
size_t pooled_room(const rapidjson::Value &json) {
  auto room = [](const rapidjson::Value &str) {
    const size_t size = str.GetStringLength();
    return datum_string_pool_t::room_if_pooled(size);
  };
  switch (json.GetType()) {
    case rapidjson::kStringType:
      return room(json);
    case rapidjson::kArrayType:
      return call_with_enough_stack([&]() {
        size_t bytes = 0;
        for (const rapidjson::Value &element : json.GetArray()) bytes += pooled_room(element);
        return bytes;
      });
    case rapidjson::kObjectType:
      return call_with_enough_stack([&]() {
        size_t bytes = 0;
        for (const auto &member : json.GetObject()) bytes += room(member.name) + pooled_room(member.value);
        return bytes;
      });
    default:
      return 0;
  }
}

// Room for `n` values, on the stack for the small objects that are nearly all of them.
template <class T>
class small_buffer_t {
 public:
  explicit small_buffer_t(size_t n) : data_(n <= inline_count ? inline_ : new T[n]) {}
  ~small_buffer_t() {
    if (data_ != inline_) {
      delete[] data_;
    }
  }
  small_buffer_t(const small_buffer_t &) = delete;
  small_buffer_t &operator=(const small_buffer_t &) = delete;

  T *data() { return data_; }
  T &operator[](size_t i) { return data_[i]; }

 private:
  static constexpr size_t inline_count = 16;
  T inline_[inline_count];
  T *data_;
};

// A member's key and its index in the JSON object; a plain record, so that room for it costs no initialization.
struct member_key_t {
  const char *bytes;
  size_t size;
  size_t index;

  std::string_view key() const { return std::string_view(bytes, size); }
};

// One conversion of a RapidJSON value, with the pool of its strings.
struct rapidjson_reader_t {
  const configured_limits_t &limits;
  datum_string_pool_t strings;
  // The key that makes an object a pseudo-type.
  std::string_view pseudo_type_key;
};

datum_t read_value(const rapidjson::Value &json, rapidjson_reader_t *reader);

// The elements are read into the array's storage; the array fails as soon as it holds more than the limit.
datum_t read_array(const rapidjson::Value &json, rapidjson_reader_t *reader) {
  const size_t size = json.Size();
  const size_t limit = reader->limits.array_size_limit();
  datum_items_ptr_t<datum_t> elements(datum_items_t<datum_t>::create(size <= limit ? size : limit + 1));
  for (const rapidjson::Value &element : json.GetArray()) {
    elements->emplace_back(read_value(element, reader));
    rcheck_datum(elements->size() <= limit, base_exc_t::RESOURCE_LIMIT, "Array over size limit `%zu`.", limit);
  }
  return datum_t(elements.release());
}

// The members are taken in input order, each key checked and then its value read, and a key that an earlier member
// already has fails once its value is read, as adding the members to an ordered map one by one would. The pairs
// come in key order from the keys sorted once.
datum_t read_object(const rapidjson::Value &json, rapidjson_reader_t *reader) {
  const size_t count = json.MemberCount();
  const rapidjson::Value::ConstMemberIterator members = json.MemberBegin();
  small_buffer_t<member_key_t> sorted(count);
  bool ascending = true;
  bool pseudo_type = false;
  for (size_t i = 0; i < count; ++i) {
    const std::string_view key = string_of(members[i].name);
    sorted[i] = member_key_t{key.data(), key.size(), i};
    ascending = ascending && (i == 0 || sorted[i - 1].key() < key);
    pseudo_type = pseudo_type || key == reader->pseudo_type_key;
  }
  // The first member whose key an earlier member has, or `count`.
  size_t first_duplicate = count;
  if (!ascending) {
    std::sort(sorted.data(), sorted.data() + count, [](const member_key_t &a, const member_key_t &b) {
      // Most keys differ in their first byte.
      if (a.size > 0 && b.size > 0 && a.bytes[0] != b.bytes[0]) {
        return static_cast<uint8_t>(a.bytes[0]) < static_cast<uint8_t>(b.bytes[0]);
      }
      const int c = a.key().compare(b.key());
      return c != 0 ? c < 0 : a.index < b.index;
    });
    for (size_t k = 1; k < count; ++k) {
      if (sorted[k].key() == sorted[k - 1].key()) {
        first_duplicate = std::min(first_duplicate, sorted[k].index);
      }
    }
  }
  // Keys out of order are laid out first, the values then read into their places.
  datum_items_ptr_t<datum_t::pair_t> pairs(datum_items_t<datum_t::pair_t>::create(count));
  small_buffer_t<size_t> position(ascending ? 0 : count);
  if (!ascending) {
    for (size_t k = 0; k < count; ++k) {
      position[sorted[k].index] = k;
      pairs->emplace_back(reader->strings.make(sorted[k].bytes, sorted[k].size), datum_t());
    }
  }
  for (size_t i = 0; i < count; ++i) {
    const std::string_view key = string_of(members[i].name);
    check_str_validity(key.data(), key.size());
    datum_t value = read_value(members[i].value, reader);
    if (i == first_duplicate) {
      rfail_datum(base_exc_t::QUERY_LOGIC, "Duplicate key %s in JSON.", quoted_key(key.data(), key.size()).c_str());
    }
    if (ascending) {
      pairs->emplace_back(reader->strings.make(key.data(), key.size()), std::move(value));
    } else {
      (*pairs)[position[i]].second = std::move(value);
    }
  }
  // Only an object with the pseudo-type key can be a pseudo-type.
  if (pseudo_type) {
    return datum_t(pairs.release(), datum_t::literal_allowed_ptypes);
  }
  return datum_t(pairs.release(), datum_t::no_sanitize_ptype_t());
}

datum_t read_value(const rapidjson::Value &json, rapidjson_reader_t *reader) {
  switch (json.GetType()) {
    case rapidjson::kNullType:
      return datum_t::null();
    case rapidjson::kFalseType:
      return datum_t::boolean(false);
    case rapidjson::kTrueType:
      return datum_t::boolean(true);
    case rapidjson::kNumberType:
      return datum_t(json.GetDouble());
    case rapidjson::kStringType: {
      const std::string_view str = string_of(json);
      check_str_validity(str.data(), str.size());
      return datum_t(reader->strings.make(str.data(), str.size()));
    }
    case rapidjson::kArrayType:
      return call_with_enough_stack([&]() { return read_array(json, reader); });
    case rapidjson::kObjectType:
      return call_with_enough_stack([&]() { return read_object(json, reader); });
    default:
      unreachable();
  }
}

datum_t cjson_array_to_datum(const cJSON *json, const configured_limits_t &limits, quql_version_t version) {
  std::vector<datum_t> elements;
  for (const cJSON *element = json->child; element != nullptr; element = element->next) {
    elements.push_back(to_datum(element, limits, version));
  }
  return datum_t(std::move(elements), limits);
}

datum_t cjson_object_to_datum(const cJSON *json, const configured_limits_t &limits, quql_version_t version) {
  object_builder_t builder;
  for (const cJSON *member = json->child; member != nullptr; member = member->next) {
    const std::string key(member->string);
    check_str_validity(key);
    datum_t value = to_datum(member, limits, version);
    if (builder.add(datum_string_t(key), std::move(value))) {
      rfail_datum(base_exc_t::QUERY_LOGIC, "Duplicate key `%s` in JSON.", key.c_str());
    }
  }
  return std::move(builder).to_datum(datum_t::literal_allowed_ptypes);
}

// Whether every byte is below 0x80, which makes the bytes valid UTF-8: eight bytes at a time.
bool all_ascii(const char *bytes, size_t count) {
  uint64_t seen = 0;
  size_t i = 0;
  for (; i + sizeof(uint64_t) <= count; i += sizeof(uint64_t)) {
    uint64_t word;
    memcpy(&word, bytes + i, sizeof(word));
    seen |= word;
  }
  for (; i < count; ++i) {
    seen |= static_cast<uint8_t>(bytes[i]);
  }
  return (seen & 0x8080808080808080u) == 0;
}

}  // namespace

// The version does not change how parsed JSON reads.
datum_t to_datum(const rapidjson::Value &json, const configured_limits_t &limits, quql_version_t) {
  rapidjson_reader_t reader{limits, datum_string_pool_t(pooled_room(json)), datum_t::quql_type_string.view()};
  return read_value(json, &reader);
}

datum_t to_datum(const cJSON *json, const configured_limits_t &limits, quql_version_t version) {
  switch (json->type & 0xFF) {
    case cJSON_False:
      return datum_t::boolean(false);
    case cJSON_True:
      return datum_t::boolean(true);
    case cJSON_NULL:
      return datum_t::null();
    case cJSON_Number:
      return datum_t(json->valuedouble);
    case cJSON_String: {
      const std::string str(json->valuestring);
      check_str_validity(str);
      return datum_t(datum_string_t(str));
    }
    // Trees parsed from client text can be arbitrarily deep.
    case cJSON_Array:
      return call_with_enough_stack([&]() { return cjson_array_to_datum(json, limits, version); });
    case cJSON_Object:
      return call_with_enough_stack([&]() { return cjson_object_to_datum(json, limits, version); });
    default:
      unreachable();
  }
}

void check_str_validity(const std::string &str) { check_str_validity(str.data(), str.size()); }

bool str_is_valid(const char *bytes, size_t count) {
  return all_ascii(bytes, count) || utf8::is_valid(bytes, bytes + count);
}

void check_str_validity(const char *bytes, size_t count) {
  if (all_ascii(bytes, count)) {
    return;
  }
  utf8::invalid_reason_t reason;
  if (utf8::is_valid(bytes, bytes + count, &reason)) {
    return;
  }
  // At most the first 20 bytes, quoted with every byte of a sequence that does not decode (a lead byte of the bad
  // sequence, a character cut at the twentieth byte) escaped, so that the message is valid UTF-8 for the client.
  const std::string quoted = utf8::escape_invalid_bytes(bytes, bytes + std::min<size_t>(reason.position, 20));
  rfail_datum(base_exc_t::QUERY_LOGIC, "String `%s` (truncated) is not a UTF-8 string; %s at position %zu.",
              quoted.c_str(), reason.explanation, reason.position);
}

}  // namespace ql
