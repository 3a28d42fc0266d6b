// The end-to-end tests' client: blocking reads and writes behind poll with a deadline, reading the driver protocol's
// response frames, and a minimal HTTP/1.1 client.

#include "e2e/client_socket.hpp"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "core/crypto/base64.hpp"
#include "e2e/server_process.hpp"

namespace e2e {

// Wraps one TCP descriptor for the tests, with every read going through read_some, which polls
// against a deadline before it calls recv. The class keeps no buffer of its own, so bytes a caller
// did not ask for stay in the kernel for the next call, and different read methods can follow each
// other on one connection. Failures surface as client_error_t. The free functions build on this:
// read_response takes one frame off a socket, and http_request opens a socket, sends, and reads
// until the server closes.
client_socket_t::client_socket_t(int port, std::chrono::seconds wait, const std::string &from)
    : fd_(connect_to_loopback(port, from)), wait_(wait) {
  if (fd_ < 0)
    throw client_error_t("connect to port " + std::to_string(port) + ": " + strerror(errno));
}

client_socket_t::~client_socket_t() {
  if (fd_ >= 0)
    close(fd_);
}

void client_socket_t::close_now() {
  if (fd_ >= 0)
    close(fd_);
  // The destructor tests for a negative descriptor, so this keeps it from closing the same number
  // twice.
  fd_ = -1;
}

void client_socket_t::send(const std::string &bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error, which throws below, instead
    // of a SIGPIPE that would end the test process.
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      throw client_error_t(std::string("send: ") + strerror(errno));
    done += static_cast<size_t>(n);
  }
}

size_t client_socket_t::read_some(char *buffer, size_t limit) {
  // Fixed once per call, so interrupted polls do not extend the wait; read_exactly gets a fresh
  // deadline for each chunk.
  const auto deadline = std::chrono::steady_clock::now() + wait_;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Also keeps a negative time-out from poll, which would take it as no limit.
    if (left.count() <= 0)
      throw client_error_t("the server sent nothing in time");
    pollfd p = {fd_, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR)
      throw client_error_t(std::string("poll: ") + strerror(errno));
    if (ready <= 0)
      continue;
    const ssize_t n = recv(fd_, buffer, limit, 0);
    if (n < 0 && errno == EINTR)
      continue;
    // A reset counts as the end of the stream: read_to_end returns what it has, while read_exactly
    // throws.
    if (n < 0 && errno == ECONNRESET)
      return 0;
    if (n < 0)
      throw client_error_t(std::string("recv: ") + strerror(errno));
    return static_cast<size_t>(n);
  }
}

std::string client_socket_t::read_exactly(size_t count) {
  std::string out(count, '\0');
  size_t done = 0;
  while (done < count) {
    const size_t n = read_some(&out[done], count - done);
    if (n == 0)
      throw client_error_t("the server closed the connection after " + std::to_string(done) + " of " +
                           std::to_string(count) + " bytes: " + out.substr(0, done));
    done += n;
  }
  return out;
}

std::string client_socket_t::read_until_nul() {
  std::string out;
  for (;;) {
    char c;
    // Reading single bytes leaves whatever follows the NUL for the next read.
    if (read_some(&c, 1) == 0)
      throw client_error_t("the server closed the connection before a NUL, after: " + out);
    if (c == '\0')
      return out;
    out.push_back(c);
  }
}

std::string client_socket_t::read_to_end() {
  std::string out;
  char buffer[4096];
  for (size_t n; (n = read_some(buffer, sizeof(buffer))) > 0;) out.append(buffer, n);
  return out;
}

response_frame_t read_response(client_socket_t *socket) {
  // The head is an 8-byte token, then a 4-byte length of the JSON, both little-endian.
  const std::string head = socket->read_exactly(12);
  return {static_cast<int64_t>(test_support::read_little_endian(head, 0, 8)),
          socket->read_exactly(test_support::read_little_endian(head, 8, 4))};
}

response_frame_t parse_response(const std::string &bytes) {
  // The size test comes first, since the subtraction would wrap below 12; a 20-byte frame must
  // state a length of 8.
  if (bytes.size() < 12 || test_support::read_little_endian(bytes, 8, 4) != bytes.size() - 12)
    throw client_error_t("not one response frame: " + bytes);
  return {static_cast<int64_t>(test_support::read_little_endian(bytes, 0, 8)), bytes.substr(12)};
}

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

http_reply_t http_request(int port, const std::string &method, const std::string &target,
                          const std::vector<std::string> &header_lines, const std::string &body) {
  client_socket_t socket(port);
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const std::string &line : header_lines) request += line + "\r\n";
  // A POST with an empty body still states a length of 0.
  if (!body.empty() || method == "POST")
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n" + body;
  socket.send(request);

  // Read bytewise up to the blank line, so that no body byte ends up in the head.
  std::string head;
  while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) head += socket.read_exactly(1);
  http_reply_t reply;
  size_t line_end = head.find("\r\n");
  const std::string status_line = head.substr(0, line_end);
  const size_t space = status_line.find(' ');
  if (status_line.compare(0, 5, "HTTP/") != 0 || space == std::string::npos)
    throw client_error_t("not an HTTP reply: " + head);
  reply.status = std::stoi(status_line.substr(space + 1));
  // Stops at the blank line: with "HTTP/1.1 200 OK", "A: b" and the blank line, head has 25 bytes,
  // and start goes from 17 to 23.
  for (size_t start = line_end + 2; start < head.size() - 2; start = line_end + 2) {
    line_end = head.find("\r\n", start);
    const std::string line = head.substr(start, line_end - start);
    const size_t colon = line.find(':');
    if (colon == std::string::npos)
      throw client_error_t("a header line without a colon: " + line);
    const size_t value_start = line.find_first_not_of(' ', colon + 1);
    // A repeated header keeps its last value.
    reply.headers[lower(line.substr(0, colon))] = value_start == std::string::npos ? "" : line.substr(value_start);
  }
  // The server answers one request per connection and then closes it; a Content-Length must match what came.
  reply.body = socket.read_to_end();
  const auto length = reply.headers.find("content-length");
  if (length != reply.headers.end() && std::stoul(length->second) != reply.body.size())
    throw client_error_t("a body of " + std::to_string(reply.body.size()) + " bytes after: " + head);
  return reply;
}

// Has no line ending, as http_request adds one to each header line.
std::string basic_authorization(const std::string &user, const std::string &password) {
  return "Authorization: Basic " + crypto::base64_encode(user + ":" + password);
}

}  // namespace e2e
