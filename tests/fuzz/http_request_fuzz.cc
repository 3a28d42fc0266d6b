// HTTP requests from a client of the administrative port: any bytes, sent to a real server on the loopback address
// behind the router and the web-console file app. The server must answer each with nothing or one well-formed
// response, and the application must only ever see requests that keep the parser's promises.

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <future>
#include <map>
#include <string>
#include <thread>

#include "base/logger.hpp"
#include "core/concurrency/cond_var.hpp"
#include "frontend/http/file_app.hpp"
#include "frontend/http/http_server.hpp"
#include "frontend/http/request_parser.hpp"
#include "frontend/http/routing_app.hpp"
#include "runtime/thread_pool.hpp"
#include "support/fuzz_support.hpp"

namespace {

// Checks what the parser promises of every request it hands on, and echoes the body.
class checking_app_t : public http_app_t {
 public:
  void handle(const http_req_t &request, http_res_t *result, const signal_t *) override {
    const std::string path = request.resource.as_string();
    if (!path.empty() && path[0] != '/') {
      fuzz::fail("a path that does not begin with /", path);
    }
    for (const auto &[name, value] : request.header_lines) {
      for (char c : name) {
        if (c >= 'A' && c <= 'Z')
          fuzz::fail("a header name that is not lower-cased", name);
      }
    }
    const int64_t length = request.has_header_line("content-length")
                               ? strtoll(request.find_header_line("content-length")->c_str(), nullptr, 10)
                               : 0;
    if (length < 0 || length > HTTP_MAX_BODY_SIZE || static_cast<int64_t>(request.body.size()) != length) {
      fuzz::fail("a body whose size is not its Content-Length", request.body);
    }
    *result = http_res_t(200, "text/plain", request.body);
  }
};

// The file app's notices about paths off the whitelist would fill the fuzzer's output.
class silent_log_t : public thread_log_writer_t {
 public:
  void take_log_message(log_level_t, std::string &&) override {}
};

int server_port = 0;

void run_server(std::promise<int> *port) {
  run_in_thread_pool(
      [port] {
        silent_log_t silent;
        TLS_set_thread_log_writer(&silent);
        checking_app_t checking;
        file_http_app_t files("");
        routing_http_app_t inner(nullptr, {{"quql", &checking}});
        routing_http_app_t top(&files, {{"ajax", &inner}});
        http_server_t server({ip_address_t("127.0.0.1")}, 0, &top, 2000);
        port->set_value(server.get_port());
        cond_t never;
        never.wait_lazily_unordered();
      },
      1);
}

// Sends the bytes, closes the sending side and reads everything the server writes until it closes.
std::string exchange(const std::string &request) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0)
    fuzz::fail("no socket", request);
  timeval limit{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server_port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
    // A signal of the fuzzer's own may interrupt the call; the connection then completes on its own.
    int error = errno;
    if (error == EINTR) {
      pollfd writable{fd, POLLOUT, 0};
      while (poll(&writable, 1, 10000) < 0 && errno == EINTR) {
      }
      socklen_t length = sizeof(error);
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    }
    if (error != 0) {
      fuzz::fail(("cannot connect to the server: " + std::string(strerror(error))).c_str(), request);
    }
  }
  for (size_t sent = 0; sent < request.size();) {
    const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    sent += n;
  }
  shutdown(fd, SHUT_WR);
  std::string answer;
  char buffer[4096];
  for (;;) {
    const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      fuzz::fail("the server neither answers nor closes", request);
    if (n <= 0)
      break;
    answer.append(buffer, n);
  }
  // Closing with a reset once the server has closed leaves no connection waiting out its time on either side, so
  // that long runs do not use up the loopback's ports.
  linger abort_close{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_close, sizeof(abort_close));
  close(fd);
  return answer;
}

void check_answer(const std::string &request, const std::string &answer) {
  if (answer.empty())
    return;
  const size_t head_end = answer.find("\r\n\r\n");
  if (answer.compare(0, 5, "HTTP/") != 0 || head_end == std::string::npos) {
    fuzz::fail("an answer that is not an HTTP response", request + "\n----\n" + answer);
  }
  static const std::map<std::string, bool> codes = {{"200 OK", false},
                                                    {"400 Bad Request", true},
                                                    {"403 Forbidden", false},
                                                    {"404 Not Found", false},
                                                    {"405 Method Not Allowed", false},
                                                    {"413 Payload Too Large", true},
                                                    {"414 URI Too Long", true},
                                                    {"431 Request Header Fields Too Large", true}};
  for (const auto &[status, refusal] : codes) {
    const size_t at = answer.find(" " + status + "\r\n");
    if (at == std::string::npos || at > head_end)
      continue;
    // A refusal names HTTP/1.0 when the request said so before it went wrong, else HTTP/1.1.
    if (refusal && answer.compare(0, 9 + status.size() + 2, "HTTP/1.1 " + status + "\r\n") != 0 &&
        answer.compare(0, 9 + status.size() + 2, "HTTP/1.0 " + status + "\r\n") != 0) {
      fuzz::fail("a refusal that is not an HTTP/1.0 or HTTP/1.1 status line", request + "\n----\n" + answer);
    }
    return;
  }
  fuzz::fail("an answer with an unexpected status", request + "\n----\n" + answer);
}

}  // namespace

// What the running server holds is reachable only from coroutine stacks, which the leak checker does not scan, so
// all of it would look lost; leaks in the server show in its unit tests, which shut it down.
extern "C" int __lsan_is_turned_off() { return 1; }

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  fuzz::plant_seeds(
      *argc, *argv,
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", "GET /index.html?x=1&y HTTP/1.0\r\nUser-Agent: Safari\r\n\r\n",
       "POST /ajax/quql/x HTTP/1.1\r\nContent-Length: 5\r\nAccept-Encoding: gzip;q=0.5, *\r\n\r\nhello",
       "POST /ajax/quql HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "GET /js/ HTTP/1.1\r\nX:  a\r\n b\r\n\r\n"});
  std::promise<int> port;
  std::future<int> chosen = port.get_future();
  std::thread(run_server, &port).detach();
  server_port = chosen.get();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string request(reinterpret_cast<const char *>(data), size);
  check_answer(request, exchange(request));
  return 0;
}
