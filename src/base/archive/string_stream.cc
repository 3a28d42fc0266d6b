// Writing into and reading from a std::string.

#include "base/archive/string_stream.hpp"

#include <string.h>

#include <algorithm>
#include <utility>

#include "base/errors.hpp"

namespace {

// Collects written bytes in a string, or reads them back from a string and an offset. The reader
// checks its offset whenever the pair is replaced, and reads rely on that. An offset equal to the
// size is accepted and simply reads as the end.
void check_position(const std::string &source, int64_t offset) {
  guarantee(offset >= 0);
  guarantee(static_cast<uint64_t>(offset) <= source.size());
}

}  // namespace

int64_t string_stream_t::write(const void *p, int64_t n) {
  guarantee(n >= 0);
  str_.append(static_cast<const char *>(p), n);
  return n;
}

string_read_stream_t::string_read_stream_t(std::string &&source, int64_t offset)
    : source_(std::move(source)), offset_(offset) {
  // Tests the member, since source has already been moved from.
  check_position(source_, offset_);
}

int64_t string_read_stream_t::read(void *p, int64_t n) {
  guarantee(n >= 0);
  const int64_t k = std::min<int64_t>(n, static_cast<int64_t>(source_.size()) - offset_);
  if (k > 0)
    memcpy(p, source_.data() + offset_, k);
  offset_ += k;
  return k;
}

void string_read_stream_t::swap(std::string *other_source, int64_t *other_offset) {
  source_.swap(*other_source);
  std::swap(offset_, *other_offset);
  // Runs after the exchange, so it judges the incoming pair, not the one handed back.
  check_position(source_, offset_);
}
