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

datum_string_t::datum_string_t(shared_buffer_ref_t &&ref) : data_(std::move(ref)) {}

datum_string_t::datum_string_t(const shared_buffer_ref_t &ref) : data_(ref) {}

void datum_string_t::init(size_t size, const char *data) {
  size_t header = varint_uint64_serialized_size(size);
  ql::check_allocation(header + size);
  shared_buffer_t *buf = shared_buffer_t::create(header + size);
  encode_varint_uint64(size, buf->data());
  if (size > 0) {
    memcpy(buf->data(header), data, size);
  }
  data_ = shared_buffer_ref_t::adopt(buf, 0);
}

void datum_string_t::read_header(size_t *size_out, const char **data_out) const {
  const size_t avail = data_.get_safety_boundary();
  const char *start = data_.buffer()->data(data_.offset());
  // Lengths below 128 take one byte: the common case needs no stream.
  if (avail > 0 && (static_cast<uint8_t>(start[0]) & 0x80) == 0) {
    *size_out = static_cast<uint8_t>(start[0]);
    if (1 + *size_out > avail) {
      // Stops the process: the buffer does not hold the string.
      data_.get(1 + *size_out);
    }
    *data_out = start + 1;
    return;
  }
  buffer_read_stream_t data_stream(start, avail);
  uint64_t res;
  guarantee_deserialization(deserialize_varint_uint64(&data_stream, &res), "wire_string size");
  guarantee(res <= static_cast<uint64_t>(std::numeric_limits<uint32_t>::max()));
  size_t num_elements = static_cast<size_t>(data_stream.tell()) + static_cast<size_t>(res);
  data_.get(num_elements);
  *size_out = static_cast<size_t>(res);
  *data_out = start + data_stream.tell();
}

size_t datum_string_t::size() const {
  size_t size;
  const char *data;
  read_header(&size, &data);
  return size;
}

const char *datum_string_t::data() const {
  size_t size;
  const char *data;
  read_header(&size, &data);
  return data;
}

std::string_view datum_string_t::view() const {
  size_t size;
  const char *data;
  read_header(&size, &data);
  return std::string_view(data, size);
}

std::string datum_string_t::to_std() const {
  size_t size;
  const char *data;
  read_header(&size, &data);
  return std::string(data, size);
}

int datum_string_t::compare(size_t other_size, const char *other_data) const {
  size_t size;
  const char *data;
  read_header(&size, &data);
  size_t common = size < other_size ? size : other_size;
  int res = common == 0 ? 0 : memcmp(data, other_data, common);
  if (res != 0) {
    return res < 0 ? -1 : 1;
  }
  return size < other_size ? -1 : (size > other_size ? 1 : 0);
}

int datum_string_t::compare(const datum_string_t &other) const {
  size_t other_size;
  const char *other_data;
  other.read_header(&other_size, &other_data);
  return compare(other_size, other_data);
}

bool datum_string_t::operator==(const datum_string_t &other) const {
  size_t size, other_size;
  const char *data, *other_data;
  read_header(&size, &data);
  other.read_header(&other_size, &other_data);
  return size == other_size && (size == 0 || memcmp(data, other_data, size) == 0);
}

bool datum_string_t::operator==(const char *other) const {
  size_t size;
  const char *data;
  read_header(&size, &data);
  size_t other_size = strlen(other);
  return size == other_size && (size == 0 || memcmp(data, other, size) == 0);
}

datum_string_t datum_string_t::concat(const datum_string_t &a, const datum_string_t &b) {
  size_t a_size, b_size;
  const char *a_data, *b_data;
  a.read_header(&a_size, &a_data);
  b.read_header(&b_size, &b_data);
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

datum_string_pool_t::datum_string_pool_t(size_t bytes)
    : buf_(bytes == 0 ? nullptr : shared_buffer_t::create(std::min(bytes, max_pool_bytes))),
      bytes_(buf_ == nullptr ? nullptr : buf_->data()),
      used_(0) {}

datum_string_pool_t::~datum_string_pool_t() {
  if (buf_ != nullptr) {
    buf_->release();
  }
}

datum_string_t datum_string_pool_t::make(const char *data, size_t size) {
  const size_t room = room_for(size);
  if (!pooled(size) || buf_ == nullptr || room > buf_->size() - used_) {
    return datum_string_t(size, data);
  }
  char *at = bytes_ + used_;
  // Lengths below 128 take one byte.
  const size_t header = size < 0x80 ? (at[0] = static_cast<char>(size), 1) : encode_varint_uint64(size, at);
  if (size > 0) {
    memcpy(at + header, data, size);
  }
  buf_->add_ref();
  datum_string_t str(shared_buffer_ref_t::adopt(buf_, used_));
  used_ += room;
  return str;
}
