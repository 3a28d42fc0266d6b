#pragma once
// The serialization archive: the output buffer that serializers append to, the byte streams that values are read
// from and finished messages are sent to, the result of every read, and the encodings of the fixed-width values
// (integers, char, double, bool and enumerations) on which every other encoding is built.

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <bit>
#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "base/archive/cluster_version.hpp"
#include "base/containers/intrusive_list.hpp"
#include "base/errors.hpp"

// Fixed-width values are written as their images in memory, which are the little-endian forms only here.
static_assert(std::endian::native == std::endian::little, "the archive writes the images of values in memory");

enum class archive_result_t : int {
  SUCCESS = 0,      // the value was read
  SOCK_ERROR = 1,   // the stream's read failed
  SOCK_EOF = 2,     // the stream ended before the value was complete
  RANGE_ERROR = 3,  // the bytes arrived but are not a valid value
};

// "archive_result_t::SUCCESS" and so on.
const char *archive_result_as_str(archive_result_t res);

// Thrown where a reader cannot report through a result code.
class archive_exc_t : public std::exception {
 public:
  explicit archive_exc_t(std::string message) : message_(std::move(message)) {}
  const char *what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Thrown by the readers of cluster messages when an argument fails to read; the messaging layer catches it and
// treats the message as invalid.
class fake_archive_exc_t {};

class read_stream_t {
 public:
  // Places between 1 and n bytes in p and returns their count; 0 at the end of the stream, -1 on error.
  virtual int64_t read(void *p, int64_t n) = 0;
  virtual ~read_stream_t() {}

  // Whether the bytes were written by this process itself (its own store's, or a message between two of its
  // threads), so that a reader may take what they hold as written by this code instead of checking it through.
  bool holds_own_bytes() const { return own_bytes_; }
  void set_holds_own_bytes() { own_bytes_ = true; }

 private:
  bool own_bytes_ = false;
};

class write_stream_t {
 public:
  // Writes all n bytes and returns n, or returns -1 on error; never a partial count.
  virtual int64_t write(const void *p, int64_t n) = 0;
  virtual ~write_stream_t() {}
};

// One piece of a write_message_t. Every chunk but the last one of a message is full.
struct write_message_chunk_t : public intrusive_list_node_t<write_message_chunk_t> {
  static constexpr int32_t capacity = 4096;
  int32_t size = 0;
  char data[capacity];
};

// The bytes of a message being serialized, kept in chunks so that appending never moves what is already written.
class write_message_t {
 public:
  write_message_t() = default;
  ~write_message_t();

  write_message_t(const write_message_t &) = delete;
  write_message_t &operator=(const write_message_t &) = delete;

  // Appends n bytes; n of 0 or less appends nothing.
  void append(const void *p, int64_t n);

  // The number of bytes appended so far.
  size_t size() const;

 private:
  friend int send_write_message(write_stream_t *s, const write_message_t *wm);

  intrusive_list_t<write_message_chunk_t> chunks_;
};

// Writes the message's chunks to the stream in order, one write per chunk. Returns 0, or -1 at the first write that
// failed (the chunks after it are not written).
int send_write_message(write_stream_t *s, const write_message_t *wm);

// Reads until n bytes have arrived. Returns n, or the smaller count received when the stream ended, or -1 when a
// read failed (also after some bytes arrived). For n of 0 or less returns 0 without reading.
int64_t force_read(read_stream_t *s, void *p, int64_t n);

// For readers that must not fail (data the server wrote itself): any result but SUCCESS is a broken invariant. The
// expression is evaluated once, and the report shows it as "[expression == archive_result_t::SUCCESS]".
#define guarantee_deserialization(result, name)                                                               \
  do {                                                                                                        \
    const archive_result_t guarantee_deserialization_res_ = (result);                                        \
    if (QM_UNLIKELY(guarantee_deserialization_res_ != archive_result_t::SUCCESS)) {                           \
      guarantee_failed(__FILE__, __LINE__, #result " == archive_result_t::SUCCESS",                           \
                       "Deserialization of %s failed with error %s.", (name),                                 \
                       archive_result_as_str(guarantee_deserialization_res_));                                \
    }                                                                                                         \
  } while (0)

// The recoverable form of the same check: throws archive_exc_t with the same text.
void throw_if_bad_deserialization(archive_result_t res, const char *name);

// Values written as their image in memory: integers of every width, char, and double (its IEEE-754 bit pattern).
template <class T>
concept archive_raw_value = (std::is_integral_v<T> && !std::is_same_v<T, bool>) || std::is_same_v<T, double>;

namespace archive_internal {

template <class T>
archive_result_t read_image(read_stream_t *s, T *out) {
  char buf[sizeof(T)];
  const int64_t res = force_read(s, buf, sizeof(T));
  if (res == -1) return archive_result_t::SOCK_ERROR;
  if (res < static_cast<int64_t>(sizeof(T))) return archive_result_t::SOCK_EOF;
  memcpy(out, buf, sizeof(T));
  return archive_result_t::SUCCESS;
}

// An enumeration's value in its stored integer type, accepted only within [lowest, highest].
template <class int_type, class enum_type>
archive_result_t read_ranged_enum(read_stream_t *s, enum_type *out, enum_type lowest, enum_type highest) {
  int_type value;
  const archive_result_t res = read_image(s, &value);
  if (res != archive_result_t::SUCCESS) return res;
  if (value < static_cast<int_type>(lowest) || value > static_cast<int_type>(highest)) {
    return archive_result_t::RANGE_ERROR;
  }
  *out = static_cast<enum_type>(value);
  return archive_result_t::SUCCESS;
}

}  // namespace archive_internal

// The version-independent forms, for use before a version has been agreed on. A failed read of a raw value leaves
// it 0; a failed or out-of-range read of a bool (a byte above 1) leaves it unchanged.
template <archive_raw_value T>
void serialize_universal(write_message_t *wm, const T &x) {
  wm->append(&x, sizeof(T));
}

template <archive_raw_value T>
archive_result_t deserialize_universal(read_stream_t *s, T *x) {
  const archive_result_t res = archive_internal::read_image(s, x);
  if (res != archive_result_t::SUCCESS) *x = 0;
  return res;
}

void serialize_universal(write_message_t *wm, bool x);
archive_result_t deserialize_universal(read_stream_t *s, bool *x);

// The same images in every version. Writers exist for the current version only.
template <cluster_version_t W, archive_raw_value T>
void serialize(write_message_t *wm, const T &x) {
  static_assert(W == cluster_version_t::CLUSTER, "values are written in the current version only");
  serialize_universal(wm, x);
}

template <cluster_version_t W, archive_raw_value T>
archive_result_t deserialize(read_stream_t *s, T *x) {
  return deserialize_universal(s, x);
}

template <cluster_version_t W, archive_raw_value T>
constexpr size_t serialized_size(const T &) {
  return sizeof(T);
}

// The writer of a type as its archive function, which writes the current version only.
#define ARCHIVE_CURRENT_WRITER(type, writer)                                                                 \
  template <cluster_version_t W>                                                                             \
  inline void serialize(write_message_t *wm, const type &x) {                                                \
    static_assert(W == cluster_version_t::CLUSTER, "values are written in the current version only");        \
    writer(wm, x);                                                                                           \
  }

// Gives a type the archive functions of every version as forwards to one writer and one reader, for types whose
// image is the same in every version. Used at namespace scope in the type's own namespace.
#define ARCHIVE_SAME_IN_EVERY_VERSION(type, writer, reader)                                                  \
  ARCHIVE_CURRENT_WRITER(type, writer)                                                                       \
  template <cluster_version_t W>                                                                             \
  inline archive_result_t deserialize(read_stream_t *s, type *x) {                                           \
    return reader(s, x);                                                                                     \
  }

// The same for types whose reader takes the version it reads (a cluster_version_t before the stream and the target).
#define ARCHIVE_READ_BY_VERSION(type, writer, reader)                                                        \
  ARCHIVE_CURRENT_WRITER(type, writer)                                                                       \
  template <cluster_version_t W>                                                                             \
  inline archive_result_t deserialize(read_stream_t *s, type *x) {                                           \
    return reader(W, s, x);                                                                                  \
  }

ARCHIVE_SAME_IN_EVERY_VERSION(bool, serialize_universal, deserialize_universal)

template <cluster_version_t W>
constexpr size_t serialized_size(const bool &) {
  return 1;
}

// 4- and 8-byte little-endian integers; a failed read leaves the value 0.
archive_result_t deserialize_uint32(read_stream_t *s, uint32_t *x);
archive_result_t deserialize_uint64(read_stream_t *s, uint64_t *x);

// Makes an enumeration serializable as its value in int_type, read back only when it lies in [lowest, highest].
// Used at namespace scope in the enumeration's own namespace.
#define ARCHIVE_RANGED_ENUM(enum_type, int_type, lowest, highest)                                              \
  template <cluster_version_t W>                                                                             \
  inline void serialize(write_message_t *wm, const enum_type &x) {                                           \
    static_assert(W == cluster_version_t::CLUSTER, "values are written in the current version only");        \
    ::serialize_universal(wm, static_cast<int_type>(x));                                                     \
  }                                                                                                          \
  template <cluster_version_t W>                                                                             \
  inline archive_result_t deserialize(read_stream_t *s, enum_type *x) {                                      \
    return ::archive_internal::read_ranged_enum<int_type>(s, x, (lowest), (highest));                        \
  }                                                                                                          \
  template <cluster_version_t W>                                                                             \
  constexpr size_t serialized_size(const enum_type &) {                                                      \
    return sizeof(int_type);                                                                                 \
  }

// A version stored as one signed byte. Where stored versions may be obsolete, read them with
// deserialize_cluster_version instead.
ARCHIVE_RANGED_ENUM(cluster_version_t, int8_t, cluster_version_t::v1_14, cluster_version_t::v2_3)
