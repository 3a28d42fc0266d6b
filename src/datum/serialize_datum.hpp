#pragma once
// The binary form of datums, on disk, between servers and towards worker processes. Arrays and objects carry a table
// of element offsets, so that a value read from a buffer is decoded one element at a time.

#include <stddef.h>
#include <stdint.h>

#include <string_view>
#include <utility>
#include <vector>

#include "base/archive/archive.hpp"
#include "datum/datum.hpp"

// Whether writing gives the bytes of the value's own encoding, with result flags that see every nested value (a
// buffer-backed array or object is scanned for them and copied when its stored bytes are those bytes already, and
// re-encoded otherwise), or copies stored bodies as they are, the flags seeing only the values outside them.
enum class datum_serialization_check_t { CHECK_NESTED = 0, REUSE_BUFFERS = 1 };

// Flags of what was written.
enum class datum_serialize_result_t : uint32_t { SUCCESS = 0, ARRAY_TOO_LARGE = 1, HAS_EXTREMA = 2 };
inline datum_serialize_result_t operator|(datum_serialize_result_t a, datum_serialize_result_t b) {
  return static_cast<datum_serialize_result_t>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
inline datum_serialize_result_t &operator|=(datum_serialize_result_t &a, datum_serialize_result_t b) {
  return a = a | b;
}
inline bool has_flag(datum_serialize_result_t result, datum_serialize_result_t flag) {
  return (static_cast<uint32_t>(result) & static_cast<uint32_t>(flag)) != 0;
}

// Arrays of more elements than this are flagged ARRAY_TOO_LARGE.
constexpr size_t datum_serialize_array_limit = 100000;

datum_serialize_result_t datum_serialize(write_message_t *wm, const ql::datum_t &datum,
                                         datum_serialization_check_t check);
size_t datum_serialized_size(const ql::datum_t &datum, datum_serialization_check_t check);
// The out datum is assigned only on SUCCESS. Array and object bodies are checked through, so that bytes from a peer
// or a client that are not a datum this code wrote fail here rather than in the lazy readers below; from a stream
// that holds this process's own bytes they are taken as they are (their elements are decoded when asked for).
archive_result_t datum_deserialize(read_stream_t *s, ql::datum_t *datum);

// Lazy readers over buffers this code wrote (or checked when reading): the offsets are counted from the reference.
ql::datum_t datum_deserialize_from_buf(const shared_buffer_ref_t &buf, size_t offset);
std::pair<datum_string_t, ql::datum_t> datum_deserialize_pair_from_buf(const shared_buffer_ref_t &buf, size_t offset);
// Over the body of an array or object (the reference points just after the tag byte).
size_t datum_get_array_size(const shared_buffer_ref_t &buf);
size_t datum_get_element_offset(const shared_buffer_ref_t &buf, size_t index);
size_t datum_get_buffer_size(const shared_buffer_ref_t &buf);

// A null, boolean, number or string read in place from stored bytes: a string's bytes are those of the buffer.
struct stored_scalar_t {
  ql::datum_t::type_t type;
  bool boolean;
  double number;
  std::string_view string;
};

// A stored array or object body whose header is read once, so that its elements are found by index without reading
// the header again, and are read in place. It refers to the reference it was made from, which must outlive it. For
// bodies this code wrote or checked when reading; other bytes stop the process with the reports of the readers above.
class datum_stored_body_t {
 public:
  explicit datum_stored_body_t(const shared_buffer_ref_t &buf);

  // The element or pair count.
  size_t size() const { return count_; }
  // The offset from the reference of element `index`, as datum_get_element_offset gives it.
  size_t element_offset(size_t index) const;
  // Element `index` of an array body.
  ql::datum_t element(size_t index) const;
  // The key of pair `index` of an object body, as bytes in the buffer, and in *value_offset where its value begins.
  std::string_view key(size_t index, size_t *value_offset) const;
  // The value of a pair, at the offset that key gave.
  ql::datum_t value(size_t value_offset) const;
  // The value at the offset (an element's or a pair's) read in place when it is a null, a boolean, a number or a
  // string as value() would read it: false for any other value, which value() then reads.
  bool scalar(size_t value_offset, stored_scalar_t *out) const;

 private:
  const shared_buffer_ref_t *buf_;
  // The bytes from the reference on.
  size_t avail_;
  const char *bytes_;
  size_t count_;
  size_t width_;
  // The offsets of the offset table and of the element data.
  size_t table_;
  size_t data_;
};

// An array of scalars (nulls, booleans, numbers and strings) built in its binary form, one element after the other,
// for arrays too long to hold as datums: a datum costs 24 bytes, where a small integer costs 2 bytes here and the
// offset entry of its place. The result is a buffer-backed array like one read from disk.
class stored_array_builder_t {
 public:
  // The builder of an array of `count` elements.
  explicit stored_array_builder_t(size_t count);
  void add(const ql::datum_t &scalar);
  // The array, once all its elements have been added.
  ql::datum_t finish() &&;

 private:
  size_t count_;
  size_t added_ = 0;
  // The elements written one after the other.
  std::vector<char> content_;
};
