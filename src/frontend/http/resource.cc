// Request paths and their components.

#include "frontend/http/resource.hpp"

#include <string.h>

#include <stdexcept>

#include "base/errors.hpp"

// The component runs from start_ to the next "/" or, for the last one, to path_end_. Two adjacent
// slashes give an empty string: "/a//b" reads as "a", "" and "b".
std::string http_resource_t::iterator::operator*() const {
  guarantee(!at_end_, "the end of a path has no component");
  const void *slash = memchr(start_, '/', path_end_ - start_);
  const char *component_end = slash == nullptr ? path_end_ : static_cast<const char *>(slash);
  return std::string(start_, component_end);
}

// Running out of slashes is what ends the walk, not start_ reaching path_end_. For "/a/" the step
// from "a" leaves start_ equal to path_end_ with at_end_ still false, which is the empty last
// component; the next step finds no slash and sets at_end_.
http_resource_t::iterator &http_resource_t::iterator::operator++() {
  guarantee(!at_end_, "stepping past the end of a path");
  const void *slash = memchr(start_, '/', path_end_ - start_);
  if (slash == nullptr) {
    start_ = path_end_;
    at_end_ = true;
  } else {
    start_ = static_cast<const char *>(slash) + 1;
  }
  return *this;
}

http_resource_t::iterator http_resource_t::iterator::operator++(int) {
  iterator before = *this;
  ++*this;
  return before;
}

// Compares positions, not text, so iterators over two separate copies of the same path differ.
// Default-constructed iterators are equal, which makes begin() equal end() in a resource without a
// path.
bool http_resource_t::iterator::operator==(const iterator &other) const {
  return at_end_ == other.at_end_ && path_end_ == other.path_end_ && (at_end_ || start_ == other.start_);
}

http_resource_t::http_resource_t() : val_size_(0) {}

http_resource_t::http_resource_t(const std::string &path) : http_resource_t(path.data(), path.size()) {}

http_resource_t::http_resource_t(const char *bytes, size_t size) : val_size_(0) {
  if (!assign(bytes, size)) {
    throw std::invalid_argument(std::string(bytes, size));
  }
}

// The iterators point into the shared text, so val_ is copied along with them to keep it alive.
// resource_start has to come from `from` or from a resource sharing its text.
http_resource_t::http_resource_t(const http_resource_t &from, const iterator &resource_start)
    : val_(from.val_), val_size_(from.val_size_), b_(resource_start), e_(from.e_) {}

bool http_resource_t::assign(const std::string &path) { return assign(path.data(), path.size()); }

bool http_resource_t::assign(const char *bytes, size_t size) {
  if (size == 0 || bytes[0] != '/') {
    return false;
  }
  // The new text is filled before val_ lets go of the old one, so bytes may point into the path
  // being replaced.
  std::shared_ptr<char[]> copy(new char[size]);
  memcpy(copy.get(), bytes, size);
  val_ = std::move(copy);
  val_size_ = size;
  const char *path_end = val_.get() + size;
  b_ = iterator(val_.get() + 1, path_end, false);
  e_ = iterator(path_end, path_end, true);
  return true;
}

std::string http_resource_t::as_string(const iterator &it) const {
  if (it.at_end_) {
    return std::string();
  }
  // Stepping back one byte stays inside the text because begin() starts at byte 1. In "/a/b" the
  // component "b" starts at byte 3, so the result starts at byte 2 and is "/b".
  const char *sub_resource = it.start_ - 1;
  const std::shared_ptr<const char[]> &val = val_;
  const size_t val_size = val_size_;
  guarantee(sub_resource >= val.get() && sub_resource < val.get() + val_size);
  return std::string(sub_resource, val.get() + val_size);
}
