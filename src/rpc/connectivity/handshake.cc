// The byte forms of the cluster handshake and the resolution of a peer's version.

#include "rpc/connectivity/handshake.hpp"

#include <algorithm>
#include <vector>

#include "base/archive/stl_types.hpp"
#include "base/errors.hpp"
#include "base/utils.hpp"

// Turns this side's hello, handshake results and routing tables into bytes, and interprets what
// the peer sends in return. run_handshake writes the hello whole, then takes the peer's apart in
// the same order: read_cluster_header, the version text through resolve_peer_version, then the
// remaining fields. These steps share one stream, so each must consume exactly its own bytes. A
// refusal travels as a handshake_result_t, and limited_read_stream_t caps what a table or result
// may take from the stream.
const std::string cluster_proto_header = "Quillmoor cluster\n";
const std::string cluster_version_string = "2.3.0";
const std::string cluster_arch_bitsize = "32bit";
const std::string cluster_build_mode = "release";
const std::string cluster_secured_header = "Quillmoor secured\n";

namespace {

// The dot-separated parts of a version text as numbers; empty when a part is not a whole base-10 number.
std::optional<std::vector<int64_t>> parse_version_parts(const std::string &text) {
  std::vector<int64_t> parts;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    const std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    int64_t value;
    if (!strtoi64_strict(part, 10, &value)) {
      return std::nullopt;
    }
    parts.push_back(value);
    if (dot == std::string::npos) {
      return parts;
    }
    start = dot + 1;
  }
}

}  // namespace

handshake_result_t handshake_result_t::success() { return handshake_result_t(); }

handshake_result_t handshake_result_t::error(handshake_result_code_t code, const std::string &additional_info) {
  guarantee(code != handshake_result_code_t::SUCCESS);
  guarantee(code != handshake_result_code_t::UNKNOWN_ERROR);
  handshake_result_t r;
  r.code_ = code;
  r.error_code_text_ = handshake_result_code_text(code);
  r.additional_info_ = additional_info;
  return r;
}

std::string handshake_result_t::get_error_reason() const {
  const std::string code_text =
      code_ == handshake_result_code_t::UNKNOWN_ERROR ? error_code_text_ : handshake_result_code_text(code_);
  return code_text + " (" + additional_info_ + ")";
}

const char *handshake_result_code_text(handshake_result_code_t code) {
  switch (code) {
    case handshake_result_code_t::SUCCESS:
      return "success";
    case handshake_result_code_t::UNRECOGNIZED_VERSION:
      return "unrecognized or incompatible version";
    case handshake_result_code_t::INCOMPATIBLE_ARCHITECTURE:
      return "incompatible architecture";
    case handshake_result_code_t::INCOMPATIBLE_BUILD_MODE:
      return "incompatible build mode";
    case handshake_result_code_t::NO_ADMIN_PASSWORD:
      return "no admin password";
    case handshake_result_code_t::UNKNOWN_ERROR:
      break;
  }
  // UNKNOWN_ERROR must not get here: error() refuses it, and get_error_reason() uses the stored
  // text instead.
  unreachable();
}

void serialize_handshake_result(write_message_t *wm, const handshake_result_t &r) {
  guarantee(r.code_ != handshake_result_code_t::UNKNOWN_ERROR, "Cannot serialize an unknown handshake result code");
  serialize_universal(wm, static_cast<uint8_t>(r.code_));
  serialize<cluster_version_t::CLUSTER>(wm, r.error_code_text_);
  serialize<cluster_version_t::CLUSTER>(wm, r.additional_info_);
}

archive_result_t deserialize_handshake_result(read_stream_t *s, handshake_result_t *r) {
  uint8_t code;
  archive_result_t res = deserialize_universal(s, &code);
  if (res != archive_result_t::SUCCESS) {
    return res;
  }
  // Byte 4 becomes NO_ADMIN_PASSWORD, while 5 and 200 both become UNKNOWN_ERROR, so the cast
  // yields only named values. The code is set before the texts are read, so *r is partly filled
  // when a later read fails.
  r->code_ = code >= static_cast<uint8_t>(handshake_result_code_t::UNKNOWN_ERROR)
                 ? handshake_result_code_t::UNKNOWN_ERROR
                 : static_cast<handshake_result_code_t>(code);
  res = deserialize<cluster_version_t::CLUSTER>(s, &r->error_code_text_);
  if (res != archive_result_t::SUCCESS) {
    return res;
  }
  return deserialize<cluster_version_t::CLUSTER>(s, &r->additional_info_);
}

cluster_header_kind_t read_cluster_header(read_stream_t *s) {
  bool plain = true;
  bool secured = true;
  // Reading single bytes leaves the stream exactly at the first byte after the header. One index
  // serves both texts, which must therefore stay equally long; 'c' against 's' at index 10 decides
  // between them.
  for (size_t i = 0; i < cluster_proto_header.size(); ++i) {
    char c;
    const int64_t res = s->read(&c, 1);
    if (res == -1) {
      return cluster_header_kind_t::closed;
    }
    plain = plain && res == 1 && c == cluster_proto_header[i];
    secured = secured && res == 1 && c == cluster_secured_header[i];
    if (!plain && !secured) {
      return cluster_header_kind_t::invalid;
    }
  }
  return plain ? cluster_header_kind_t::plain : cluster_header_kind_t::secured;
}

void serialize_hello_string(write_message_t *wm, const std::string &s) {
  serialize_universal(wm, static_cast<uint64_t>(s.size()));
  wm->append(s.data(), static_cast<int64_t>(s.size()));
}

// Header and version come first, in encodings tied to no cluster version, so a peer can judge the
// version before it reads a field whose form depends on one. The order is that of the reads in
// run_handshake; changing it here alone breaks the handshake.
void serialize_hello(write_message_t *wm, const server_id_t &server_id, bool admin_password_flag,
                     const peer_id_t &peer_id, const std::set<host_and_port_t> &own_addresses) {
  wm->append(cluster_proto_header.data(), static_cast<int64_t>(cluster_proto_header.size()));
  serialize_hello_string(wm, cluster_version_string);
  serialize<cluster_version_t::CLUSTER>(wm, server_id);
  serialize_hello_string(wm, cluster_arch_bitsize);
  serialize_hello_string(wm, cluster_build_mode);
  serialize_universal(wm, admin_password_flag);
  serialize<cluster_version_t::CLUSTER>(wm, peer_id);
  serialize<cluster_version_t::CLUSTER>(wm, own_addresses);
}

std::optional<cluster_version_t> resolve_peer_version(const std::string &text) {
  if (text == cluster_version_string) {
    return cluster_version_t::CLUSTER;
  }
  const std::optional<std::vector<int64_t>> parts = parse_version_parts(text);
  const std::optional<std::vector<int64_t>> own = parse_version_parts(cluster_version_string);
  guarantee(own.has_value());
  if (parts && *parts > *own) {
    return cluster_version_t::CLUSTER;
  }
  return std::nullopt;
}

bool peer_version_understands_refusal(const std::string &text) {
  const std::optional<std::vector<int64_t>> parts = parse_version_parts(text);
  if (!parts) {
    return false;
  }
  // A successful parse holds at least one part, so index 0 exists. 1.14 and 2 pass; 1.9 fails, and
  // so does a bare 1, which has no second part.
  const int64_t major = (*parts)[0];
  return major > 1 || (major == 1 && parts->size() > 1 && (*parts)[1] >= 14);
}

void serialize_routing_table(write_message_t *wm, const routing_table_message_t &table) {
  serialize<cluster_version_t::CLUSTER>(wm, table);
}

archive_result_t deserialize_routing_table(read_stream_t *s, routing_table_message_t *table) {
  return deserialize<cluster_version_t::CLUSTER>(s, table);
}

int64_t limited_read_stream_t::read(void *p, int64_t n) {
  // A spent limit shows up as a failed read, not as the end of the stream.
  if (remaining_ == 0) {
    return -1;
  }
  // With 10 bytes left, a request for 16 is passed on as 10; if 4 arrive, 6 remain.
  const int64_t res = inner_->read(p, std::min(n, remaining_));
  if (res > 0) {
    remaining_ -= res;
  }
  return res;
}
