#pragma once
// The base64 codec of the crypto glue (login nonces, salts and proofs): the standard alphabet with '=' padding and no
// line breaks. The decoder accepts exactly that form and throws crypto::error_t for anything else.

#include <string>

namespace crypto {

std::string base64_encode(const std::string &bytes);
std::string base64_decode(const std::string &text);

}  // namespace crypto
