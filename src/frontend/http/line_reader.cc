// The line reader of the HTTP request parser.

#include "frontend/http/line_reader.hpp"

#include <algorithm>
#include <tuple>

#include "base/errors.hpp"

// Cuts words, lines and raw bytes out of the connection's buffer. start_ and end_ bound the
// buffered bytes and scan_ counts those examined; a word or line is copied out once its end is
// found, and only then popped. The view comes from peek and is taken again after more bytes arrive
// or some are consumed, before it is next examined.
tcp_line_reader_t::tcp_line_reader_t(linux_tcp_conn_t *conn) : conn_(conn), scan_(0), last_consumed_(0) {
  std::tie(start_, end_) = conn_->peek();
}

void tcp_line_reader_t::read_more(const signal_t *closer) {
  conn_->read_more_buffered(closer);
  std::tie(start_, end_) = conn_->peek();
}

char tcp_line_reader_t::byte_at_scan(const signal_t *closer) {
  // scan_ is an offset, so it still marks the same byte after read_more replaces start_.
  while (start_ + scan_ >= end_) {
    read_more(closer);
  }
  return start_[scan_];
}

void tcp_line_reader_t::consume_scanned(const signal_t *closer) {
  conn_->pop(scan_, closer);
  last_consumed_ = scan_;
  scan_ = 0;
  std::tie(start_, end_) = conn_->peek();
}

std::string tcp_line_reader_t::read_word(const signal_t *closer, size_t max_size) {
  for (;;) {
    // Tested before the next byte is fetched, so an endless word fails at the bound instead of
    // waiting for more input.
    if (scan_ >= max_size) {
      throw line_too_long_exc_t();
    }
    if (byte_at_scan(closer) == ' ') {
      break;
    }
    ++scan_;
  }
  std::string word(start_, start_ + scan_);
  // The blanks after the word belong to it; at the bound they end, and the next read finds no room left.
  while (scan_ < max_size && byte_at_scan(closer) == ' ') {
    ++scan_;
  }
  consume_scanned(closer);
  return word;
}

std::string tcp_line_reader_t::read_line(const signal_t *closer, size_t max_size) {
  for (;;) {
    if (scan_ >= max_size) {
      throw line_too_long_exc_t();
    }
    if (byte_at_scan(closer) != '\r') {
      ++scan_;
      continue;
    }
    ++scan_;
    if (scan_ >= max_size) {
      throw line_too_long_exc_t();
    }
    if (byte_at_scan(closer) == '\n') {
      break;
    }
    // The byte after a lone CR is passed over unexamined.
    ++scan_;
  }
  // scan_ stands on the LF, so one less drops the CR: for "ab" CR LF it is 3, the line takes 2
  // bytes, and 4 are consumed.
  std::string line(start_, start_ + scan_ - 1);
  ++scan_;
  consume_scanned(closer);
  return line;
}

void tcp_line_reader_t::read_bytes(size_t size, std::string *out, const signal_t *closer) {
  guarantee(scan_ == 0, "bytes are read only between words and lines");
  size_t left = size;
  while (left > 0) {
    if (start_ == end_) {
      read_more(closer);
      continue;
    }
    // Bytes beyond the requested size stay in the buffer.
    const size_t take = std::min<size_t>(left, end_ - start_);
    out->append(start_, take);
    conn_->pop(take, closer);
    std::tie(start_, end_) = conn_->peek();
    left -= take;
  }
}

void tcp_line_reader_t::discard_until_closed(size_t max_size, const signal_t *closer) {
  size_t discarded = 0;
  try {
    for (;;) {
      const size_t buffered = end_ - start_;
      conn_->pop(buffered, closer);
      discarded += buffered;
      scan_ = 0;
      // Tested after a whole buffer is dropped, so the total may pass max_size.
      if (discarded >= max_size) {
        return;
      }
      read_more(closer);
    }
  } catch (const tcp_conn_read_closed_exc_t &) {
  }
}
