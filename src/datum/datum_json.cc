// JSON conversion of datums: writing JSON text with the compact and the indenting writer, building cJSON trees and
// RapidJSON values, and the printed forms of datums used in messages.

#include "datum/datum_json.hpp"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/containers/printf_buffer.hpp"
#include "base/errors.hpp"
#include "cjson/json.hpp"
#include "datum/datum_elements.hpp"
#include "datum/json_out.hpp"
#include "datum/pseudo_binary.hpp"
#include "datum/serialize_datum.hpp"
#include "datum/stack_guard.hpp"
#include "datum/stored_json.hpp"

namespace ql {

namespace {

[[noreturn]] void fail_extremum_to_json(datum_t::type_t type) {
  if (type == datum_t::MINVAL) {
    rfail_datum(base_exc_t::QUERY_LOGIC, "Cannot convert `r.minval` to JSON.");
  }
  rfail_datum(base_exc_t::QUERY_LOGIC, "Cannot convert `r.maxval` to JSON.");
}

// The arrays and objects being written, outermost first. Each stays where it is while inner ones are opened, so that
// an element lent from one (or read into its scratch) stays valid while it is written.
struct open_value_t {
  explicit open_value_t(const datum_t &d) : elements(d), is_object(d.get_type() == datum_t::R_OBJECT), next(0) {}
  datum_elements_t elements;
  bool is_object;
  size_t next;
  datum_t scratch;
  stored_scalar_t scalar;
};

// The open values, each staying where it is until it is closed: those of the usual depths in place, deeper ones in a
// deque made only for them.
class open_values_t {
 public:
  bool empty() const { return size_ == 0; }
  open_value_t &back() { return size_ <= in_place ? *shallow_[size_ - 1] : deeper_->back(); }
  void emplace_back(const datum_t &d) {
    if (size_ < in_place) {
      shallow_[size_].emplace(d);
    } else {
      if (!deeper_)
        deeper_.emplace();
      deeper_->emplace_back(d);
    }
    ++size_;
  }
  void pop_back() {
    --size_;
    if (size_ < in_place) {
      shallow_[size_].reset();
    } else {
      deeper_->pop_back();
    }
  }

 private:
  static constexpr size_t in_place = 8;
  std::array<std::optional<open_value_t>, in_place> shallow_;
  std::optional<std::deque<open_value_t>> deeper_;
  size_t size_ = 0;
};

template <class writer_t>
void write_number(double num, writer_t *writer) {
  int64_t i;
  // Negative zero goes through the double writer, which keeps its sign.
  if (!(num == 0.0 && signbit(num)) && datum_t::number_as_integer(num, &i)) {
    writer->Int64(i);
  } else {
    writer->Double(num);
  }
}

void write_number(double num, json_out_t *out) { out->Number(num); }

template <class writer_t>
void write_string(std::string_view str, writer_t *writer) {
  writer->String(str.data(), static_cast<rapidjson::SizeType>(str.size()));
}

template <class writer_t>
void write_binary(const datum_string_t &bytes, writer_t *writer) {
  pseudo::write_binary_json(bytes, writer);
}

void write_binary(const datum_string_t &bytes, json_out_t *out) {
  // A writer of its own writes the object into the buffer, after the separator.
  static rapidjson::CrtAllocator level_memory;
  rapidjson::Writer<rapidjson::StringBuffer> writer(*out->begin_value(), &level_memory);
  pseudo::write_binary_json(bytes, &writer);
}

// A scalar read in place from a stored array or object.
template <class writer_t>
void write_scalar(const stored_scalar_t &scalar, writer_t *writer) {
  switch (scalar.type) {
    case datum_t::R_NULL:
      writer->Null();
      break;
    case datum_t::R_BOOL:
      writer->Bool(scalar.boolean);
      break;
    case datum_t::R_NUM:
      write_number(scalar.number, writer);
      break;
    case datum_t::R_STR:
      write_string(scalar.string, writer);
      break;
    default:
      unreachable();
  }
}

void write_compact_json(const datum_t &d, rapidjson::StringBuffer *out);

// Whether the value is a stored array or object, which the compact writer writes from its bytes whole: the stored
// writer's text, as the walk below would write it, with no datum made for its nested values.
bool write_if_stored(const datum_t &, rapidjson::PrettyWriter<rapidjson::StringBuffer> *) { return false; }
bool write_if_stored(const datum_t &d, json_out_t *out) {
  const datum_t::internal_type_t type = d.get_internal_type();
  if (type != datum_t::internal_type_t::BUF_R_ARRAY && type != datum_t::internal_type_t::BUF_R_OBJECT) {
    return false;
  }
  write_stored_json(*d.get_buf_ref(), type == datum_t::internal_type_t::BUF_R_OBJECT, out->begin_value(),
                    &write_compact_json);
  return true;
}

// Writes a scalar or a stored value whole; any other array or object is started and opened (`open` may be null only
// for a scalar), its elements written by the caller's loop.
template <class writer_t>
void start_json_value(const datum_t &d, writer_t *writer, open_values_t *open) {
  switch (d.get_type()) {
    case datum_t::MINVAL:
    case datum_t::MAXVAL:
      fail_extremum_to_json(d.get_type());
    case datum_t::R_NULL:
      writer->Null();
      break;
    case datum_t::R_BOOL:
      writer->Bool(d.as_bool());
      break;
    case datum_t::R_NUM:
      write_number(d.as_num(), writer);
      break;
    case datum_t::R_STR:
      write_string(d.as_str().view(), writer);
      break;
    case datum_t::R_BINARY:
      write_binary(d.as_binary(), writer);
      break;
    case datum_t::R_ARRAY:
      if (!write_if_stored(d, writer)) {
        writer->StartArray();
        open->emplace_back(d);
      }
      break;
    case datum_t::R_OBJECT:
      if (!write_if_stored(d, writer)) {
        writer->StartObject();
        open->emplace_back(d);
      }
      break;
    case datum_t::UNINITIALIZED:
    default:
      unreachable();
  }
}

// Values nested any depth are written in a loop, not by recursion, so that writing takes no stack of its own: the
// answers to clients are written outside the limits of their queries. Stored arrays and objects are written from
// their bytes: whole by the stored writer in the compact text, their scalars without a datum each in the indented.
template <class writer_t>
void write_json_value(const datum_t &d, writer_t *writer) {
  if (!d.is_array_or_object()) {
    start_json_value(d, writer, nullptr);
    return;
  }
  if (write_if_stored(d, writer)) {
    return;
  }
  open_values_t open;
  start_json_value(d, writer, &open);
  while (!open.empty()) {
    open_value_t &top = open.back();
    if (top.next == top.elements.size()) {
      if (top.is_object) {
        writer->EndObject();
      } else {
        writer->EndArray();
      }
      open.pop_back();
      continue;
    }
    const size_t index = top.next++;
    const datum_t *value;
    if (top.is_object) {
      std::string_view key;
      value = top.elements.pair_or_scalar(index, &key, &top.scalar, &top.scratch);
      writer->Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
    } else {
      value = top.elements.element_or_scalar(index, &top.scalar, &top.scratch);
    }
    if (value == nullptr) {
      write_scalar(top.scalar, writer);
    } else {
      start_json_value(*value, writer, &open);
    }
  }
}

// The compact text of a value that the stored writer hands back, with nothing before it.
void write_compact_json(const datum_t &d, rapidjson::StringBuffer *out) {
  json_out_t writer(out);
  write_json_value(d, &writer);
}

rapidjson::Type json_type(const datum_t &d) {
  switch (d.get_type()) {
    case datum_t::R_NULL:
      return rapidjson::kNullType;
    case datum_t::R_BOOL:
      return d.as_bool() ? rapidjson::kTrueType : rapidjson::kFalseType;
    case datum_t::R_NUM:
      return rapidjson::kNumberType;
    case datum_t::R_STR:
      return rapidjson::kStringType;
    case datum_t::R_ARRAY:
      return rapidjson::kArrayType;
    case datum_t::R_BINARY:
    case datum_t::R_OBJECT:
      return rapidjson::kObjectType;
    case datum_t::MINVAL:
    case datum_t::MAXVAL:
      fail_extremum_to_json(d.get_type());
    case datum_t::UNINITIALIZED:
    default:
      unreachable();
  }
}

// The tree of one value; the partial tree is deleted when a nested value fails.
cJSON *as_json_unchecked(const datum_t &d) {
  switch (d.get_type()) {
    case datum_t::MINVAL:
    case datum_t::MAXVAL:
      fail_extremum_to_json(d.get_type());
    case datum_t::R_NULL:
      return cJSON_CreateNull();
    case datum_t::R_BOOL:
      return cJSON_CreateBool(d.as_bool());
    case datum_t::R_NUM:
      return cJSON_CreateNumber(d.as_num());
    case datum_t::R_STR: {
      const datum_string_t &str = d.as_str();
      return cJSON_CreateStringN(str.data(), str.size());
    }
    case datum_t::R_BINARY: {
      owned_cjson_t json(cJSON_CreateObject());
      pseudo::binary_to_cjson(d.as_binary(), json.get());
      return json.release();
    }
    case datum_t::R_ARRAY: {
      owned_cjson_t json(cJSON_CreateArray());
      const size_t size = d.arr_size();
      for (size_t i = 0; i < size; ++i) {
        cJSON_AddItemToArray(json.get(), d.unchecked_get(i).as_json());
      }
      return json.release();
    }
    case datum_t::R_OBJECT: {
      owned_cjson_t json(cJSON_CreateObject());
      const size_t size = d.obj_size();
      for (size_t i = 0; i < size; ++i) {
        datum_t::pair_t pair = d.unchecked_get_pair(i);
        cJSON *item = pair.second.as_json();
        guarantee(item);
        // The object owns the item whatever happens; false means the key could not be copied.
        const bool string = cJSON_AddItemToObjectN(json.get(), pair.first.data(), pair.first.size(), item);
        guarantee(string);
      }
      return json.release();
    }
    case datum_t::UNINITIALIZED:
    default:
      unreachable();
  }
}

rapidjson::Value to_json_value_unchecked(const datum_t &d,
                                         rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator> *allocator) {
  switch (d.get_type()) {
    case datum_t::MINVAL:
    case datum_t::MAXVAL:
      fail_extremum_to_json(d.get_type());
    case datum_t::R_NULL:
      return rapidjson::Value(rapidjson::kNullType);
    case datum_t::R_BOOL:
      return rapidjson::Value(d.as_bool());
    case datum_t::R_NUM:
      return rapidjson::Value(d.as_num());
    case datum_t::R_STR: {
      const datum_string_t &str = d.as_str();
      return rapidjson::Value(str.data(), static_cast<rapidjson::SizeType>(str.size()), *allocator);
    }
    case datum_t::R_BINARY:
      return pseudo::binary_to_json_value(d.as_binary(), allocator);
    case datum_t::R_ARRAY: {
      rapidjson::Value array(rapidjson::kArrayType);
      const size_t size = d.arr_size();
      array.Reserve(static_cast<rapidjson::SizeType>(size), *allocator);
      for (size_t i = 0; i < size; ++i) {
        array.PushBack(d.unchecked_get(i).to_json_value(allocator), *allocator);
      }
      return array;
    }
    case datum_t::R_OBJECT: {
      rapidjson::Value object(rapidjson::kObjectType);
      const size_t size = d.obj_size();
      for (size_t i = 0; i < size; ++i) {
        datum_t::pair_t pair = d.unchecked_get_pair(i);
        rapidjson::Value key(pair.first.data(), static_cast<rapidjson::SizeType>(pair.first.size()), *allocator);
        object.AddMember(key, pair.second.to_json_value(allocator), *allocator);
      }
      return object;
    }
    case datum_t::UNINITIALIZED:
    default:
      unreachable();
  }
}

}  // namespace

void datum_t::write_json(rapidjson::Writer<rapidjson::StringBuffer> *writer) const {
  // The writer takes the value as one of no bytes of its own, which puts what goes before it; its text then goes
  // straight into the writer's buffer.
  writer->RawValue("", 0, json_type(*this));
  json_out_t out(writer_buffer(writer));
  write_json_value(*this, &out);
}

void datum_t::write_json(rapidjson::PrettyWriter<rapidjson::StringBuffer> *writer) const {
  write_json_value(*this, writer);
}

cJSON *datum_t::as_json() const {
  // Deep values would exhaust the stack without the guard.
  if (is_array_or_object()) {
    return call_with_enough_stack([this]() { return as_json_unchecked(*this); });
  }
  return as_json_unchecked(*this);
}

rapidjson::Value datum_t::to_json_value(rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator> *allocator) const {
  if (is_array_or_object()) {
    return call_with_enough_stack([this, allocator]() { return to_json_value_unchecked(*this, allocator); });
  }
  return to_json_value_unchecked(*this, allocator);
}

std::string datum_t::print(quql_version_t version) const {
  if (!has()) {
    return "UNINITIALIZED";
  }
  if (version >= quql_version_t::v1_16) {
    // The text buffer and the writer's level stack (16 levels) each start with 256 bytes.
    rapidjson::StringBuffer buffer(nullptr, 256);
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer, nullptr, 16);
    writer.SetIndent('\t', 1);
    write_json(&writer);
    return std::string(buffer.GetString(), buffer.GetSize());
  }
  owned_cjson_t json(as_json());
  return cJSON_print_std_string(json.get());
}

std::string datum_t::trunc_print() const {
  static const size_t max_size = 300;
  static const char *const ellipsis = "...";
  std::string text = print(quql_version_t::v2_1);
  if (text.size() > max_size) {
    text.erase(max_size - strlen(ellipsis));
    text += ellipsis;
  }
  return text;
}

}  // namespace ql
