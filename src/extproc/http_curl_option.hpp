#pragma once
// Setting the options of a libcurl transfer handle: a refused option, or text that libcurl would cut short at a NUL
// byte, fails the set-up with a curl_exc_t that names the option.

#include <curl/curl.h>

#include <string>

#include "base/containers/printf_buffer.hpp"
#include "extproc/curl_exc.hpp"

template <class value_t>
void set_curl_option(CURL *handle, CURLoption option, value_t value, const char *label) {
  const CURLcode code = curl_easy_setopt(handle, option, value);
  if (code != CURLE_OK)
    throw curl_exc_t(strprintf("set option %s, '%s'", label, curl_easy_strerror(code)));
}

// The text as libcurl reads it, a C string; throws curl_exc_t "<label> holds a NUL byte" when the text has one.
inline const char *curl_text(const std::string &text, const char *label) {
  if (text.find('\0') != std::string::npos)
    throw curl_exc_t(strprintf("%s holds a NUL byte", label));
  return text.c_str();
}

inline void set_curl_text(CURL *handle, CURLoption option, const std::string &text, const char *label) {
  set_curl_option(handle, option, curl_text(text, label), label);
}
