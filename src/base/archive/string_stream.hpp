#pragma once
// Streams over a std::string that they own: a write stream that collects what is written, and a read stream over
// bytes handed to it.

#include <stdint.h>

#include <string>

#include "base/archive/archive.hpp"

class string_stream_t : public write_stream_t {
 public:
  string_stream_t() = default;

  // Appends all n bytes and returns n.
  int64_t write(const void *p, int64_t n) override;

  std::string &str() { return str_; }

 private:
  std::string str_;
};

class string_read_stream_t : public read_stream_t {
 public:
  // Reads source from position offset on, which must lie within it.
  string_read_stream_t(std::string &&source, int64_t offset);

  int64_t read(void *p, int64_t n) override;

  // Exchanges the held string and position with the caller's; the new position must lie within the new string.
  void swap(std::string *other_source, int64_t *other_offset);

 private:
  std::string source_;
  int64_t offset_;
};
