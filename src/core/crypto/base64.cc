// The strict base64 codec of the crypto glue.
#include "core/crypto/base64.hpp"

#include "core/crypto/base64_alphabet.hpp"
#include "core/crypto/error.hpp"

namespace crypto {

namespace {

[[noreturn]] void refuse(const std::string &text) { throw error_t("Invalid padding in `" + text + "`"); }

}  // namespace

std::string base64_encode(const std::string &bytes) {
  std::string out;
  out.reserve(4 * ((bytes.size() + 2) / 3));
  const unsigned char *data = reinterpret_cast<const unsigned char *>(bytes.data());
  size_t i = 0;
  for (; bytes.size() - i >= 3; i += 3) {
    append_base64_group(data + i, 0, &out);
  }
  const size_t remaining = bytes.size() - i;
  if (remaining > 0) {
    unsigned char last[3] = {0, 0, 0};
    for (size_t j = 0; j < remaining; ++j) {
      last[j] = data[i + j];
    }
    append_base64_group(last, 3 - remaining, &out);
  }
  return out;
}

std::string base64_decode(const std::string &text) {
  std::string out;
  out.reserve((text.size() / 4) * 3);
  size_t i = 0;
  while (i < text.size()) {
    // A group of four characters, or the ones before a '='.
    unsigned sextets[4] = {0, 0, 0, 0};
    size_t k = 0;
    for (; k < 4 && i < text.size() && text[i] != '='; ++k, ++i) {
      const int sextet = base64_sextet(text[i]);
      if (sextet < 0) {
        refuse(text);
      }
      sextets[k] = sextet;
    }
    char bytes[3];
    base64_group_bytes(sextets, bytes);
    if (k == 4) {
      out.append(bytes, 3);
      continue;
    }
    // The text ended inside the group, or a '=' stands at position k: only "xxx=" and "xx==" may end the text.
    const size_t left = text.size() - i;
    if ((k == 3 && left == 1) || (k == 2 && left == 2 && text[i + 1] == '=')) {
      out.append(bytes, k - 1);
      return out;
    }
    refuse(text);
  }
  return out;
}

}  // namespace crypto
