/*
 * Creates, compares and joins byte strings that are held in shared buffers as a varint length
 * followed by the bytes. New strings come from init, concat or the pool, each of which writes the
 * length first and then adopts the buffer at the offset where that length starts. Reading goes
 * through read_header, which decodes one-byte lengths inline and leaves the rest to
 * read_long_header. The views and pointers handed out lead into the buffer, so they are valid only
 * while some reference keeps it alive.
 */
#include "datum/datum_string.hpp"

#include <string.h>

#include <algorithm>
#include <limits>

#include "base/archive/archive.hpp"
#include "base/archive/buffer_stream.hpp"
#include "base/archive/varint.hpp"
#include "base/containers/printf_buffer.hpp"
#include "base/errors.hpp"
#include "datum/memory_limit.hpp"

datum_string_t::datum_string_t() { init(0, nullptr); }

datum_string_t::datum_string_t(const std::string &str) { init(str.size(), str.data()); }

datum_string_t::datum_string_t(size_t size, const char *data) { init(size, data); }

datum_string_t::datum_string_t(const char *nul_terminated) { init(strlen(nul_terminated), nul_terminated); }

// The bytes at the reference's offset must already be in wire form; nothing is checked until the
// string is read.
datum_string_t::datum_string_t(shared_buffer_ref_t &&ref) : data_(std::move(ref)) {}

datum_string_t::datum_string_t(const shared_buffer_ref_t &ref) : data_(ref) {}

// Sizes the length field first, so that one allocation holds both parts: 5 bytes of data take 1 +
// 5, and 200 bytes take 2 + 200.
void datum_string_t::init(size_t size, const char *data) {
  size_t header = varint_uint64_serialized_size(size);
  ql::check_allocation(header + size);
  shared_buffer_t *buf = shared_buffer_t::create(header + size);
  encode_varint_uint64(size, buf->data());
  // An empty string may come with a null data pointer, which memcpy must not be given even for
  // zero bytes.
  if (size > 0) {
    memcpy(buf->data(header), data, size);
  }
  data_ = shared_buffer_ref_t::adopt(buf, 0);
}

std::string_view datum_string_t::read_long_header() const {
  const size_t avail = data_.get_safety_boundary();
  const char *start = data_.buffer()->data(data_.offset());
  // A one-byte length gets here only after the inline test has found fewer than 1 + length bytes
  // available.
  if (avail > 0 && (static_cast<uint8_t>(start[0]) & 0x80) == 0) {
    // Stops the process: the buffer does not hold the string.
    data_.get(1 + static_cast<uint8_t>(start[0]));
  }
  buffer_read_stream_t data_stream(start, avail);
  uint64_t res;
  guarantee_deserialization(deserialize_varint_uint64(&data_stream, &res), "wire_string size");
  // Bounds the length before it is added to the header size below.
  guarantee(res <= static_cast<uint64_t>(std::numeric_limits<uint32_t>::max()));
  size_t num_elements = static_cast<size_t>(data_stream.tell()) + static_cast<size_t>(res);
  // Called for its bounds check on header and bytes together; the result is not used.
  data_.get(num_elements);
  return std::string_view(start + data_stream.tell(), static_cast<size_t>(res));
}

size_t datum_string_t::size() const { return read_header().size(); }

const char *datum_string_t::data() const { return read_header().data(); }

std::string_view datum_string_t::view() const { return read_header(); }

std::string datum_string_t::to_std() const { return std::string(read_header()); }

// Orders by unsigned bytes, and a string sorts before its own extensions: "ab" and "abc" agree in
// two bytes, so the sizes decide and the result is -1.
int datum_string_t::compare(size_t other_size, const char *other_data) const {
  const std::string_view own = read_header();
  const size_t size = own.size();
  const char *data = own.data();
  size_t common = size < other_size ? size : other_size;
  int res = common == 0 ? 0 : memcmp(data, other_data, common);
  if (res != 0) {
    return res < 0 ? -1 : 1;
  }
  return size < other_size ? -1 : (size > other_size ? 1 : 0);
}

int datum_string_t::compare(const datum_string_t &other) const {
  const std::string_view theirs = other.read_header();
  return compare(theirs.size(), theirs.data());
}

bool datum_string_t::operator==(const datum_string_t &other) const {
  const std::string_view own = read_header(), theirs = other.read_header();
  return own.size() == theirs.size() && (own.empty() || memcmp(own.data(), theirs.data(), own.size()) == 0);
}

bool datum_string_t::operator==(const char *other) const {
  const std::string_view own = read_header();
  const size_t other_size = strlen(other);
  return own.size() == other_size && (own.empty() || memcmp(own.data(), other, other_size) == 0);
}

datum_string_t datum_string_t::concat(const datum_string_t &a, const datum_string_t &b) {
  const std::string_view a_view = a.read_header(), b_view = b.read_header();
  const size_t a_size = a_view.size(), b_size = b_view.size();
  const char *a_data = a_view.data(), *b_data = b_view.data();
  size_t n = a_size + b_size;
  size_t header = varint_uint64_serialized_size(n);
  ql::check_allocation(header + n);
  shared_buffer_t *buf = shared_buffer_t::create(header + n);
  encode_varint_uint64(n, buf->data());
  if (a_size > 0) {
    memcpy(buf->data(header), a_data, a_size);
  }
  if (b_size > 0) {
    memcpy(buf->data(header + a_size), b_data, b_size);
  }
  return datum_string_t(shared_buffer_ref_t::adopt(buf, 0));
}

// Computed from the length, not from the buffer, which may hold other strings as well.
size_t datum_string_t::serialized_size() const {
  size_t size = this->size();
  return varint_uint64_serialized_size(size) + size;
}

void debug_print(printf_buffer_t *buf, const datum_string_t &s) {
  debug_print_quoted_string(buf, reinterpret_cast<const uint8_t *>(s.data()), s.size());
}

size_t datum_string_pool_t::room_for(size_t size) {
  // Lengths below 128 take one byte.
  return (size < 0x80 ? 1 : varint_uint64_serialized_size(size)) + size;
}

// The bytes_ initializer reads buf_, so buf_ must stay declared before it. With zero bytes there
// is no buffer, and make falls back to separate strings.
datum_string_pool_t::datum_string_pool_t(size_t bytes)
    : buf_(bytes == 0 ? nullptr : shared_buffer_t::create(std::min(bytes, max_pool_bytes))),
      bytes_(buf_ == nullptr ? nullptr : buf_->data()),
      used_(0) {}

// Gives up the pool's own reference; strings still in use hold theirs and keep the buffer.
datum_string_pool_t::~datum_string_pool_t() {
  if (buf_ != nullptr) {
    buf_->release();
  }
}

datum_string_t datum_string_pool_t::make(const char *data, size_t size) {
  const size_t room = room_for(size);
  // used_ grows only by room that passed this test, so the subtraction cannot wrap.
  if (!pooled(size) || buf_ == nullptr || room > buf_->size() - used_) {
    return datum_string_t(size, data);
  }
  char *at = bytes_ + used_;
  // Lengths below 128 take one byte.
  const size_t header = size < 0x80 ? (at[0] = static_cast<char>(size), 1) : encode_varint_uint64(size, at);
  if (size > 0) {
    memcpy(at + header, data, size);
  }
  // adopt takes over a reference without counting it, so one is added for the new string;
  // otherwise its destruction would use up the pool's own.
  buf_->add_ref();
  datum_string_t str(shared_buffer_ref_t::adopt(buf_, used_));
  used_ += room;
  return str;
}
