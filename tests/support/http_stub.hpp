#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 for tests, optionally over TLS with a certificate made for the test: each
// connection's request goes to the handler, whose answer (the raw response bytes) is written back before the
// connection is closed, unless the answer's header holds the line "Connection: keep-alive": then the connection
// serves the next request. Every request is recorded; with TLS, so are the application protocols each client
// offered.

#include <openssl/ssl.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

struct http_stub_request_t {
  std::string method;
  // The request target: path and query.
  std::string target;
  // The request line and header lines as sent, with the blank line that ends them.
  std::string head;
  std::string body;

  // The value of the named header (its name matched without regard to case); empty when absent.
  std::string header(const std::string &name) const;
};

// A self-signed certificate for 127.0.0.1 and its key, made with the openssl command into dir.
struct test_certificate_t {
  explicit test_certificate_t(const std::string &dir);
  std::string cert_file;
  std::string key_file;
};

class http_stub_t {
 public:
  using handler_t = std::function<std::string(const http_stub_request_t &)>;

  explicit http_stub_t(handler_t handler);
  // Over TLS with the certificate.
  http_stub_t(handler_t handler, const test_certificate_t &certificate);
  ~http_stub_t();
  http_stub_t(const http_stub_t &) = delete;
  http_stub_t &operator=(const http_stub_t &) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port><path>" (https with TLS).
  std::string url(const std::string &path) const;
  std::vector<http_stub_request_t> requests() const;
  // The ALPN protocol lists the TLS clients offered, each as its wire bytes.
  std::vector<std::string> offered_protocols() const;

  // A whole response with a Content-Length and "Connection: close"; extra_headers are whole lines ending in CRLF.
  static std::string response(int status, const std::string &content_type, const std::string &body,
                              const std::string &extra_headers = "");

 private:
  void start();
  void accept_loop();
  void serve(int fd);
  static int select_alpn(SSL *, const unsigned char **out, unsigned char *outlen, const unsigned char *in,
                         unsigned int inlen, void *arg);

  handler_t handler_;
  SSL_CTX *tls_;
  int listen_fd_;
  int port_;
  std::atomic<bool> stopping_;
  mutable std::mutex mutex_;
  std::vector<http_stub_request_t> requests_;
  std::vector<std::string> offered_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace test_support
