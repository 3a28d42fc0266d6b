// Identifiers: their values, random and name-based generation, the text form and the archive encoding.

#include "core/uuid.hpp"

#include <string.h>

#include <array>
#include <stdexcept>

#include "base/containers/printf_buffer.hpp"
#include "base/utils.hpp"
#include "core/crypto/hash.hpp"

namespace {

constexpr uint8_t unset_bytes[uuid_u::static_size] = {'U', 'N', 'S', 'E', 'T', '_', 'U', 'U',
                                                      'I', 'D', '_', '_', '_', '_', '_', 0};

// The state of one thread's generator of random identifiers.
struct uuid_generator_state_t {
  bool seeded = false;
  uint8_t counter[uuid_u::static_size];
};

thread_local uuid_generator_state_t uuid_generator_state;

// Byte 6 takes the version in its high nibble; byte 8 takes the variant bits 10 of RFC 4122.
uuid_u uuid_from_digest(const uint8_t *input, size_t size, uint8_t version) {
  static_assert(crypto::sha1_size >= uuid_u::static_size);
  const std::array<unsigned char, crypto::sha1_size> digest = crypto::sha1(input, size);
  uuid_u id;
  memcpy(id.data(), digest.data(), uuid_u::static_size);
  id.data()[6] = (id.data()[6] & 0x0F) | version;
  id.data()[8] = (id.data()[8] & 0x3F) | 0x80;
  return id;
}

}  // namespace

uuid_u::uuid_u() { memcpy(data_, unset_bytes, static_size); }

bool uuid_u::is_unset() const { return memcmp(data_, unset_bytes, static_size) == 0; }

bool uuid_u::is_nil() const {
  for (uint8_t byte : data_) {
    if (byte != 0)
      return false;
  }
  return true;
}

uuid_u uuid_u::from_hash(const uuid_u &namespace_id, const std::string &name) {
  std::string input(reinterpret_cast<const char *>(namespace_id.data()), static_size);
  input += name;
  return uuid_from_digest(reinterpret_cast<const uint8_t *>(input.data()), input.size(), 0x50);
}

bool uuid_u::operator==(const uuid_u &other) const { return memcmp(data_, other.data_, static_size) == 0; }

std::strong_ordering uuid_u::operator<=>(const uuid_u &other) const {
  // memcmp compares the bytes as unsigned char.
  return memcmp(data_, other.data_, static_size) <=> 0;
}

uuid_u nil_uuid() {
  uuid_u id;
  memset(id.data(), 0, uuid_u::static_size);
  return id;
}

uuid_u generate_uuid() {
  uuid_generator_state_t *state = &uuid_generator_state;
  if (!state->seeded) {
    get_random_bytes(state->counter, sizeof(state->counter));
    state->seeded = true;
  }
  uint8_t input[uuid_u::static_size];
  memcpy(input, state->counter, sizeof(input));
  // The next call hashes the counter plus one, as a 128-bit big-endian number.
  for (int i = uuid_u::static_size - 1; i >= 0; --i) {
    if (++state->counter[i] != 0)
      break;
  }
  return uuid_from_digest(input, sizeof(input), 0x40);
}

std::string uuid_to_str(const uuid_u &id) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (size_t i = 0; i < uuid_u::static_size; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10)
      text += '-';
    text += digits[id.data()[i] >> 4];
    text += digits[id.data()[i] & 0x0F];
  }
  return text;
}

bool parse_uuid(const std::string &text, uuid_u *out) {
  if (text.size() != 36)
    return false;
  size_t pos = 0;
  for (size_t i = 0; i < uuid_u::static_size; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      if (text[pos] != '-')
        return false;
      ++pos;
    }
    int high, low;
    if (!hex_digit_to_int(text[pos], &high) || !hex_digit_to_int(text[pos + 1], &low))
      return false;
    out->data()[i] = static_cast<uint8_t>(high * 16 + low);
    pos += 2;
  }
  return true;
}

uuid_u parse_uuid(const std::string &text) {
  uuid_u id;
  if (!parse_uuid(text, &id))
    throw std::runtime_error("invalid uuid");
  return id;
}

void debug_print(printf_buffer_t *buf, const uuid_u &id) { buf->appendf("%s", uuid_to_str(id).c_str()); }

void serialize_universal(write_message_t *wm, const uuid_u &id) { wm->append(id.data(), uuid_u::static_size); }

archive_result_t deserialize_universal(read_stream_t *s, uuid_u *id) { return archive_internal::read_image(s, id); }
