// Compact JSON text of stored arrays and objects, written from their serialized bytes. The bytes are read as the lazy
// readers of serialize_datum.cc read them (datum_stored_body_t and the in-place scalars), with the same checks: where
// those would hand a value to the checked stream readers, or make a datum of it that is not an array, an object or
// one of the scalars read in place, the datum they make is written by the caller's writer; where they would stop the
// process, the same readers are called to stop it the same way.
//
// The walk keeps what it reads and where it writes in local variables, the open bodies but the innermost on a stack
// of their own: the text is stored through char pointers, which the compiler must otherwise take to change any
// memory, the walk's own state among it.

#include "datum/stored_json.hpp"

#include <math.h>
#include <rapidjson/internal/itoa.h>
#include <string.h>

#include <algorithm>
#include <limits>
#include <string_view>
#include <vector>

#include "base/archive/buffer_stream.hpp"
#include "base/archive/varint.hpp"
#include "base/errors.hpp"
#include "base/prefetch.hpp"
#include "datum/json_chars.hpp"
#include "datum/json_out.hpp"
#include "datum/serialize_datum.hpp"
#include "datum/serialized_form.hpp"

namespace ql {

namespace {
namespace stored_json {

using serialized_datum::datum_serialized_type_t;
using serialized_datum::read_varint_in_place;

// An array or object body being written; the offsets are counted from the reference the writing began at.
struct frame_t {
  // Where the body begins, its offset table and its element data.
  size_t body;
  size_t table;
  size_t data;
  size_t width;
  size_t count;
  size_t next;
  bool is_object;
};

// The open bodies around the innermost one, innermost last: those of the usual depths in place, deeper ones in a
// vector made only for them.
class frames_t {
 public:
  bool empty() const { return size_ == 0; }
  void push(frame_t frame) {
    if (size_ < in_place) {
      shallow_[size_] = frame;
    } else {
      deeper_.push_back(frame);
    }
    ++size_;
  }
  frame_t pop() {
    --size_;
    if (size_ < in_place) {
      return shallow_[size_];
    }
    const frame_t frame = deeper_.back();
    deeper_.pop_back();
    return frame;
  }

 private:
  static constexpr size_t in_place = 16;
  frame_t shallow_[in_place];
  std::vector<frame_t> deeper_;
  size_t size_ = 0;
};

// Strings longer than this are written by the compact writer's string writer, in pieces of its own.
constexpr size_t string_piece = 4096;

// How much of a value's bytes the writer prefetches as it starts: a usual document whole.
constexpr size_t max_prefetched = 4096;

// Where the text goes: straight into the buffer's memory past its end, [p, end), made part of the buffer by
// commit before anything else appends to it.
struct cursor_t {
  char *p;
  char *end;
};

cursor_t take_room(rapidjson::StringBuffer *out) {
  return cursor_t{out->stack_.End<char>(), out->stack_.Bottom<char>() + out->stack_.GetCapacity()};
}

void commit(rapidjson::StringBuffer *out, char *p) {
  out->PushUnsafe(static_cast<size_t>(p - out->stack_.End<char>()));
}

[[gnu::noinline]] cursor_t grow(rapidjson::StringBuffer *out, char *p, size_t size) {
  commit(out, p);
  out->Reserve(size);
  return take_room(out);
}

[[gnu::always_inline]] inline void room(rapidjson::StringBuffer *out, cursor_t *c, size_t size) {
  if (static_cast<size_t>(c->end - c->p) < size) [[unlikely]] {
    *c = grow(out, c->p, size);
  }
}

[[gnu::always_inline]] inline void put(rapidjson::StringBuffer *out, cursor_t *c, char ch) {
  room(out, c, 1);
  *c->p++ = ch;
}

[[gnu::always_inline]] inline void put(rapidjson::StringBuffer *out, cursor_t *c, const char *text, size_t size) {
  room(out, c, size);
  memcpy(c->p, text, size);
  c->p += size;
}

[[gnu::noinline]] cursor_t write_long_string(rapidjson::StringBuffer *out, cursor_t c, const char *bytes, size_t size) {
  commit(out, c.p);
  append_json_string(out, bytes, size);
  return take_room(out);
}

[[gnu::always_inline]] inline void write_string(rapidjson::StringBuffer *out, cursor_t *c, const char *bytes,
                                                size_t size, const char *readable) {
  if (size > string_piece) [[unlikely]] {
    *c = write_long_string(out, *c, bytes, size);
    return;
  }
  room(out, c, json_chars_room(size) + 2);
  char *p = c->p;
  *p++ = '"';
  p = write_json_chars(p, bytes, size, readable);
  *p++ = '"';
  c->p = p;
}

// The number of an integer's tag and magnitude, as write_json_number writes the number that the lazy readers make
// of them: the magnitude as a double (which rounds the few above 2^53 that they let through down to it) with its
// sign, where -0 is the double -0.0.
[[gnu::noinline]] char *write_integer(char *p, bool negative, uint64_t magnitude) {
  const int64_t integer = static_cast<int64_t>(static_cast<double>(magnitude));
  if (negative && integer == 0) {
    return write_json_number(p, -0.0);
  }
  return rapidjson::internal::i64toa(negative ? -integer : integer, p);
}

// The cursor after a key written by the lazy reader, and where the key's value begins.
struct odd_key_t {
  cursor_t c;
  size_t value_offset;
};

class stored_writer_t {
 public:
  stored_writer_t(const shared_buffer_ref_t &buf, rapidjson::StringBuffer *out, stored_value_writer_t write_other)
      : buf_(buf), avail_(buf.get_safety_boundary()), base_(buf.get()), out_(out), write_other_(write_other) {}

  void write(bool is_object) {
    // The reader's state in locals, which the stores of the text cannot change.
    rapidjson::StringBuffer *const out = out_;
    const char *const base = base_;
    const size_t avail = avail_;
    const char *const readable = base + avail;
    // The body was mostly written by another thread, and is read whole next: its lines are asked for together, not
    // one miss after another.
    prefetch_lines(base, std::min(avail, max_prefetched));
    cursor_t c = take_room(out);
    frame_t frame = header(0, is_object);
    put(out, &c, is_object ? '{' : '[');
    for (;;) {
      if (frame.next == frame.count) {
        put(out, &c, frame.is_object ? '}' : ']');
        if (frames_.empty()) {
          break;
        }
        frame = frames_.pop();
        continue;
      }
      const size_t index = frame.next++;
      if (index != 0) {
        put(out, &c, ',');
      }
      size_t offset = element_offset(frame, index);
      if (frame.is_object) {
        // The key, as datum_stored_body_t::key reads it.
        uint64_t key_size;
        size_t length;
        if (offset < avail && read_varint_in_place(base + offset, avail - offset, &key_size, &length) &&
            key_size <= avail - offset - length) [[likely]] {
          write_string(out, &c, base + offset + length, static_cast<size_t>(key_size), readable);
          offset += length + static_cast<size_t>(key_size);
        } else {
          const odd_key_t written = write_odd_key(c, frame.body, index);
          c = written.c;
          offset = written.value_offset;
        }
        put(out, &c, ':');
      }

      // The value, as datum_stored_body_t::scalar and value read it.
      if (offset >= avail) [[unlikely]] {
        c = write_other(c.p, offset);
        continue;
      }
      const char *p = base + offset;
      const size_t size = avail - offset;
      const auto tag = static_cast<datum_serialized_type_t>(static_cast<uint8_t>(p[0]));
      if (tag == datum_serialized_type_t::STRING) [[likely]] {
        uint64_t string_size;
        size_t length;
        if (read_varint_in_place(p + 1, size - 1, &string_size, &length) && string_size <= size - 1 - length) {
          write_string(out, &c, p + 1 + length, static_cast<size_t>(string_size), readable);
        } else {
          c = write_other(c.p, offset);
        }
        continue;
      }
      switch (tag) {
        case datum_serialized_type_t::NON_NEGATIVE_INTEGER:
        case datum_serialized_type_t::NEGATIVE_INTEGER: {
          uint64_t magnitude;
          size_t length;
          if (read_varint_in_place(p + 1, size - 1, &magnitude, &length) &&
              static_cast<double>(magnitude) <= serialized_datum::max_integer_magnitude) {
            room(out, &c, json_number_room);
            c.p = write_integer(c.p, tag == datum_serialized_type_t::NEGATIVE_INTEGER, magnitude);
            continue;
          }
          break;
        }
        case datum_serialized_type_t::DOUBLE:
          if (size >= 1 + sizeof(double)) {
            double d;
            memcpy(&d, p + 1, sizeof(d));
            if (isfinite(d)) {
              room(out, &c, json_number_room);
              c.p = write_json_number(c.p, d);
              continue;
            }
          }
          break;
        case datum_serialized_type_t::BOOLEAN:
          if (size >= 2 && static_cast<uint8_t>(p[1]) <= 1) {
            if (p[1] == 1) {
              put(out, &c, "true", 4);
            } else {
              put(out, &c, "false", 5);
            }
            continue;
          }
          break;
        case datum_serialized_type_t::NULL_VALUE:
          put(out, &c, "null", 4);
          continue;
        case datum_serialized_type_t::ARRAY:
        case datum_serialized_type_t::OBJECT: {
          const bool nested_object = tag == datum_serialized_type_t::OBJECT;
          frames_.push(frame);
          frame = header(offset + 1, nested_object);
          put(out, &c, nested_object ? '{' : '[');
          continue;
        }
        default:
          break;
      }
      c = write_other(c.p, offset);
    }
    commit(out, c.p);
  }

 private:
  // The body whose header is at `body`, read as datum_stored_body_t reads it.
  [[gnu::always_inline]] frame_t header(size_t body, bool is_object) const {
    uint64_t ser_size;
    uint64_t count;
    size_t ser_size_length;
    size_t count_length;
    frame_t frame;
    if (body < avail_ && read_varint_in_place(base_ + body, avail_ - body, &ser_size, &ser_size_length) &&
        read_varint_in_place(base_ + body + ser_size_length, avail_ - body - ser_size_length, &count, &count_length) &&
        count <= std::numeric_limits<uint32_t>::max()) [[likely]] {
      frame.table = body + ser_size_length + count_length;
    } else {
      frame.table = odd_header(body, &ser_size, &count);
    }
    frame.body = body;
    frame.width = serialized_datum::offset_width(ser_size);
    frame.count = static_cast<size_t>(count);
    frame.data = frame.count == 0 ? frame.table : frame.table + frame.width * (frame.count - 1);
    frame.next = 0;
    frame.is_object = is_object;
    return frame;
  }

  // A header that is not read in place: the stream reader, which stops the process on bytes that are not one.
  // Returns where the offset table begins.
  [[gnu::noinline]] size_t odd_header(size_t body, uint64_t *ser_size, uint64_t *count) const {
    const shared_buffer_ref_t child = buf_.make_child(body);
    buffer_read_stream_t s(child.get(), child.get_safety_boundary());
    guarantee_deserialization(deserialize_varint_uint64(&s, ser_size), "datum decode array");
    guarantee_deserialization(deserialize_varint_uint64(&s, count), "datum decode array");
    guarantee(*count <= std::numeric_limits<uint32_t>::max());
    return body + static_cast<size_t>(s.tell());
  }

  // Where element `index` of the frame begins, as datum_stored_body_t::element_offset finds it.
  [[gnu::always_inline]] size_t element_offset(const frame_t &frame, size_t index) const {
    if (index == 0) {
      return frame.data;
    }
    const size_t entry = frame.table + frame.width * (index - 1);
    if (entry + frame.width > avail_) [[unlikely]] {
      return odd_element_offset(frame.body, index);
    }
    const char *p = base_ + entry;
    uint64_t offset;
    switch (frame.width) {
      case 1:
        offset = static_cast<uint8_t>(*p);
        break;
      case 2: {
        uint16_t entry_value;
        memcpy(&entry_value, p, sizeof(entry_value));
        offset = entry_value;
        break;
      }
      case 4: {
        uint32_t entry_value;
        memcpy(&entry_value, p, sizeof(entry_value));
        offset = entry_value;
        break;
      }
      case 8:
        memcpy(&offset, p, sizeof(offset));
        guarantee(offset <= std::numeric_limits<uint32_t>::max(), "Datum too large for this architecture.");
        break;
      default:
        unreachable();
    }
    return frame.data + static_cast<size_t>(offset);
  }

  // An offset entry past the bytes: the stream reader, which stops the process.
  [[gnu::noinline]] size_t odd_element_offset(size_t body, size_t index) const {
    return body + datum_get_element_offset(buf_.make_child(body), index);
  }

  // A key that is not read in place: the lazy reader, which stops the process (these are not the bytes of a key).
  [[gnu::noinline]] odd_key_t write_odd_key(cursor_t c, size_t body, size_t index) const {
    const shared_buffer_ref_t child = buf_.make_child(body);
    size_t value_offset;
    const std::string_view key = datum_stored_body_t(child).key(index, &value_offset);
    write_string(out_, &c, key.data(), key.size(), key.data() + key.size());
    return odd_key_t{c, body + value_offset};
  }

  // The value at the offset as the datum the lazy reader makes of it, by the caller's writer.
  [[gnu::noinline]] cursor_t write_other(char *p, size_t offset) const {
    commit(out_, p);
    const datum_t value = datum_deserialize_from_buf(buf_, offset);
    write_other_(value, out_);
    return take_room(out_);
  }

  const shared_buffer_ref_t &buf_;
  // The bytes from the reference on.
  const size_t avail_;
  const char *const base_;
  rapidjson::StringBuffer *const out_;
  const stored_value_writer_t write_other_;
  frames_t frames_;
};

}  // namespace stored_json
}  // namespace

void write_stored_json(const shared_buffer_ref_t &body, bool is_object, rapidjson::StringBuffer *out,
                       stored_value_writer_t write_other) {
  stored_json::stored_writer_t writer(body, out, write_other);
  writer.write(is_object);
}

}  // namespace ql
