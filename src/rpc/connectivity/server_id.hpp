#pragma once
// The names of cluster members: server_id_t names a server for good (stored in its metadata, and telling a proxy
// from a data server), peer_id_t one running process. Both are 16-byte uuids; a server id carries its proxy flag in
// bit 0x40 of byte 8 on the wire. Ordered containers of either sort by descending uuid bytes (proxies first).

#include <compare>
#include <string>

#include "base/archive/archive.hpp"
#include "core/uuid.hpp"

class printf_buffer_t;

class server_id_t {
 public:
  // The nil uuid, not a proxy.
  server_id_t();

  static server_id_t generate_server_id();
  static server_id_t generate_proxy_id();
  static server_id_t from_uuid(const uuid_u &uuid);
  static server_id_t from_proxy_uuid(const uuid_u &uuid);

  const uuid_u &get_uuid() const { return uuid_; }
  bool is_proxy() const { return proxy_; }

  // The uuid text, after "proxy-" for a proxy.
  std::string print() const;
  // "proxy-" and a uuid text, or a uuid text alone; on false *out is untouched.
  static bool parse(const std::string &text, server_id_t *out);

  bool operator==(const server_id_t &other) const = default;
  // Proxies first; within one kind, the greater uuid bytes first.
  std::strong_ordering operator<=>(const server_id_t &other) const;

 private:
  uuid_u uuid_;
  bool proxy_;
};

void serialize_server_id(write_message_t *wm, const server_id_t &id);
archive_result_t deserialize_server_id(read_stream_t *s, server_id_t *id);

ARCHIVE_SAME_IN_EVERY_VERSION(server_id_t, serialize_server_id, deserialize_server_id)

void debug_print(printf_buffer_t *buf, const server_id_t &id);

class peer_id_t {
 public:
  // The nil uuid: no peer.
  peer_id_t() : uuid_(nil_uuid()) {}
  explicit peer_id_t(const uuid_u &uuid) : uuid_(uuid) {}

  const uuid_u &get_uuid() const { return uuid_; }
  bool is_nil() const { return uuid_.is_nil(); }

  bool operator==(const peer_id_t &other) const = default;
  // The greater uuid bytes first.
  std::strong_ordering operator<=>(const peer_id_t &other) const { return other.uuid_ <=> uuid_; }

 private:
  uuid_u uuid_;
};

void serialize_peer_id(write_message_t *wm, const peer_id_t &id);
archive_result_t deserialize_peer_id(read_stream_t *s, peer_id_t *id);

ARCHIVE_SAME_IN_EVERY_VERSION(peer_id_t, serialize_peer_id, deserialize_peer_id)

void debug_print(printf_buffer_t *buf, const peer_id_t &id);
