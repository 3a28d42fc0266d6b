#pragma once
// A small HTTP client for the tests of the server and its applications: it writes raw bytes to a server on the
// loopback address, reads the answer until the server closes, splits it into status line, headers and body, and
// inflates gzip bodies.

#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <string>
#include <vector>

#include "core/concurrency/wait_any.hpp"
#include "core/timing.hpp"
#include "io/network/tcp_conn.hpp"

namespace http_test {

// How long a test waits for a server that should have answered; only a broken server makes it wait that long.
constexpr int64_t ANSWER_DEADLINE_MS = 20000;

struct answer_t {
  // Everything the server wrote before it closed.
  std::string raw;
  // The parts of raw; empty when it is not an HTTP response.
  std::string status_line;
  std::vector<std::pair<std::string, std::string>> header_lines;
  std::map<std::string, std::string> headers;
  std::string body;
  // Whether the server closed the connection (rather than the deadline passing).
  bool closed_by_server = false;
};

inline void split_answer(answer_t *answer) {
  const size_t head_end = answer->raw.find("\r\n\r\n");
  if (head_end == std::string::npos) {
    return;
  }
  const std::string head = answer->raw.substr(0, head_end + 2);
  answer->body = answer->raw.substr(head_end + 4);
  size_t line_start = 0;
  for (size_t line_end; (line_end = head.find("\r\n", line_start)) != std::string::npos; line_start = line_end + 2) {
    const std::string line = head.substr(line_start, line_end - line_start);
    if (line_start == 0) {
      answer->status_line = line;
      continue;
    }
    const size_t colon = line.find(": ");
    EXPECT_NE(std::string::npos, colon) << line;
    if (colon == std::string::npos)
      continue;
    answer->header_lines.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    answer->headers.emplace(line.substr(0, colon), line.substr(colon + 2));
  }
}

// Reads until the server closes (or the deadline).
inline answer_t read_answer(linux_tcp_conn_t *conn) {
  answer_t answer;
  signal_timer_t deadline(ANSWER_DEADLINE_MS);
  try {
    char buffer[4096];
    for (;;) {
      const size_t got = conn->read_some(buffer, sizeof(buffer), &deadline);
      answer.raw.append(buffer, got);
    }
  } catch (const tcp_conn_read_closed_exc_t &) {
    answer.closed_by_server = !deadline.is_pulsed();
  }
  split_answer(&answer);
  return answer;
}

// Inside a coroutine: connects, writes the request in the given pieces, one write each, and reads the answer.
inline answer_t send_pieces(int port, const std::vector<std::string> &pieces) {
  cond_t never;
  linux_tcp_conn_t conn(ip_address_t("127.0.0.1"), port, &never);
  try {
    for (const std::string &piece : pieces) {
      conn.write(piece.data(), piece.size(), &never);
    }
  } catch (const tcp_conn_write_closed_exc_t &) {
    // A server that refuses early may close before everything is written; its answer is still there to read.
  }
  return read_answer(&conn);
}

// The content of a gzip stream (of at most 1 MiB).
inline std::string gunzip(const std::string &compressed) {
  z_stream stream{};
  EXPECT_EQ(Z_OK, inflateInit2(&stream, 31));
  std::string out(1 << 20, '\0');
  stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(compressed.data()));
  stream.avail_in = compressed.size();
  stream.next_out = reinterpret_cast<Bytef *>(out.data());
  stream.avail_out = out.size();
  EXPECT_EQ(Z_STREAM_END, inflate(&stream, Z_FINISH));
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return out;
}

inline answer_t send_request(int port, const std::string &request) { return send_pieces(port, {request}); }

}  // namespace http_test
