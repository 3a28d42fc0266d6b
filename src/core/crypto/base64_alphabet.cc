// The base64 alphabet and the conversion of its groups.
#include "core/crypto/base64_alphabet.hpp"

namespace crypto {

namespace {

const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

// Inverts the alphabet table by character ranges, so the two must change together: 'b' gives 1 +
// 26 = 27, its index there. The padding '=' gives -1 too.
int base64_sextet(char c) {
  if (c >= 'A' && c <= 'Z') {
    return c - 'A';
  }
  if (c >= 'a' && c <= 'z') {
    return c - 'a' + 26;
  }
  if (c >= '0' && c <= '9') {
    return c - '0' + 52;
  }
  if (c == '+') {
    return 62;
  }
  if (c == '/') {
    return 63;
  }
  return -1;
}

// The single byte 'M' (0x4D) with padding 2 gives the indexes 19 and 16, then two '=', hence
// "TQ==".
void append_base64_group(const unsigned char bytes[3], size_t padding, std::string *out) {
  char group[4] = {
      alphabet[bytes[0] >> 2],
      alphabet[((bytes[0] & 0x03) << 4) | (bytes[1] >> 4)],
      alphabet[((bytes[1] & 0x0F) << 2) | (bytes[2] >> 6)],
      alphabet[bytes[2] & 0x3F],
  };
  for (size_t i = 4 - padding; i < 4; ++i) {
    group[i] = '=';
  }
  out->append(group, 4);
}

void base64_group_bytes(const unsigned sextets[4], char bytes[3]) {
  // Each sextet must be below 64. For "TQ==", 19 and 16 give 76 | 1 = 77, which is 'M' again.
  bytes[0] = static_cast<char>((sextets[0] << 2) | (sextets[1] >> 4));
  bytes[1] = static_cast<char>(((sextets[1] & 0x0F) << 4) | (sextets[2] >> 2));
  bytes[2] = static_cast<char>(((sextets[2] & 0x03) << 6) | sextets[3]);
}

}  // namespace crypto
