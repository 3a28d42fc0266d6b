#pragma once
// The errors of geometry values: a broken GeoJSON rule, a failed conversion or test. Coordinates and radii outside
// their allowed range are the one narrower kind, so that callers can catch every geometry error as one type.

#include <exception>
#include <string>
#include <utility>

class geo_exception_t : public std::exception {
 public:
  explicit geo_exception_t(std::string msg) : msg_(std::move(msg)) {}
  const char *what() const noexcept override { return msg_.c_str(); }

 private:
  std::string msg_;
};

class geo_range_exception_t : public geo_exception_t {
 public:
  explicit geo_range_exception_t(std::string msg) : geo_exception_t(std::move(msg)) {}
};
