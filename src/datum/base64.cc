// The base64 encoder and decoder of binary values.
#include "datum/base64.hpp"

#include "core/crypto/base64_alphabet.hpp"
#include "datum/error.hpp"

namespace {

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string encode_base64(const char *data, size_t len) {
  std::string out;
  if (len == 0) {
    return out;
  }
  // Four characters for three bytes and two for every 76 of them, rounded up.
  out.reserve((52 * len + 39) / 38);
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(data);
  size_t i = 0;
  for (; len - i > 3; i += 3) {
    crypto::append_base64_group(bytes + i, 0, &out);
    if (out.size() % 78 == 76) {
      out += "\r\n";
    }
  }
  // The last one to three bytes, padded, and never followed by a line break.
  size_t remaining = len - i;
  unsigned char last[3] = {0, 0, 0};
  for (size_t j = 0; j < remaining; ++j) {
    last[j] = bytes[i + j];
  }
  crypto::append_base64_group(last, 3 - remaining, &out);
  return out;
}

std::string decode_base64(const char *data, size_t len) {
  std::string out;
  out.reserve(3 * (len / 4));
  size_t i = 0;
  for (;;) {
    // A group of up to four sextets; white space inside it is skipped, and a '=' ends it unread.
    unsigned sextets[4] = {0, 0, 0, 0};
    size_t k = 0;
    while (k < 4 && i < len && data[i] != '=') {
      char c = data[i++];
      if (is_white_space(c)) {
        continue;
      }
      int sextet = crypto::base64_sextet(c);
      if (sextet < 0) {
        rfail_datum(ql::base_exc_t::QUERY_LOGIC, "Invalid base64 character found: '%c'.", c);
      }
      sextets[k++] = sextet;
    }
    if (k == 1) {
      rfail_datum(ql::base_exc_t::QUERY_LOGIC,
                  "Invalid base64 length: 1 character remaining, cannot decode a full byte.");
    }
    char group[3];
    crypto::base64_group_bytes(sextets, group);
    if (k > 1) {
      out.append(group, k - 1);
    }
    if (i == len) {
      return out;
    }
    if (data[i] == '=') {
      break;
    }
  }
  // Only padding and white space may follow the first '='.
  for (; i < len; ++i) {
    if (data[i] != '=' && !is_white_space(data[i])) {
      rfail_datum(ql::base_exc_t::QUERY_LOGIC, "Invalid base64 format, data found after padding character '='.");
    }
  }
  return out;
}
