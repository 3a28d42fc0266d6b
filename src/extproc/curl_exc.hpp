#pragma once
// The failure to set up an HTTP transfer or to read its response, whose text becomes the request's error.

#include <exception>
#include <string>
#include <utility>

class curl_exc_t : public std::exception {
 public:
  explicit curl_exc_t(std::string message) : message_(std::move(message)) {}
  const char *what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};
