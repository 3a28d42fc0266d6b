// The scripted loopback HTTP server: an accepting thread, one thread per connection, TLS through OpenSSL.

#include "support/http_stub.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace test_support {

namespace {

// One connection's bytes, in the clear or through TLS.
class stub_connection_t {
 public:
  // The TLS handshake runs here, on the connection's own thread, so a slow client does not hold up
  // the acceptor. Callers must ask failed() before they read or write.
  stub_connection_t(int fd, SSL_CTX *tls) : fd_(fd), ssl_(nullptr) {
    if (tls != nullptr) {
      ssl_ = SSL_new(tls);
      SSL_set_fd(ssl_, fd_);
      if (SSL_accept(ssl_) != 1) {
        // Clearing ssl_ keeps the destructor from shutting down a session that never came up; the
        // descriptor is still closed there.
        SSL_free(ssl_);
        ssl_ = nullptr;
        failed_ = true;
      }
    }
  }
  ~stub_connection_t() {
    if (ssl_ != nullptr) {
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
    // Needed with TLS as well: SSL_set_fd leaves the descriptor to its owner, so SSL_free does not
    // close it.
    close(fd_);
  }
  bool failed() const { return failed_; }
  // Some bytes; 0 at the end or on an error.
  size_t read_some(char *buf, size_t size) {
    const ssize_t n = ssl_ != nullptr ? SSL_read(ssl_, buf, static_cast<int>(size)) : ::read(fd_, buf, size);
    return n > 0 ? static_cast<size_t>(n) : 0;
  }
  void write_all(const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a client that
      // has gone away into an error return, where SIGPIPE would end the test process.
      const ssize_t n = ssl_ != nullptr
                            ? SSL_write(ssl_, bytes.data() + done, static_cast<int>(bytes.size() - done))
                            : ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0)
        return;
      done += static_cast<size_t>(n);
    }
  }

 private:
  int fd_;
  SSL *ssl_;
  bool failed_ = false;
};

std::string trim(const std::string &s) {
  const size_t b = s.find_first_not_of(" \t");
  const size_t e = s.find_last_not_of(" \t");
  // A string of blanks only has no first character to keep and gives an empty result.
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

const char *reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 101: return "Switching Protocols";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

std::string http_stub_request_t::header(const std::string &name) const {
  // Starts at the line break that ends the request line, so that line is never taken for a header.
  size_t pos = head.find("\r\n");
  while (pos != std::string::npos && pos + 2 < head.size()) {
    const size_t end = head.find("\r\n", pos + 2);
    const std::string line = head.substr(pos + 2, end - pos - 2);
    const size_t colon = line.find(':');
    // The name must fill everything before the colon, so "Host" does not match "Hostname: x". Case
    // is ignored and the first match wins; a header that is absent and one with an empty value
    // both give "".
    if (colon != std::string::npos && colon == name.size() && strncasecmp(line.c_str(), name.c_str(), colon) == 0)
      return trim(line.substr(colon + 1));
    pos = end;
  }
  return "";
}

test_certificate_t::test_certificate_t(const std::string &dir)
    : cert_file(dir + "/cert.pem"), key_file(dir + "/key.pem") {
  // The address is put in subjectAltName because clients that verify the host look for an IP
  // address there. The openssl program must be on the path.
  const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                              "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
                              key_file + "' -out '" + cert_file + "' >/dev/null 2>&1";
  if (system(command.c_str()) != 0)
    throw std::runtime_error("openssl could not make a certificate");
}

http_stub_t::http_stub_t(handler_t handler) : handler_(std::move(handler)), tls_(nullptr) { start(); }

http_stub_t::http_stub_t(handler_t handler, const test_certificate_t &certificate)
    : handler_(std::move(handler)), tls_(SSL_CTX_new(TLS_server_method())) {
  if (SSL_CTX_use_certificate_file(tls_, certificate.cert_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(tls_, certificate.key_file.c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("the stub cannot load its certificate");
  SSL_CTX_set_alpn_select_cb(tls_, &select_alpn, this);
  // Comes last, since connection threads use tls_ as soon as the acceptor runs.
  start();
}

void http_stub_t::start() {
  stopping_ = false;
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the system picks a free one and getsockname reads it back; stubs running
  // side by side do not collide.
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
      listen(listen_fd_, 64) != 0 || getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
    throw std::runtime_error("the stub cannot listen");
  port_ = ntohs(addr.sin_port);
  // The socket is already listening, so a client that connects as soon as the constructor returns
  // is queued even if this thread has not run yet.
  acceptor_ = std::thread([this] { accept_loop(); });
}

http_stub_t::~http_stub_t() {
  // The order matters: once the acceptor is joined, connections_ no longer grows and can be walked
  // without the lock, and the connection threads must be done before the TLS context they use is
  // freed.
  stopping_ = true;
  acceptor_.join();
  close(listen_fd_);
  for (std::thread &t : connections_) t.join();
  if (tls_ != nullptr)
    SSL_CTX_free(tls_);
}

int http_stub_t::select_alpn(SSL *, const unsigned char **out, unsigned char *outlen, const unsigned char *in,
                             unsigned int inlen, void *arg) {
  auto *self = static_cast<http_stub_t *>(arg);
  {
    // Handshakes run on several threads at once. The client's offer is kept as sent, each name
    // preceded by its length byte.
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->offered_.emplace_back(reinterpret_cast<const char *>(in), inlen);
  }
  // The leading 8 is the length of "http/1.1". The array is static because the selected pointer
  // leads into it and is used after this callback returns.
  static const unsigned char http11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  unsigned char *selected = nullptr;
  // Without a common protocol the handshake goes on with none selected.
  if (SSL_select_next_proto(&selected, outlen, http11, sizeof(http11), in, inlen) != OPENSSL_NPN_NEGOTIATED)
    return SSL_TLSEXT_ERR_NOACK;
  *out = selected;
  return SSL_TLSEXT_ERR_OK;
}

std::string http_stub_t::url(const std::string &path) const {
  return std::string(tls_ != nullptr ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<http_stub_request_t> http_stub_t::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<std::string> http_stub_t::offered_protocols() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return offered_;
}

std::string http_stub_t::response(int status, const std::string &content_type, const std::string &body,
                                  const std::string &extra_headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  if (!content_type.empty())
    out += "Content-Type: " + content_type + "\r\n";
  // Each line in extra_headers must end with its own line break, as the blank line that closes the
  // head follows directly. Without a keep-alive header among them, serve closes the connection
  // after this answer.
  out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" + extra_headers + "\r\n";
  return out + body;
}

void http_stub_t::accept_loop() {
  while (!stopping_) {
    pollfd p = {listen_fd_, POLLIN, 0};
    // The short wait lets the loop notice stopping_ within about 20 ms when no client comes.
    if (poll(&p, 1, 20) <= 0)
      continue;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
      continue;
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void http_stub_t::serve(int fd) {
  stub_connection_t conn(fd, tls_);
  if (conn.failed())
    return;
  // Lives across requests: bytes read beyond one request's body are the start of the next and must
  // not be lost.
  std::string data;
  char buf[4096];
  for (;;) {
    size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      const size_t n = conn.read_some(buf, sizeof(buf));
      if (n == 0)
        return;
      data.append(buf, n);
    }
    http_stub_request_t request;
    request.head = data.substr(0, head_end + 4);
    const size_t sp1 = request.head.find(' ');
    const size_t sp2 = request.head.find(' ', sp1 + 1);
    request.method = request.head.substr(0, sp1);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from 4,
    // "/a".
    request.target = request.head.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string length = request.header("Content-Length");
    const size_t body_size = length.empty() ? 0 : std::stoul(length);
    // Such a client holds its body back until it gets this interim answer, so it has to go out
    // before the body is read.
    if (body_size > 0 && strcasecmp(request.header("Expect").c_str(), "100-continue") == 0)
      conn.write_all("HTTP/1.1 100 Continue\r\n\r\n");
    data.erase(0, head_end + 4);
    while (data.size() < body_size) {
      const size_t n = conn.read_some(buf, sizeof(buf));
      // A client that stops within the body still has its request recorded and answered, with the
      // part that came; one that stops within the head is dropped.
      if (n == 0)
        break;
      data.append(buf, n);
    }
    request.body = data.substr(0, body_size);
    data.erase(0, body_size);
    {
      // Recorded before the answer is sent, so a test that has its answer finds the request in
      // requests().
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(request);
    }
    // Called without the lock, so a handler may call requests(); connections run in parallel, so
    // it may also be entered by several threads at once.
    const std::string answer = handler_(request);
    conn.write_all(answer);
    // Only an answer that says so keeps the connection for another request.
    const size_t answer_head_end = answer.find("\r\n\r\n");
    // The searched part includes the line break of the last header, so keep-alive is found there
    // too, while the same text in a body does not count. The match is exact, case included.
    if (answer_head_end == std::string::npos ||
        answer.substr(0, answer_head_end + 2).find("\r\nConnection: keep-alive\r\n") == std::string::npos)
      return;
  }
}

}  // namespace test_support
