// The names of cluster members: generation, text form, order and wire form of server and peer ids.

#include "rpc/connectivity/server_id.hpp"

#include "base/containers/printf_buffer.hpp"
#include "base/errors.hpp"

namespace {

// The wire form has no separate field for the proxy flag; it travels inside the uuid, in bit 0x40
// of byte 8. Writer and reader must agree on both constants, and a uuid that already uses this bit
// cannot be sent.
constexpr size_t proxy_flag_byte = 8;
constexpr uint8_t proxy_flag_bit = 0x40;
const char proxy_prefix[] = "proxy-";
// Leaves out the terminating NUL, so the length is 6.
constexpr size_t proxy_prefix_length = sizeof(proxy_prefix) - 1;

}  // namespace

server_id_t::server_id_t() : uuid_(nil_uuid()), proxy_(false) {}

server_id_t server_id_t::generate_server_id() { return from_uuid(generate_uuid()); }

server_id_t server_id_t::generate_proxy_id() { return from_proxy_uuid(generate_uuid()); }

server_id_t server_id_t::from_uuid(const uuid_u &uuid) {
  server_id_t id;
  id.uuid_ = uuid;
  id.proxy_ = false;
  return id;
}

server_id_t server_id_t::from_proxy_uuid(const uuid_u &uuid) {
  server_id_t id;
  id.uuid_ = uuid;
  id.proxy_ = true;
  return id;
}

std::string server_id_t::print() const { return (proxy_ ? proxy_prefix : "") + uuid_to_str(uuid_); }

bool server_id_t::parse(const std::string &text, server_id_t *out) {
  // Text shorter than the prefix simply compares unequal, so it goes to parse_uuid whole. The
  // match is case-sensitive.
  const bool proxy = text.compare(0, proxy_prefix_length, proxy_prefix) == 0;
  uuid_u uuid;
  if (!parse_uuid(proxy ? text.substr(proxy_prefix_length) : text, &uuid)) {
    return false;
  }
  // The wire form keeps the proxy flag in this bit, so an id whose uuid has it set could never be written.
  if ((uuid.data()[proxy_flag_byte] & proxy_flag_bit) != 0) {
    return false;
  }
  *out = proxy ? from_proxy_uuid(uuid) : from_uuid(uuid);
  return true;
}

// Proxies sort before all other ids. Within one kind the operands are swapped, so the id with the
// greater uuid comes first.
std::strong_ordering server_id_t::operator<=>(const server_id_t &other) const {
  if (proxy_ != other.proxy_) {
    return proxy_ ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return other.uuid_ <=> uuid_;
}

void serialize_server_id(write_message_t *wm, const server_id_t &id) {
  uuid_u flagged_uuid = id.get_uuid();
  // Must run before the flag is added: with the bit already set, a non-proxy id would be read back
  // as a proxy with a different uuid.
  guarantee((flagged_uuid.data()[8] & 0x40) == 0);
  if (id.is_proxy()) {
    // Changes only the local copy. For example, byte 0x80 goes out as 0xC0.
    flagged_uuid.data()[proxy_flag_byte] |= proxy_flag_bit;
  }
  serialize_universal(wm, flagged_uuid);
}

archive_result_t deserialize_server_id(read_stream_t *s, server_id_t *id) {
  uuid_u flagged_uuid;
  const archive_result_t res = deserialize_universal(s, &flagged_uuid);
  // On a failed read *id keeps its old value.
  if (res != archive_result_t::SUCCESS) {
    return res;
  }
  if ((flagged_uuid.data()[proxy_flag_byte] & proxy_flag_bit) != 0) {
    // Clears the flag to restore the original uuid, 0xC0 back to 0x80, so the id equals the one
    // that was written.
    flagged_uuid.data()[proxy_flag_byte] &= static_cast<uint8_t>(~proxy_flag_bit);
    *id = server_id_t::from_proxy_uuid(flagged_uuid);
  } else {
    *id = server_id_t::from_uuid(flagged_uuid);
  }
  return archive_result_t::SUCCESS;
}

void debug_print(printf_buffer_t *buf, const server_id_t &id) { buf->appendf("%s", id.print().c_str()); }

// Peer ids carry no proxy flag, so the uuid is written unchanged and no bit is reserved.
void serialize_peer_id(write_message_t *wm, const peer_id_t &id) { serialize_universal(wm, id.get_uuid()); }

archive_result_t deserialize_peer_id(read_stream_t *s, peer_id_t *id) {
  uuid_u uuid;
  const archive_result_t res = deserialize_universal(s, &uuid);
  if (res != archive_result_t::SUCCESS) {
    return res;
  }
  *id = peer_id_t(uuid);
  return archive_result_t::SUCCESS;
}

void debug_print(printf_buffer_t *buf, const peer_id_t &id) { debug_print(buf, id.get_uuid()); }
