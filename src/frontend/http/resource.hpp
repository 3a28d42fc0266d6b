#pragma once
// The path of an HTTP request: an immutable text beginning with "/", shared by its copies, seen as the components
// between its slashes (empty ones included). A resource can start at any component of another one, which is how a
// router hands the rest of a path to the application behind a route.

#include <stddef.h>

#include <cstddef>
#include <iterator>
#include <memory>
#include <string>

class http_resource_t {
 public:
  // Walks the components: the text after the leading "/" cut at every "/".
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string;

    iterator() : start_(nullptr), path_end_(nullptr), at_end_(true) {}

    // The component's text.
    std::string operator*() const;
    iterator &operator++();
    iterator operator++(int);
    bool operator==(const iterator &other) const;
    bool operator!=(const iterator &other) const { return !(*this == other); }

   private:
    friend class http_resource_t;
    iterator(const char *start, const char *path_end, bool at_end)
        : start_(start), path_end_(path_end), at_end_(at_end) {}

    // The component's first byte; the byte before it is the "/" that precedes it.
    const char *start_;
    const char *path_end_;
    bool at_end_;
  };

  // No path yet: assign() gives it one.
  http_resource_t();
  // Both throw std::invalid_argument, whose message is the text, unless it is non-empty and begins with "/".
  explicit http_resource_t(const std::string &path);
  http_resource_t(const char *bytes, size_t size);
  // The rest of another resource, from one of its iterators to its end, sharing its text.
  http_resource_t(const http_resource_t &from, const iterator &resource_start);

  // Replaces the path; false (and nothing changed) unless the text is non-empty and begins with "/".
  [[nodiscard]] bool assign(const std::string &path);
  [[nodiscard]] bool assign(const char *bytes, size_t size);

  iterator begin() const { return b_; }
  iterator end() const { return e_; }

  // The path text from the "/" before the component at `it` to the end; empty for the end iterator.
  std::string as_string(const iterator &it) const;
  // The same from begin(): the whole path of this resource.
  std::string as_string() const { return as_string(b_); }

 private:
  std::shared_ptr<const char[]> val_;
  size_t val_size_;
  iterator b_;
  iterator e_;
};
