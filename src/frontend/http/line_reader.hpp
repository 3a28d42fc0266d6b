#pragma once
// Reading a request's words and lines straight out of a TCP connection's read buffer, each within a size bound.

#include <stddef.h>

#include <exception>
#include <string>

#include "core/concurrency/signal.hpp"
#include "io/network/tcp_conn.hpp"

// A word or line did not end within the bytes it was allowed.
class line_too_long_exc_t : public std::exception {
 public:
  const char *what() const throw() override { return "HTTP request line or header section too long"; }
};

class tcp_line_reader_t {
 public:
  // Starts with the bytes the connection holds already. A pulse of the closer given to a read shuts the
  // connection's read half down, and the read throws tcp_conn_read_closed_exc_t.
  explicit tcp_line_reader_t(linux_tcp_conn_t *conn);

  // The bytes up to the next " " (CR and LF included), after which every " " is passed over. Throws
  // line_too_long_exc_t when the word and its blanks would take more than max_size bytes.
  std::string read_word(const signal_t *closer, size_t max_size);
  // The bytes up to the next CR LF; a bare LF, or a lone CR with the byte after it, is part of the line. Throws
  // line_too_long_exc_t when the line and its CR LF would take more than max_size bytes.
  std::string read_line(const signal_t *closer, size_t max_size);
  // Appends exactly size bytes to *out.
  void read_bytes(size_t size, std::string *out, const signal_t *closer);

  // Reads and drops what the client still sends until it closes its side, the closer is pulsed or max_size bytes
  // were dropped; a refused request's answer then reaches a client that had not finished sending,
  // rather than being lost to the reset that closing on unread bytes sends.
  void discard_until_closed(size_t max_size, const signal_t *closer);

  // How many bytes the last read_word or read_line consumed, terminators and blanks included.
  size_t last_consumed() const { return last_consumed_; }

 private:
  // The byte at the scan position, reading more from the connection while there is none.
  char byte_at_scan(const signal_t *closer);
  void read_more(const signal_t *closer);
  // Consumes the bytes before the scan position; the view starts after them.
  void consume_scanned(const signal_t *closer);

  linux_tcp_conn_t *conn_;
  // The buffered, unconsumed bytes.
  const char *start_;
  const char *end_;
  // How many bytes of the view were examined.
  size_t scan_;
  size_t last_consumed_;
};
