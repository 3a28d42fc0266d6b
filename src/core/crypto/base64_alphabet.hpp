#pragma once
// The standard base64 alphabet and its groups of three bytes as four characters, shared by the codecs of the crypto
// glue and of binary values.

#include <stddef.h>

#include <string>

namespace crypto {

// The 6-bit value that an alphabet character stands for, or -1 for any other character.
int base64_sextet(char c);

// Appends the four characters of bytes[0..2], the last `padding` (0 to 2) of them replaced by '='; the bytes that
// padding stands for must be zero.
void append_base64_group(const unsigned char bytes[3], size_t padding, std::string *out);

// The three bytes of a group of four 6-bit values, most significant first.
void base64_group_bytes(const unsigned sextets[4], char bytes[3]);

}  // namespace crypto
