// Writing and reading the binary form of datums. Writing first measures the whole value into a flat list of size
// records, so that no subtree is measured twice, then writes from them. Reading keeps array and object bodies as
// they came, after checking them once, so that the lazy readers below only ever see consistent bytes.

#include "datum/serialize_datum.hpp"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "base/archive/buffer_stream.hpp"
#include "base/archive/stl_types.hpp"
#include "base/archive/varint.hpp"
#include "base/errors.hpp"
#include "datum/datum_elements.hpp"
#include "datum/serialized_form.hpp"
#include "datum/stack_guard.hpp"

namespace {

using serialized_datum::datum_serialized_type_t;
using serialized_datum::max_integer_magnitude;
using serialized_datum::offset_width;
using serialized_datum::read_varint_in_place;

// Lengths and body sizes are 32-bit sizes, the length varint included.
constexpr uint64_t max_wire_size = std::numeric_limits<uint32_t>::max();

// The ser_size of a body of `count` elements whose serialized sizes add up to `content`: the narrowest offset width
// whose resulting ser_size the reader maps back to that width.
uint64_t body_ser_size(uint64_t count, uint64_t content) {
  const uint64_t count_size = varint_uint64_serialized_size(count);
  if (count < 2) {
    return count_size + content;
  }
  for (uint64_t width : {1, 2, 4}) {
    const uint64_t ser_size = count_size + (count - 1) * width + content;
    if (offset_width(ser_size) == width) {
      return ser_size;
    }
  }
  return count_size + (count - 1) * 8 + content;
}

// The varint size of the magnitude of a number written as an integer, or false for one written as a double.
bool integer_magnitude(double d, uint64_t *magnitude) {
  int64_t i;
  if (!ql::datum_t::number_as_integer(d, &i)) {
    return false;
  }
  *magnitude = static_cast<uint64_t>(i < 0 ? -i : i);
  return true;
}

// The stored ser_size of a body, and how many bytes its varint takes there.
size_t read_buffer_size(const shared_buffer_ref_t &buf, size_t *header_size) {
  buffer_read_stream_t s(buf.get(), buf.get_safety_boundary());
  uint64_t sz;
  guarantee_deserialization(deserialize_varint_uint64(&s, &sz), "datum buffer size");
  guarantee(sz <= std::numeric_limits<uint32_t>::max());
  *header_size = static_cast<size_t>(s.tell());
  return static_cast<size_t>(sz);
}

// The stored body of a buffer-backed array or object: its ser_size varint as stored (which need not be the shortest
// form), then ser_size bytes.
size_t stored_body_size(const shared_buffer_ref_t &buf) {
  size_t header_size;
  const size_t ser_size = read_buffer_size(buf, &header_size);
  return header_size + ser_size;
}

// ---- Size records ----

// The record of one serialized element, in pre-order: an array is followed by the records of its elements, an object
// by two records per pair (the key's, then the value's). `node_count` counts the records of the subtree, this one
// included, so that a writer can step over a child.
struct datum_size_node_t {
  size_t size;
  size_t node_count;
  // Whether an array or object is written as the body it is stored in, and what the nested check found there.
  bool stored = false;
  datum_serialize_result_t stored_flags = datum_serialize_result_t::SUCCESS;
};

// Whether a buffer-backed array or object is written as its stored body: always when buffers are reused; under the
// nested check when a scan finds its stored bytes to be those that encoding its value gives, the scan's findings
// then going into *flags.
bool writes_stored_body(const ql::datum_t &d, datum_serialization_check_t check, datum_serialize_result_t *flags);

size_t compute_size(const ql::datum_t &d, datum_serialization_check_t check, std::vector<datum_size_node_t> *nodes);

size_t compute_body_size(const ql::datum_t &d, datum_serialization_check_t check,
                         std::vector<datum_size_node_t> *nodes) {
  const ql::datum_elements_t elements(d);
  const uint64_t count = elements.size();
  uint64_t content = 0;
  ql::datum_t scratch;
  if (d.get_type() == ql::datum_t::R_ARRAY) {
    for (size_t i = 0; i < count; ++i) {
      content += compute_size(elements.element(i, &scratch), check, nodes);
    }
  } else {
    for (size_t i = 0; i < count; ++i) {
      std::string_view key;
      const ql::datum_t &value = elements.pair(i, &key, &scratch);
      const size_t key_size = varint_uint64_serialized_size(key.size()) + key.size();
      if (nodes != nullptr) {
        nodes->push_back(datum_size_node_t{key_size, 1});
      }
      content += key_size + compute_size(value, check, nodes);
    }
  }
  const uint64_t ser_size = body_ser_size(count, content);
  return varint_uint64_serialized_size(ser_size) + ser_size;
}

// The serialized size of the datum, tag included; appends its records when `nodes` is given.
size_t compute_size(const ql::datum_t &d, datum_serialization_check_t check, std::vector<datum_size_node_t> *nodes) {
  const size_t index = nodes != nullptr ? nodes->size() : 0;
  if (nodes != nullptr) {
    nodes->push_back(datum_size_node_t{0, 1});
  }
  size_t size = 1;
  bool stored = false;
  datum_serialize_result_t stored_flags = datum_serialize_result_t::SUCCESS;
  switch (d.get_type()) {
    case ql::datum_t::UNINITIALIZED:
    case ql::datum_t::MINVAL:
    case ql::datum_t::MAXVAL:
    case ql::datum_t::R_NULL:
      break;
    case ql::datum_t::R_BOOL:
      size += 1;
      break;
    case ql::datum_t::R_NUM: {
      uint64_t magnitude;
      size += integer_magnitude(d.as_num(), &magnitude) ? varint_uint64_serialized_size(magnitude) : sizeof(double);
      break;
    }
    case ql::datum_t::R_STR:
      size += d.as_str().serialized_size();
      break;
    case ql::datum_t::R_BINARY:
      size += d.as_binary().serialized_size();
      break;
    case ql::datum_t::R_ARRAY:
    case ql::datum_t::R_OBJECT:
      stored = writes_stored_body(d, check, &stored_flags);
      if (stored) {
        size += stored_body_size(*d.get_buf_ref());
      } else {
        size += ql::call_with_enough_stack([&]() { return compute_body_size(d, check, nodes); });
      }
      break;
    default:
      unreachable();
  }
  if (nodes != nullptr) {
    (*nodes)[index] = datum_size_node_t{size, nodes->size() - index, stored, stored_flags};
  }
  return size;
}

// ---- Writing ----

// Scalars go into a message, or into the byte vector of an array body being built.
void append_bytes(write_message_t *wm, const void *p, size_t n) { wm->append(p, static_cast<int64_t>(n)); }
void append_bytes(std::vector<char> *out, const void *p, size_t n) {
  const char *bytes = static_cast<const char *>(p);
  out->insert(out->end(), bytes, bytes + n);
}

template <class out_t>
void append_varint(out_t *out, uint64_t value) {
  char form[varint_uint64_max_size];
  append_bytes(out, form, encode_varint_uint64(value, form));
}

template <class out_t>
void append_tag(out_t *out, datum_serialized_type_t tag) {
  const uint8_t byte = static_cast<uint8_t>(tag);
  append_bytes(out, &byte, 1);
}

template <class out_t>
void append_wire_string(out_t *out, std::string_view s) {
  append_varint(out, s.size());
  append_bytes(out, s.data(), s.size());
}

void serialize_wire_string(write_message_t *wm, std::string_view s) { append_wire_string(wm, s); }

// A null, boolean, number, string or binary datum with its tag.
template <class out_t>
void write_scalar(out_t *out, const ql::datum_t &d) {
  switch (d.get_type()) {
    case ql::datum_t::R_NULL:
      append_tag(out, datum_serialized_type_t::NULL_VALUE);
      break;
    case ql::datum_t::R_BOOL: {
      append_tag(out, datum_serialized_type_t::BOOLEAN);
      const uint8_t byte = d.as_bool() ? 1 : 0;
      append_bytes(out, &byte, 1);
      break;
    }
    case ql::datum_t::R_NUM: {
      const double value = d.as_num();
      uint64_t magnitude;
      if (integer_magnitude(value, &magnitude)) {
        append_tag(out, signbit(value) ? datum_serialized_type_t::NEGATIVE_INTEGER
                                       : datum_serialized_type_t::NON_NEGATIVE_INTEGER);
        append_varint(out, magnitude);
      } else {
        append_tag(out, datum_serialized_type_t::DOUBLE);
        append_bytes(out, &value, sizeof(value));
      }
      break;
    }
    case ql::datum_t::R_STR:
      append_tag(out, datum_serialized_type_t::STRING);
      append_wire_string(out, d.as_str().view());
      break;
    case ql::datum_t::R_BINARY:
      append_tag(out, datum_serialized_type_t::BINARY);
      append_wire_string(out, d.as_binary().view());
      break;
    default:
      unreachable();
  }
}

// The size of the scalar written by write_scalar at p.
size_t written_scalar_size(const char *p) {
  const char *const start = p;
  switch (static_cast<datum_serialized_type_t>(*p++)) {
    case datum_serialized_type_t::NULL_VALUE:
      break;
    case datum_serialized_type_t::BOOLEAN:
      ++p;
      break;
    case datum_serialized_type_t::DOUBLE:
      p += sizeof(double);
      break;
    case datum_serialized_type_t::NEGATIVE_INTEGER:
    case datum_serialized_type_t::NON_NEGATIVE_INTEGER:
      while ((static_cast<uint8_t>(*p++) & 0x80) != 0) {
      }
      break;
    case datum_serialized_type_t::STRING:
    case datum_serialized_type_t::BINARY: {
      uint64_t length = 0;
      for (int shift = 0;; shift += 7) {
        const uint8_t byte = static_cast<uint8_t>(*p++);
        length |= static_cast<uint64_t>(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0)
          break;
      }
      p += length;
      break;
    }
    default:
      unreachable();
  }
  return static_cast<size_t>(p - start);
}

void serialize_offset(write_message_t *wm, size_t width, uint64_t next_offset) {
  switch (width) {
    case 1:
      guarantee(next_offset <= std::numeric_limits<uint8_t>::max());
      serialize_universal(wm, static_cast<uint8_t>(next_offset));
      break;
    case 2:
      guarantee(next_offset <= std::numeric_limits<uint16_t>::max());
      serialize_universal(wm, static_cast<uint16_t>(next_offset));
      break;
    case 4:
      guarantee(next_offset <= std::numeric_limits<uint32_t>::max());
      serialize_universal(wm, static_cast<uint32_t>(next_offset));
      break;
    case 8:
      serialize_universal(wm, next_offset);
      break;
    default:
      unreachable();
  }
}

datum_serialize_result_t write_datum(write_message_t *wm, const ql::datum_t &d, datum_serialization_check_t check,
                                     const std::vector<datum_size_node_t> &nodes, size_t *pos);

// The body of an array or object written by `write_datum`; `*pos` is the index of its first child's record.
datum_serialize_result_t write_body(write_message_t *wm, const ql::datum_t &d, datum_serialization_check_t check,
                                    const std::vector<datum_size_node_t> &nodes, size_t *pos) {
  const bool is_array = d.get_type() == ql::datum_t::R_ARRAY;
  const ql::datum_elements_t elements(d);
  const uint64_t count = elements.size();
  // The children's sizes, read from their records: an element, or a key and its value.
  auto child_size = [&](size_t *j) {
    size_t size = nodes[*j].size;
    if (!is_array) {
      ++*j;
      size += nodes[*j].size;
    }
    *j += nodes[*j].node_count;
    return size;
  };
  uint64_t content = 0;
  size_t j = *pos;
  for (uint64_t i = 0; i < count; ++i) {
    content += child_size(&j);
  }
  const uint64_t ser_size = body_ser_size(count, content);
  serialize_varint_uint64(wm, ser_size);
  serialize_varint_uint64(wm, count);
  const size_t width = offset_width(ser_size);
  uint64_t next_offset = 0;
  j = *pos;
  for (uint64_t i = 0; i + 1 < count; ++i) {
    next_offset += child_size(&j);
    serialize_offset(wm, width, next_offset);
  }

  datum_serialize_result_t result = datum_serialize_result_t::SUCCESS;
  ql::datum_t scratch;
  for (size_t i = 0; i < count; ++i) {
    if (is_array) {
      result |= write_datum(wm, elements.element(i, &scratch), check, nodes, pos);
    } else {
      std::string_view key;
      const ql::datum_t &value = elements.pair(i, &key, &scratch);
      serialize_wire_string(wm, key);
      ++*pos;
      result |= write_datum(wm, value, check, nodes, pos);
    }
  }
  return result;
}

// Writes the datum whose record is at `*pos` and moves `*pos` past its subtree.
datum_serialize_result_t write_datum(write_message_t *wm, const ql::datum_t &d, datum_serialization_check_t check,
                                     const std::vector<datum_size_node_t> &nodes, size_t *pos) {
  const datum_size_node_t &node = nodes[*pos];
  const size_t size = node.size;
  ++*pos;
  datum_serialize_result_t result = datum_serialize_result_t::SUCCESS;
  switch (d.get_type()) {
    case ql::datum_t::UNINITIALIZED:
      append_tag(wm, datum_serialized_type_t::UNINITIALIZED);
      break;
    case ql::datum_t::MINVAL:
      append_tag(wm, datum_serialized_type_t::MINVAL);
      result = datum_serialize_result_t::HAS_EXTREMA;
      break;
    case ql::datum_t::MAXVAL:
      append_tag(wm, datum_serialized_type_t::MAXVAL);
      result = datum_serialize_result_t::HAS_EXTREMA;
      break;
    case ql::datum_t::R_NULL:
    case ql::datum_t::R_BOOL:
    case ql::datum_t::R_NUM:
    case ql::datum_t::R_STR:
    case ql::datum_t::R_BINARY:
      write_scalar(wm, d);
      break;
    case ql::datum_t::R_ARRAY:
    case ql::datum_t::R_OBJECT: {
      const bool is_array = d.get_type() == ql::datum_t::R_ARRAY;
      append_tag(wm, is_array ? datum_serialized_type_t::ARRAY : datum_serialized_type_t::OBJECT);
      if (is_array && d.arr_size() > datum_serialize_array_limit) {
        result = datum_serialize_result_t::ARRAY_TOO_LARGE;
      }
      if (node.stored) {
        wm->append(d.get_buf_ref()->get(size - 1), size - 1);
        result |= node.stored_flags;
      } else {
        result |= ql::call_with_enough_stack([&]() { return write_body(wm, d, check, nodes, pos); });
      }
      break;
    }
    default:
      unreachable();
  }
  return result;
}

// ---- Reading ----

// Reads `length` bytes into a new shared buffer that holds them in wire form, behind the varint of `length`. The
// buffer grows as bytes arrive, so that a length the stream cannot back costs no more memory than what came.
archive_result_t read_wire_form(read_stream_t *s, uint64_t length, shared_buffer_ref_t *out) {
  const size_t header = varint_uint64_serialized_size(length);
  const size_t total = header + length;
  size_t capacity = std::min(total, header + archive_internal::read_ahead_bytes);
  shared_buffer_t *buf = shared_buffer_t::create(capacity);
  encode_varint_uint64(length, buf->data());
  size_t filled = header;
  for (;;) {
    const int64_t want = static_cast<int64_t>(capacity - filled);
    const int64_t got = force_read(s, buf->data(filled), want);
    if (got != want) {
      buf->release();
      return got == -1 ? archive_result_t::SOCK_ERROR : archive_result_t::SOCK_EOF;
    }
    filled = capacity;
    if (filled == total) {
      break;
    }
    capacity = std::min(total, capacity * 2);
    shared_buffer_t *bigger = shared_buffer_t::create(capacity);
    memcpy(bigger->data(), buf->data(), filled);
    buf->release();
    buf = bigger;
  }
  *out = shared_buffer_ref_t::adopt(buf);
  return archive_result_t::SUCCESS;
}

// A length varint whose wire form (varint and bytes) must fit a 32-bit size.
archive_result_t read_wire_length(read_stream_t *s, uint64_t *length) {
  const archive_result_t res = deserialize_varint_uint64(s, length);
  if (res != archive_result_t::SUCCESS)
    return res;
  if (*length > max_wire_size - varint_uint64_serialized_size(*length))
    return archive_result_t::RANGE_ERROR;
  return archive_result_t::SUCCESS;
}

archive_result_t read_wire_bytes(read_stream_t *s, shared_buffer_ref_t *out) {
  uint64_t length;
  const archive_result_t res = read_wire_length(s, &length);
  if (res != archive_result_t::SUCCESS)
    return res;
  return read_wire_form(s, length, out);
}

// ---- Checking bodies ----

// One array or object body being checked: its offset table and element data.
struct body_frame_t {
  bool is_object;
  size_t width;
  const char *table;
  const char *data;
  size_t data_size;
  uint64_t count;
  uint64_t next;
  // The key of the previous pair, which the next key must follow.
  const char *prev_key;
  size_t prev_key_size;
};

// The body header at [p, p + size): ser_size must account for exactly the bytes behind it, the count must be a
// 32-bit size and the offset table must fit.
bool parse_body_header(const char *p, size_t size, bool is_object, body_frame_t *frame) {
  buffer_read_stream_t s(p, size);
  uint64_t ser_size;
  if (deserialize_varint_uint64(&s, &ser_size) != archive_result_t::SUCCESS)
    return false;
  if (ser_size != size - static_cast<size_t>(s.tell()))
    return false;
  uint64_t count;
  if (deserialize_varint_uint64(&s, &count) != archive_result_t::SUCCESS)
    return false;
  if (count > std::numeric_limits<uint32_t>::max())
    return false;
  const size_t width = offset_width(ser_size);
  const size_t remaining = size - static_cast<size_t>(s.tell());
  const uint64_t table_size = count == 0 ? 0 : (count - 1) * width;
  if (table_size > remaining)
    return false;
  frame->is_object = is_object;
  frame->width = width;
  frame->table = p + s.tell();
  frame->data = frame->table + table_size;
  frame->data_size = remaining - table_size;
  frame->count = count;
  frame->next = 0;
  frame->prev_key = nullptr;
  frame->prev_key_size = 0;
  // Every element takes at least its tag byte.
  return count <= frame->data_size && (count != 0 || frame->data_size == 0);
}

uint64_t offset_entry(const body_frame_t &frame, uint64_t entry_index) {
  const char *p = frame.table + entry_index * frame.width;
  switch (frame.width) {
    case 1: {
      uint8_t v;
      memcpy(&v, p, sizeof(v));
      return v;
    }
    case 2: {
      uint16_t v;
      memcpy(&v, p, sizeof(v));
      return v;
    }
    case 4: {
      uint32_t v;
      memcpy(&v, p, sizeof(v));
      return v;
    }
    case 8: {
      uint64_t v;
      memcpy(&v, p, sizeof(v));
      return v;
    }
    default:
      unreachable();
  }
}

// A varint that fills [p, p + size) exactly.
bool read_exact_varint(const char *p, size_t size, uint64_t *value) {
  buffer_read_stream_t s(p, size);
  return deserialize_varint_uint64(&s, value) == archive_result_t::SUCCESS && static_cast<size_t>(s.tell()) == size;
}

enum class element_check_t { BAD, GOOD, NESTED_BODY };

// One serialized datum that must fill [p, p + size) exactly and be readable by the lazy readers. A nested array or
// object body is not checked here: its header goes into `nested`, to be checked as a body of its own.
element_check_t check_element(const char *p, size_t size, body_frame_t *nested) {
  const uint8_t tag = static_cast<uint8_t>(p[0]);
  const char *payload = p + 1;
  const size_t payload_size = size - 1;
  bool good = false;
  switch (static_cast<datum_serialized_type_t>(tag)) {
    case datum_serialized_type_t::BOOLEAN:
      good = payload_size == 1 && static_cast<uint8_t>(payload[0]) <= 1;
      break;
    case datum_serialized_type_t::NULL_VALUE:
    case datum_serialized_type_t::MINVAL:
    case datum_serialized_type_t::MAXVAL:
      good = payload_size == 0;
      break;
    case datum_serialized_type_t::DOUBLE:
      if (payload_size == sizeof(double)) {
        double d;
        memcpy(&d, payload, sizeof(d));
        good = isfinite(d);
      }
      break;
    case datum_serialized_type_t::STRING:
    case datum_serialized_type_t::BINARY: {
      buffer_read_stream_t s(payload, payload_size);
      uint64_t length;
      good = deserialize_varint_uint64(&s, &length) == archive_result_t::SUCCESS &&
             length == payload_size - static_cast<size_t>(s.tell());
      break;
    }
    case datum_serialized_type_t::NEGATIVE_INTEGER:
    case datum_serialized_type_t::NON_NEGATIVE_INTEGER: {
      uint64_t magnitude;
      good = read_exact_varint(payload, payload_size, &magnitude) &&
             static_cast<double>(magnitude) <= max_integer_magnitude;
      break;
    }
    case datum_serialized_type_t::ARRAY:
    case datum_serialized_type_t::OBJECT:
      if (!parse_body_header(payload, payload_size, tag == static_cast<uint8_t>(datum_serialized_type_t::OBJECT),
                             nested)) {
        return element_check_t::BAD;
      }
      return element_check_t::NESTED_BODY;
    case datum_serialized_type_t::LEGACY_ARRAY:
    case datum_serialized_type_t::LEGACY_OBJECT: {
      // The lazy readers decode these in full, so they are decoded here once to be sure that will succeed.
      buffer_read_stream_t s(p, size);
      ql::datum_t decoded;
      good = datum_deserialize(&s, &decoded) == archive_result_t::SUCCESS && static_cast<size_t>(s.tell()) == size;
      break;
    }
    case datum_serialized_type_t::UNINITIALIZED:
      // Arrays and objects hold only set values.
    default:
      break;
  }
  return good ? element_check_t::GOOD : element_check_t::BAD;
}

// A varint at the front of [p, p + size) in its shortest form; *length is how many bytes it takes.
bool read_shortest_varint_prefix(const char *p, size_t size, uint64_t *value, size_t *length) {
  buffer_read_stream_t s(p, size);
  if (deserialize_varint_uint64(&s, value) != archive_result_t::SUCCESS)
    return false;
  *length = static_cast<size_t>(s.tell());
  return varint_uint64_serialized_size(*value) == *length;
}

// The bytes of element `index` of the frame, [*p, *p + *size), an array element or, for an object, the value
// behind its key [*key, *key + *key_size): they must fill the slot the offset table gives them, and a key must have
// the shortest header (the one written, by which the value is found) and leave room for the value's tag.
bool slot_element(const body_frame_t &frame, uint64_t index, const char **p, size_t *size, const char **key,
                  size_t *key_size) {
  const uint64_t begin = index == 0 ? 0 : offset_entry(frame, index - 1);
  const uint64_t end = index + 1 == frame.count ? frame.data_size : offset_entry(frame, index);
  if (!(begin < end && end <= frame.data_size)) {
    return false;
  }
  *p = frame.data + begin;
  *size = end - begin;
  if (frame.is_object) {
    uint64_t length;
    size_t key_header;
    if (!read_shortest_varint_prefix(*p, *size, &length, &key_header) || length >= *size - key_header)
      return false;
    *key = *p + key_header;
    *key_size = length;
    *p += key_header + length;
    *size -= key_header + length;
  }
  return true;
}

// Element `index` of the frame, whose bytes must fill its slot. Object keys must ascend strictly.
element_check_t check_slot(body_frame_t *frame, uint64_t index, body_frame_t *nested) {
  const char *p;
  size_t size;
  const char *key;
  size_t key_size;
  if (!slot_element(*frame, index, &p, &size, &key, &key_size)) {
    return element_check_t::BAD;
  }
  if (frame->is_object) {
    if (frame->prev_key != nullptr) {
      const size_t common = std::min<size_t>(frame->prev_key_size, key_size);
      const int c = common == 0 ? 0 : memcmp(frame->prev_key, key, common);
      if (c > 0 || (c == 0 && frame->prev_key_size >= key_size))
        return element_check_t::BAD;
    }
    frame->prev_key = key;
    frame->prev_key_size = key_size;
  }
  return check_element(p, size, nested);
}

// Checks an array or object body, nested bodies included, without recursing on the native stack.
bool check_body(const char *p, size_t size, bool is_object) {
  std::vector<body_frame_t> stack(1);
  if (!parse_body_header(p, size, is_object, &stack.back())) {
    return false;
  }
  while (!stack.empty()) {
    body_frame_t &frame = stack.back();
    if (frame.next == frame.count) {
      stack.pop_back();
      continue;
    }
    body_frame_t nested;
    switch (check_slot(&frame, frame.next++, &nested)) {
      case element_check_t::BAD:
        return false;
      case element_check_t::GOOD:
        break;
      case element_check_t::NESTED_BODY:
        stack.push_back(nested);
        break;
      default:
        unreachable();
    }
  }
  return true;
}

// A varint that fills [p, p + size) exactly in its shortest form, the one the writer writes.
bool read_shortest_varint(const char *p, size_t size, uint64_t *value) {
  return read_exact_varint(p, size, value) && varint_uint64_serialized_size(*value) == size;
}

// A body header as parse_body_header reads it, which must also be the one the writer writes for the body's count
// and elements: shortest varints and the narrowest offset width.
bool parse_written_body_header(const char *p, size_t size, bool is_object, body_frame_t *frame) {
  if (!parse_body_header(p, size, is_object, frame))
    return false;
  uint64_t ser_size;
  size_t ser_size_length;
  if (!read_shortest_varint_prefix(p, size, &ser_size, &ser_size_length))
    return false;
  // The count's varint ends where the offset table begins.
  return frame->table == p + ser_size_length + varint_uint64_serialized_size(frame->count) &&
         body_ser_size(frame->count, frame->data_size) == ser_size;
}

// Whether the scalar at [p, p + size) is written as write_scalar (or, for the extrema, write_datum) writes its value.
bool is_written_scalar(datum_serialized_type_t tag, const char *payload, size_t payload_size) {
  uint64_t value;
  switch (tag) {
    case datum_serialized_type_t::NULL_VALUE:
    case datum_serialized_type_t::MINVAL:
    case datum_serialized_type_t::MAXVAL:
      return payload_size == 0;
    case datum_serialized_type_t::BOOLEAN:
      return payload_size == 1 && static_cast<uint8_t>(payload[0]) <= 1;
    case datum_serialized_type_t::DOUBLE: {
      if (payload_size != sizeof(double))
        return false;
      double d;
      memcpy(&d, payload, sizeof(d));
      int64_t ignored;
      return isfinite(d) && !ql::datum_t::number_as_integer(d, &ignored);
    }
    case datum_serialized_type_t::NEGATIVE_INTEGER:
    case datum_serialized_type_t::NON_NEGATIVE_INTEGER:
      return read_shortest_varint(payload, payload_size, &value) &&
             static_cast<double>(value) <= max_integer_magnitude;
    case datum_serialized_type_t::STRING:
    case datum_serialized_type_t::BINARY: {
      size_t length_size;
      return read_shortest_varint_prefix(payload, payload_size, &value, &length_size) &&
             value == payload_size - length_size;
    }
    default:
      return false;
  }
}

// Scans a stored body for what the nested check looks for, without decoding it. False when its bytes are not the
// ones the writer would write for its value (values of the older layouts, longer varints, wider offsets), which
// writing then re-encodes, so that what is written never depends on how the value was stored.
bool scan_stored_body(const char *p, size_t size, bool is_object, datum_serialize_result_t *flags) {
  std::vector<body_frame_t> stack(1);
  if (!parse_written_body_header(p, size, is_object, &stack.back())) {
    return false;
  }
  datum_serialize_result_t found = datum_serialize_result_t::SUCCESS;
  while (!stack.empty()) {
    body_frame_t &frame = stack.back();
    if (frame.next == frame.count) {
      stack.pop_back();
      continue;
    }
    const char *element;
    size_t element_size;
    const char *key;
    size_t key_size;
    if (!slot_element(frame, frame.next++, &element, &element_size, &key, &key_size)) {
      return false;
    }
    const auto tag = static_cast<datum_serialized_type_t>(element[0]);
    if (tag == datum_serialized_type_t::ARRAY || tag == datum_serialized_type_t::OBJECT) {
      body_frame_t nested;
      if (!parse_written_body_header(element + 1, element_size - 1, tag == datum_serialized_type_t::OBJECT,
                                     &nested)) {
        return false;
      }
      if (tag == datum_serialized_type_t::ARRAY && nested.count > datum_serialize_array_limit) {
        found |= datum_serialize_result_t::ARRAY_TOO_LARGE;
      }
      // `frame` is not used past this point: the push may move it.
      stack.push_back(nested);
      continue;
    }
    if (!is_written_scalar(tag, element + 1, element_size - 1)) {
      return false;
    }
    if (tag == datum_serialized_type_t::MINVAL || tag == datum_serialized_type_t::MAXVAL) {
      found |= datum_serialize_result_t::HAS_EXTREMA;
    }
  }
  *flags |= found;
  return true;
}

bool writes_stored_body(const ql::datum_t &d, datum_serialization_check_t check, datum_serialize_result_t *flags) {
  const shared_buffer_ref_t *buf = d.get_buf_ref();
  if (buf == nullptr) {
    return false;
  }
  if (check == datum_serialization_check_t::REUSE_BUFFERS) {
    return true;
  }
  return scan_stored_body(buf->get(), stored_body_size(*buf), d.get_type() == ql::datum_t::R_OBJECT, flags);
}

// ---- Reading, continued ----

// Checks the body unless the stream holds this process's own bytes, which are taken as they are.
archive_result_t read_body(read_stream_t *s, bool is_object, ql::datum_t *datum) {
  uint64_t ser_size;
  archive_result_t res = read_wire_length(s, &ser_size);
  if (res != archive_result_t::SUCCESS)
    return res;
  shared_buffer_ref_t buf;
  res = read_wire_form(s, ser_size, &buf);
  if (res != archive_result_t::SUCCESS)
    return res;
  if (!s->holds_own_bytes() && !check_body(buf.get(), buf.get_safety_boundary(), is_object)) {
    return archive_result_t::RANGE_ERROR;
  }
  *datum = ql::datum_t(is_object ? ql::datum_t::R_OBJECT : ql::datum_t::R_ARRAY, std::move(buf));
  return archive_result_t::SUCCESS;
}

archive_result_t read_legacy_count(read_stream_t *s, uint64_t *count) {
  const archive_result_t res = deserialize_varint_uint64(s, count);
  if (res != archive_result_t::SUCCESS)
    return res;
  return *count > std::numeric_limits<uint32_t>::max() ? archive_result_t::RANGE_ERROR : archive_result_t::SUCCESS;
}

// An element of an older layout, read on the stack guard; it must be a set value.
archive_result_t read_legacy_element(read_stream_t *s, ql::datum_t *element) {
  return ql::call_with_enough_stack([&]() {
    const archive_result_t res = datum_deserialize(s, element);
    if (res == archive_result_t::SUCCESS && !element->has())
      return archive_result_t::RANGE_ERROR;
    return res;
  });
}

// The number of elements a reader reserves room for before they have arrived.
template <class T>
size_t reserve_count(uint64_t count) {
  return std::min<uint64_t>(count, archive_internal::read_ahead_bytes / sizeof(T));
}

archive_result_t read_legacy_array(read_stream_t *s, ql::datum_t *datum) {
  uint64_t count;
  archive_result_t res = read_legacy_count(s, &count);
  if (res != archive_result_t::SUCCESS)
    return res;
  std::vector<ql::datum_t> items;
  items.reserve(reserve_count<ql::datum_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    ql::datum_t item;
    res = read_legacy_element(s, &item);
    if (res != archive_result_t::SUCCESS)
      return res;
    items.push_back(std::move(item));
  }
  try {
    *datum = ql::datum_t(std::move(items), ql::configured_limits_t::unlimited);
  } catch (const ql::base_exc_t &) {
    return archive_result_t::RANGE_ERROR;
  }
  return archive_result_t::SUCCESS;
}

archive_result_t read_legacy_object(read_stream_t *s, ql::datum_t *datum) {
  uint64_t count;
  archive_result_t res = read_legacy_count(s, &count);
  if (res != archive_result_t::SUCCESS)
    return res;
  std::vector<ql::datum_t::pair_t> pairs;
  pairs.reserve(reserve_count<ql::datum_t::pair_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    shared_buffer_ref_t key;
    res = read_wire_bytes(s, &key);
    if (res != archive_result_t::SUCCESS)
      return res;
    ql::datum_t value;
    res = read_legacy_element(s, &value);
    if (res != archive_result_t::SUCCESS)
      return res;
    pairs.emplace_back(datum_string_t(std::move(key)), std::move(value));
  }
  // Objects keep their keys in ascending order without duplicates; old data is not trusted to.
  auto key_less = [](const ql::datum_t::pair_t &a, const ql::datum_t::pair_t &b) { return a.first < b.first; };
  auto key_not_less = [](const ql::datum_t::pair_t &a, const ql::datum_t::pair_t &b) { return !(a.first < b.first); };
  if (std::adjacent_find(pairs.begin(), pairs.end(), key_not_less) != pairs.end()) {
    std::stable_sort(pairs.begin(), pairs.end(), key_less);
    auto same_key = [](const ql::datum_t::pair_t &a, const ql::datum_t::pair_t &b) { return a.first == b.first; };
    if (std::adjacent_find(pairs.begin(), pairs.end(), same_key) != pairs.end()) {
      return archive_result_t::RANGE_ERROR;
    }
  }
  try {
    *datum = ql::datum_t(std::move(pairs), ql::datum_t::no_allowed_ptypes);
  } catch (const ql::base_exc_t &) {
    return archive_result_t::RANGE_ERROR;
  }
  return archive_result_t::SUCCESS;
}

}  // namespace

// The tag byte, refused outside the known tags.
static archive_result_t datum_deserialize(read_stream_t *s, datum_serialized_type_t *type) {
  uint8_t tag;
  const archive_result_t res = deserialize_universal(s, &tag);
  if (res != archive_result_t::SUCCESS)
    return res;
  if (tag < static_cast<uint8_t>(datum_serialized_type_t::LEGACY_ARRAY) ||
      tag > static_cast<uint8_t>(datum_serialized_type_t::MAXVAL)) {
    return archive_result_t::RANGE_ERROR;
  }
  *type = static_cast<datum_serialized_type_t>(tag);
  return archive_result_t::SUCCESS;
}

datum_serialize_result_t datum_serialize(write_message_t *wm, const ql::datum_t &datum,
                                         datum_serialization_check_t check) {
  std::vector<datum_size_node_t> nodes;
  compute_size(datum, check, &nodes);
  size_t pos = 0;
  return write_datum(wm, datum, check, nodes, &pos);
}

size_t datum_serialized_size(const ql::datum_t &datum, datum_serialization_check_t check) {
  return compute_size(datum, check, nullptr);
}

archive_result_t datum_deserialize(read_stream_t *s, ql::datum_t *datum) {
  datum_serialized_type_t type;
  archive_result_t res = datum_deserialize(s, &type);
  if (res != archive_result_t::SUCCESS)
    return res;
  switch (type) {
    case datum_serialized_type_t::LEGACY_ARRAY:
      return read_legacy_array(s, datum);
    case datum_serialized_type_t::LEGACY_OBJECT:
      return read_legacy_object(s, datum);
    case datum_serialized_type_t::ARRAY:
      return read_body(s, false, datum);
    case datum_serialized_type_t::OBJECT:
      return read_body(s, true, datum);
    case datum_serialized_type_t::BOOLEAN: {
      bool b;
      res = deserialize_universal(s, &b);
      if (res != archive_result_t::SUCCESS)
        return res;
      *datum = ql::datum_t::boolean(b);
      return archive_result_t::SUCCESS;
    }
    case datum_serialized_type_t::NULL_VALUE:
      *datum = ql::datum_t::null();
      return archive_result_t::SUCCESS;
    case datum_serialized_type_t::DOUBLE: {
      double d;
      res = deserialize_universal(s, &d);
      if (res != archive_result_t::SUCCESS)
        return res;
      try {
        *datum = ql::datum_t(d);
      } catch (const ql::base_exc_t &) {
        return archive_result_t::RANGE_ERROR;
      }
      return archive_result_t::SUCCESS;
    }
    case datum_serialized_type_t::NEGATIVE_INTEGER:
    case datum_serialized_type_t::NON_NEGATIVE_INTEGER: {
      uint64_t magnitude;
      res = deserialize_varint_uint64(s, &magnitude);
      if (res != archive_result_t::SUCCESS)
        return res;
      const double d = static_cast<double>(magnitude);
      if (d > max_integer_magnitude)
        return archive_result_t::RANGE_ERROR;
      *datum = ql::datum_t(type == datum_serialized_type_t::NEGATIVE_INTEGER ? -d : d);
      return archive_result_t::SUCCESS;
    }
    case datum_serialized_type_t::STRING:
    case datum_serialized_type_t::BINARY: {
      shared_buffer_ref_t buf;
      res = read_wire_bytes(s, &buf);
      if (res != archive_result_t::SUCCESS)
        return res;
      *datum = ql::datum_t(type == datum_serialized_type_t::STRING ? ql::datum_t::R_STR : ql::datum_t::R_BINARY,
                           std::move(buf));
      return archive_result_t::SUCCESS;
    }
    case datum_serialized_type_t::UNINITIALIZED:
      *datum = ql::datum_t();
      return archive_result_t::SUCCESS;
    case datum_serialized_type_t::MINVAL:
      *datum = ql::datum_t::minval();
      return archive_result_t::SUCCESS;
    case datum_serialized_type_t::MAXVAL:
      *datum = ql::datum_t::maxval();
      return archive_result_t::SUCCESS;
    default:
      unreachable();
  }
}

namespace {

// The reader of a datum at an offset of a buffer through a stream, for what datum_in_place does not read itself: the
// older layouts, and bytes that are not a datum, on which it stops the process with its report.
ql::datum_t checked_datum_from_buf(const shared_buffer_ref_t &buf, size_t offset) {
  const char *start = buf.get(offset) + offset;
  const size_t avail = buf.get_safety_boundary() - offset;
  buffer_read_stream_t read_stream(start, avail);
  datum_serialized_type_t type;
  guarantee_deserialization(datum_deserialize(&read_stream, &type), "datum type from buf");
  buffer_read_stream_t data_read_stream(start, avail);
  ql::datum_t res;
  guarantee_deserialization(datum_deserialize(&data_read_stream, &res), "datum from buf");
  return res;
}

// The null, boolean, finite number or string (its length and bytes) at p, read in place from the `size` bytes there:
// false for the other tags, and for bytes that the stream reader is left to read or to report.
bool scalar_in_place(const char *p, size_t size, stored_scalar_t *out) {
  switch (static_cast<datum_serialized_type_t>(static_cast<uint8_t>(p[0]))) {
    case datum_serialized_type_t::BOOLEAN:
      if (size >= 2 && static_cast<uint8_t>(p[1]) <= 1) {
        out->type = ql::datum_t::R_BOOL;
        out->boolean = p[1] == 1;
        return true;
      }
      return false;
    case datum_serialized_type_t::NULL_VALUE:
      out->type = ql::datum_t::R_NULL;
      return true;
    case datum_serialized_type_t::DOUBLE:
      if (size >= 1 + sizeof(double)) {
        double d;
        memcpy(&d, p + 1, sizeof(d));
        if (isfinite(d)) {
          out->type = ql::datum_t::R_NUM;
          out->number = d;
          return true;
        }
      }
      return false;
    case datum_serialized_type_t::NEGATIVE_INTEGER:
    case datum_serialized_type_t::NON_NEGATIVE_INTEGER: {
      uint64_t magnitude;
      size_t length;
      if (read_varint_in_place(p + 1, size - 1, &magnitude, &length) &&
          static_cast<double>(magnitude) <= max_integer_magnitude) {
        const double d = static_cast<double>(magnitude);
        out->type = ql::datum_t::R_NUM;
        out->number = p[0] == static_cast<char>(datum_serialized_type_t::NEGATIVE_INTEGER) ? -d : d;
        return true;
      }
      return false;
    }
    case datum_serialized_type_t::STRING: {
      uint64_t string_size;
      size_t length;
      if (read_varint_in_place(p + 1, size - 1, &string_size, &length) && string_size <= size - 1 - length) {
        out->type = ql::datum_t::R_STR;
        out->string = std::string_view(p + 1 + length, static_cast<size_t>(string_size));
        return true;
      }
      return false;
    }
    default:
      return false;
  }
}

// The datum at `offset` of the buffer, whose bytes from the reference on are [base, base + avail). The values of
// the common tags are read in place; the older layouts, and bytes that are not a datum this code wrote, go to the
// stream reader, which reads the first and stops the process on the second.
ql::datum_t datum_in_place(const shared_buffer_ref_t &buf, const char *base, size_t avail, size_t offset) {
  if (offset < avail) {
    const char *p = base + offset;
    switch (static_cast<datum_serialized_type_t>(static_cast<uint8_t>(p[0]))) {
      case datum_serialized_type_t::STRING:
        return ql::datum_t(ql::datum_t::R_STR, buf.make_child(offset + 1));
      case datum_serialized_type_t::BINARY:
        return ql::datum_t(ql::datum_t::R_BINARY, buf.make_child(offset + 1));
      case datum_serialized_type_t::ARRAY:
        return ql::datum_t(ql::datum_t::R_ARRAY, buf.make_child(offset + 1));
      case datum_serialized_type_t::OBJECT:
        return ql::datum_t(ql::datum_t::R_OBJECT, buf.make_child(offset + 1));
      case datum_serialized_type_t::UNINITIALIZED:
        return ql::datum_t();
      case datum_serialized_type_t::MINVAL:
        return ql::datum_t::minval();
      case datum_serialized_type_t::MAXVAL:
        return ql::datum_t::maxval();
      default: {
        stored_scalar_t scalar;
        if (scalar_in_place(p, avail - offset, &scalar)) {
          switch (scalar.type) {
            case ql::datum_t::R_BOOL:
              return ql::datum_t::boolean(scalar.boolean);
            case ql::datum_t::R_NUM:
              return ql::datum_t(scalar.number);
            default:
              return ql::datum_t::null();
          }
        }
        break;
      }
    }
  }
  return checked_datum_from_buf(buf, offset);
}

// The header of a body: ser_size, the element count, and the position behind the count.
void read_body_header(const shared_buffer_ref_t &buf, uint64_t *ser_size_out, uint64_t *num_elements_out,
                      size_t *after_out) {
  buffer_read_stream_t sz_read_stream(buf.get(), buf.get_safety_boundary());
  uint64_t ser_size;
  guarantee_deserialization(deserialize_varint_uint64(&sz_read_stream, &ser_size), "datum decode array");
  uint64_t num_elements;
  guarantee_deserialization(deserialize_varint_uint64(&sz_read_stream, &num_elements), "datum decode array");
  guarantee(num_elements <= std::numeric_limits<uint32_t>::max());
  *ser_size_out = ser_size;
  *num_elements_out = num_elements;
  *after_out = static_cast<size_t>(sz_read_stream.tell());
}

template <class T>
uint64_t read_offset_entry(const shared_buffer_ref_t &buf, size_t pos) {
  buffer_read_stream_t read_stream(buf.get(pos) + pos, buf.get_safety_boundary() - pos);
  T off;
  guarantee_deserialization(deserialize_universal(&read_stream, &off), "datum decode array offset");
  return off;
}

}  // namespace

ql::datum_t datum_deserialize_from_buf(const shared_buffer_ref_t &buf, size_t offset) {
  const size_t avail = buf.get_safety_boundary();
  return datum_in_place(buf, buf.get(), avail, offset);
}

std::pair<datum_string_t, ql::datum_t> datum_deserialize_pair_from_buf(const shared_buffer_ref_t &buf, size_t offset) {
  datum_string_t key(buf.make_child(offset));
  const size_t value_offset = offset + key.serialized_size();
  return std::make_pair(std::move(key), datum_deserialize_from_buf(buf, value_offset));
}

datum_stored_body_t::datum_stored_body_t(const shared_buffer_ref_t &buf)
    : buf_(&buf), avail_(buf.get_safety_boundary()), bytes_(buf.get()) {
  uint64_t ser_size;
  uint64_t num_elements;
  size_t ser_size_length;
  size_t count_length;
  if (read_varint_in_place(bytes_, avail_, &ser_size, &ser_size_length) &&
      read_varint_in_place(bytes_ + ser_size_length, avail_ - ser_size_length, &num_elements, &count_length) &&
      num_elements <= std::numeric_limits<uint32_t>::max()) {
    table_ = ser_size_length + count_length;
  } else {
    read_body_header(buf, &ser_size, &num_elements, &table_);
  }
  width_ = offset_width(ser_size);
  count_ = static_cast<size_t>(num_elements);
  data_ = count_ == 0 ? table_ : table_ + width_ * (count_ - 1);
}

namespace {

// Entry `pos` of an offset table: in place when the bytes hold it, else through the stream reader, which stops the
// process.
template <class T>
uint64_t offset_entry_at(const shared_buffer_ref_t &buf, const char *bytes, size_t avail, size_t pos) {
  if (pos + sizeof(T) > avail) {
    return read_offset_entry<T>(buf, pos);
  }
  T off;
  memcpy(&off, bytes + pos, sizeof(off));
  return off;
}

}  // namespace

size_t datum_stored_body_t::element_offset(size_t index) const {
  const size_t sz = count_;
  guarantee(index < sz);
  if (index == 0) {
    return data_;
  }
  const size_t entry_pos = table_ + width_ * (index - 1);
  uint64_t element_offset;
  switch (width_) {
    case 1:
      element_offset = offset_entry_at<uint8_t>(*buf_, bytes_, avail_, entry_pos);
      break;
    case 2:
      element_offset = offset_entry_at<uint16_t>(*buf_, bytes_, avail_, entry_pos);
      break;
    case 4:
      element_offset = offset_entry_at<uint32_t>(*buf_, bytes_, avail_, entry_pos);
      break;
    case 8:
      element_offset = offset_entry_at<uint64_t>(*buf_, bytes_, avail_, entry_pos);
      guarantee(element_offset <= std::numeric_limits<uint32_t>::max(), "Datum too large for this architecture.");
      break;
    default:
      unreachable();
  }
  return data_ + static_cast<size_t>(element_offset);
}

ql::datum_t datum_stored_body_t::element(size_t index) const {
  return datum_in_place(*buf_, bytes_, avail_, element_offset(index));
}

std::string_view datum_stored_body_t::key(size_t index, size_t *value_offset) const {
  const size_t offset = element_offset(index);
  uint64_t size;
  size_t length;
  if (offset < avail_ && read_varint_in_place(bytes_ + offset, avail_ - offset, &size, &length) &&
      size <= avail_ - offset - length) {
    *value_offset = offset + length + size;
    return std::string_view(bytes_ + offset + length, size);
  }
  // Stops the process: these are not the bytes of a key.
  const datum_string_t key(buf_->make_child(offset));
  *value_offset = offset + key.serialized_size();
  return std::string_view(key.data(), key.size());
}

ql::datum_t datum_stored_body_t::value(size_t value_offset) const {
  return datum_in_place(*buf_, bytes_, avail_, value_offset);
}

bool datum_stored_body_t::scalar(size_t value_offset, stored_scalar_t *out) const {
  return value_offset < avail_ && scalar_in_place(bytes_ + value_offset, avail_ - value_offset, out);
}

size_t datum_get_array_size(const shared_buffer_ref_t &buf) { return datum_stored_body_t(buf).size(); }

size_t datum_get_element_offset(const shared_buffer_ref_t &buf, size_t index) {
  return datum_stored_body_t(buf).element_offset(index);
}

size_t datum_get_buffer_size(const shared_buffer_ref_t &buf) {
  size_t header_size;
  return read_buffer_size(buf, &header_size);
}

stored_array_builder_t::stored_array_builder_t(size_t count) : count_(count) {}

void stored_array_builder_t::add(const ql::datum_t &scalar) {
  guarantee(added_ < count_);
  write_scalar(&content_, scalar);
  ++added_;
}

ql::datum_t stored_array_builder_t::finish() && {
  guarantee(added_ == count_);
  const uint64_t ser_size = body_ser_size(count_, content_.size());
  guarantee(ser_size <= max_wire_size - varint_uint64_serialized_size(ser_size), "%zu elements of %zu bytes", count_,
            content_.size());
  const size_t width = offset_width(ser_size);
  const size_t total = varint_uint64_serialized_size(ser_size) + ser_size;
  shared_buffer_t *buf = shared_buffer_t::create(total);
  char *out = buf->data();
  out += encode_varint_uint64(ser_size, out);
  out += encode_varint_uint64(count_, out);
  // Each element but the first starts at the offset of its entry, counted from the first.
  uint64_t offset = 0;
  for (size_t i = 0; i + 1 < count_; ++i) {
    offset += written_scalar_size(content_.data() + offset);
    // The entry in `width` bytes, least significant first.
    for (size_t b = 0; b < width; ++b) *out++ = static_cast<char>((offset >> (8 * b)) & 0xff);
  }
  memcpy(out, content_.data(), content_.size());
  guarantee(out + content_.size() == buf->data() + total);
  std::vector<char>().swap(content_);
  return ql::datum_t(ql::datum_t::R_ARRAY, shared_buffer_ref_t::adopt(buf));
}
