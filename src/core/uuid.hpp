#pragma once
// uuid_u, the 16-byte identifier of databases, tables, servers, branches, contracts, users' records and jobs: its
// text form, random generation, name-based derivation and archive encoding (the 16 bytes in order, the same in
// every version).

#include <stddef.h>
#include <stdint.h>

#include <compare>
#include <string>

#include "base/archive/archive.hpp"

class printf_buffer_t;

class uuid_u {
 public:
  static constexpr size_t static_size = 16;

  // The unset value: the bytes "UNSET_UUID_____" and a zero byte, so that an identifier nobody assigned stands out.
  uuid_u();

  bool is_unset() const;
  // True for the 16 zero bytes of nil_uuid().
  bool is_nil() const;

  uint8_t *data() { return data_; }
  const uint8_t *data() const { return data_; }

  // The name-based (version 5) identifier of a name in the namespace of another identifier: the first 16 bytes of
  // the SHA-1 digest of the namespace's bytes followed by the name's, with the version and variant bits set.
  static uuid_u from_hash(const uuid_u &namespace_id, const std::string &name);

  bool operator==(const uuid_u &other) const;
  // The bytes compared as unsigned values, byte 0 first.
  std::strong_ordering operator<=>(const uuid_u &other) const;

 private:
  uint8_t data_[static_size];
};

uuid_u nil_uuid();

// A random (version 4) identifier: each thread hashes its own 128-bit counter, seeded from the operating system's
// random source on the thread's first call and incremented for every identifier.
uuid_u generate_uuid();

// 36 lower-case hexadecimal characters, with '-' before bytes 4, 6, 8 and 10.
std::string uuid_to_str(const uuid_u &id);

// Accepts exactly the text form, with hexadecimal digits of either case. On false the destination is not to be used.
bool parse_uuid(const std::string &text, uuid_u *out);
// The same; throws std::runtime_error("invalid uuid") for a text that is not a valid text form.
uuid_u parse_uuid(const std::string &text);

void debug_print(printf_buffer_t *buf, const uuid_u &id);

// The version-independent form, for use before a version has been agreed on.
void serialize_universal(write_message_t *wm, const uuid_u &id);
archive_result_t deserialize_universal(read_stream_t *s, uuid_u *id);

ARCHIVE_SAME_IN_EVERY_VERSION(uuid_u, serialize_universal, deserialize_universal)

template <cluster_version_t W>
constexpr size_t serialized_size(const uuid_u &) {
  return uuid_u::static_size;
}
