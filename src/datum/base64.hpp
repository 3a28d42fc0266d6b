#pragma once
// The base64 text of binary values: the standard alphabet with '=' padding and a line break ("\r\n") after every 76
// characters. The decoder skips white space anywhere and accepts missing padding, and refuses everything else with a
// QUERY_LOGIC datum error.

#include <stddef.h>

#include <string>

std::string encode_base64(const char *data, size_t len);
std::string decode_base64(const char *data, size_t len);

inline std::string encode_base64(const std::string &data) { return encode_base64(data.data(), data.size()); }
inline std::string decode_base64(const std::string &data) { return decode_base64(data.data(), data.size()); }
