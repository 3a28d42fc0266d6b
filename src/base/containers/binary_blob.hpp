#pragma once
// binary_blob_t: an owned byte string that the layers holding it do not look into (such as the metainfo value of a
// store's region). Its archive form is a plain string's; its debug form lists the bytes in hexadecimal.

#include <stddef.h>
#include <string.h>

#include <string>
#include <type_traits>

#include "base/archive/stl_types.hpp"
#include "base/errors.hpp"

class printf_buffer_t;

class binary_blob_t {
 public:
  // No bytes.
  binary_blob_t() = default;
  // A copy of the size bytes at data.
  binary_blob_t(const void *data, size_t size) : bytes_(static_cast<const char *>(data), size) {}

  const void *data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }

  // Byte by byte.
  bool operator==(const binary_blob_t &other) const = default;

  // The bytes as an object of a plain type, for a blob made of one; a blob of another size is a broken invariant.
  template <class obj_t>
  static obj_t get_data_as(const binary_blob_t &blob) {
    static_assert(std::is_trivially_copyable_v<obj_t>, "only the bytes of plain objects can be read back");
    guarantee(blob.size() == sizeof(obj_t), "blob.size() = %zu, sizeof(obj_t) = %zu", blob.size(), sizeof(obj_t));
    obj_t obj;
    memcpy(&obj, blob.data(), sizeof(obj_t));
    return obj;
  }

 private:
  template <cluster_version_t W>
  friend void serialize(write_message_t *wm, const binary_blob_t &blob);
  template <cluster_version_t W>
  friend archive_result_t deserialize(read_stream_t *s, binary_blob_t *blob);

  std::string bytes_;
};

// "bb{", the bytes as two upper-case hexadecimal digits each, separated by blanks, "}".
void debug_print(printf_buffer_t *buf, const binary_blob_t &blob);

template <cluster_version_t W>
void serialize(write_message_t *wm, const binary_blob_t &blob) {
  serialize<W>(wm, blob.bytes_);
}

// A failed read leaves the blob empty.
template <cluster_version_t W>
archive_result_t deserialize(read_stream_t *s, binary_blob_t *blob) {
  return deserialize<W>(s, &blob->bytes_);
}
