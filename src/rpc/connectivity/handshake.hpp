#pragma once
// The byte forms of the cluster handshake: the hello each side sends first (header, version, server id,
// architecture, build mode, admin password flag, peer id, own addresses), the result each side answers with, and
// the routing table the two swap at the end; with the resolution of a peer's version text and the stream limit
// that keeps a peer's tables from costing more than a bounded amount of memory.

#include <stdint.h>

#include <map>
#include <optional>
#include <set>
#include <string>

#include "base/archive/archive.hpp"
#include "io/network/address.hpp"
#include "rpc/connectivity/server_id.hpp"

// The fixed texts of the hello. The header goes out as its raw bytes; the others as u64-strings (an 8-byte length,
// then the bytes).
extern const std::string cluster_proto_header;
extern const std::string cluster_version_string;
extern const std::string cluster_arch_bitsize;
extern const std::string cluster_build_mode;
// What a server with a cluster secret opens every connection with instead (the hello follows only once both sides
// proved the secret); as long as the hello's header, and the same up to its eleventh byte.
extern const std::string cluster_secured_header;

enum class cluster_header_kind_t { plain, secured, invalid, closed };
// Reads the other side's header one byte at a time and tells which of the two it is: `invalid` when the stream ends
// or a byte differs from both, `closed` when a read fails.
cluster_header_kind_t read_cluster_header(read_stream_t *s);

// The longest version, architecture or build-mode text a peer may send.
constexpr uint64_t max_hello_string_size = 4096;

// The most bytes that a peer's address list or routing table may take; a longer one is a bad handshake.
constexpr int64_t max_handshake_table_size = int64_t{16} << 20;

enum class handshake_result_code_t : int32_t {
  SUCCESS = 0,
  UNRECOGNIZED_VERSION = 1,
  INCOMPATIBLE_ARCHITECTURE = 2,
  INCOMPATIBLE_BUILD_MODE = 3,
  NO_ADMIN_PASSWORD = 4,
  // Only made when a peer sent a code this side does not know.
  UNKNOWN_ERROR = 5,
};

class handshake_result_t {
 public:
  static handshake_result_t success();
  // Neither SUCCESS nor UNKNOWN_ERROR; the error code text is the code's own.
  static handshake_result_t error(handshake_result_code_t code, const std::string &additional_info);

  handshake_result_code_t get_code() const { return code_; }

  // The code's text (the peer's own text for UNKNOWN_ERROR), then " (", the additional info and ")".
  std::string get_error_reason() const;

 private:
  friend void serialize_handshake_result(write_message_t *wm, const handshake_result_t &r);
  friend archive_result_t deserialize_handshake_result(read_stream_t *s, handshake_result_t *r);

  handshake_result_t() : code_(handshake_result_code_t::SUCCESS) {}

  handshake_result_code_t code_;
  std::string error_code_text_;
  std::string additional_info_;
};

// The code as one byte, then the error code text and the additional info as strings. Writing UNKNOWN_ERROR is a
// broken invariant; reading a code byte of 5 or more gives UNKNOWN_ERROR.
void serialize_handshake_result(write_message_t *wm, const handshake_result_t &r);
archive_result_t deserialize_handshake_result(read_stream_t *s, handshake_result_t *r);

// The text of a code; not for UNKNOWN_ERROR.
const char *handshake_result_code_text(handshake_result_code_t code);

// An 8-byte length, then the bytes.
void serialize_hello_string(write_message_t *wm, const std::string &s);

// The whole hello of this side.
void serialize_hello(write_message_t *wm, const server_id_t &server_id, bool admin_password_flag,
                     const peer_id_t &peer_id, const std::set<host_and_port_t> &own_addresses);

// The version a peer's version text stands for: the exact current text, or any newer release (dot-separated
// base-10 numbers that compare greater, part by part), is the current version; anything else is not accepted.
std::optional<cluster_version_t> resolve_peer_version(const std::string &text);
// Whether a refusal of the version is worth telling the peer: its text is numbers and at least release 1.14.
bool peer_version_understands_refusal(const std::string &text);

// From peer id to the peer's host entries, in peer-id order.
typedef std::map<peer_id_t, std::set<host_and_port_t>> routing_table_message_t;

void serialize_routing_table(write_message_t *wm, const routing_table_message_t &table);
archive_result_t deserialize_routing_table(read_stream_t *s, routing_table_message_t *table);

// Reads at most a fixed number of bytes from another stream; past them every read fails.
class limited_read_stream_t : public read_stream_t {
 public:
  limited_read_stream_t(read_stream_t *inner, int64_t limit) : inner_(inner), remaining_(limit) {}
  int64_t read(void *p, int64_t n) override;

 private:
  read_stream_t *inner_;
  int64_t remaining_;
};
