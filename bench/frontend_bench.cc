// Trivial queries per second through the driver port of a real server, over 1 and over 64 loopback connections,
// beside a plain echo server that answers the same request bytes with the same response bytes. Each client
// connection is a thread with a blocking socket that sends one query frame and waits for its answer, round after
// round; the echo server is one plain thread per connection. The row's counters are both rates and the time
// ratio to the echo server (below 2 means at least half the echo rate), and the server's processor time per query.
//
// The server is the executable built beside this benchmark, started on a fresh data directory with ports chosen by
// the system and stopped with SIGINT at the end.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <barrier>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "baseline_ratio.hpp"

namespace {

const std::string query_text = "[1,1,{}]";
const std::string answer_text = R"js({"t":1,"r":[1]})js";
const char *const password = "bench";
// Exchanges per connection in one iteration of a row's loop.
constexpr int exchanges_per_round = 50;

[[noreturn]] void fail(const std::string &what) { throw std::runtime_error(what + ": " + strerror(errno)); }

void put_le(std::string *out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

uint64_t get_le(const char *in, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(in[i]);
  return value;
}

std::string frame(int64_t token, const std::string &json) {
  std::string out;
  put_le(&out, static_cast<uint64_t>(token), 8);
  put_le(&out, json.size(), 4);
  return out + json;
}

void write_all(int fd, const std::string &bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0)
      fail("send");
    done += static_cast<size_t>(n);
  }
}

// False at the end of the stream before the first byte.
bool read_all(int fd, char *buffer, size_t count) {
  for (size_t done = 0; done < count;) {
    const ssize_t n = recv(fd, buffer + done, count - done, 0);
    if (n == 0 && done == 0)
      return false;
    if (n <= 0)
      fail("recv");
    done += static_cast<size_t>(n);
  }
  return true;
}

int connect_to(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0)
    fail("connect");
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return fd;
}

// One response frame; its token must be the one sent.
void read_answer(int fd, int64_t token) {
  char head[12];
  if (!read_all(fd, head, sizeof(head)) || static_cast<int64_t>(get_le(head, 8)) != token)
    throw std::runtime_error("no answer for the token");
  std::string body(get_le(head + 8, 4), '\0');
  if (!read_all(fd, body.data(), body.size()) || body != answer_text)
    throw std::runtime_error("unexpected answer: " + body);
}

// The plain yardstick: reads each query frame and writes the response the server would give.
class echo_server_t {
 public:
  echo_server_t() {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
        listen(listen_fd_, 128) != 0 || getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
      fail("echo listener");
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~echo_server_t() {
    shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    close(listen_fd_);
    for (std::thread &t : connections_) t.join();
  }
  int port() const { return port_; }

 private:
  void accept_loop() {
    for (int fd; (fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
      const int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      connections_.emplace_back([fd] {
        std::string query;
        char head[12];
        while (read_all(fd, head, sizeof(head))) {
          query.resize(get_le(head + 8, 4));
          if (!read_all(fd, query.data(), query.size()))
            break;
          write_all(fd, frame(static_cast<int64_t>(get_le(head, 8)), answer_text));
        }
        close(fd);
      });
    }
  }

  int listen_fd_;
  int port_;
  std::thread acceptor_;
  std::vector<std::thread> connections_;
};

// The real server, on a data directory of its own.
class server_t {
 public:
  server_t() {
    dir_ = std::filesystem::temp_directory_path() / ("frontend_bench_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    const std::string data = (dir_ / "data").string();
    std::filesystem::create_directories(dir_);
    if (run_and_wait({"create", "-d", data, "--initial-password", password}) != 0)
      throw std::runtime_error("create failed");
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
      fail("pipe");
    pid_ = spawn({"serve", "-d", data, "--cluster-port", "0", "--driver-port", "0", "--no-http-admin"}, out[1]);
    close(out[1]);
    output_ = fdopen(out[0], "r");
    const std::string prefix = "Listening for client driver connections on port ";
    char line[1024];
    while (port_ == 0 && fgets(line, sizeof(line), output_) != nullptr) {
      if (strncmp(line, prefix.c_str(), prefix.size()) == 0)
        port_ = atoi(line + prefix.size());
    }
    if (port_ == 0)
      throw std::runtime_error("the server did not start");
    // Nothing else needs reading; the server must not block on a full pipe.
    reader_ = std::thread([this] {
      char rest[1024];
      while (fgets(rest, sizeof(rest), output_) != nullptr) {
      }
    });
  }
  ~server_t() {
    kill(pid_, SIGINT);
    int status;
    waitpid(pid_, &status, 0);
    reader_.join();
    fclose(output_);
    std::filesystem::remove_all(dir_);
  }
  int port() const { return port_; }

  // The processor time the server's threads have used so far, in seconds.
  double cpu_seconds() const {
    clockid_t clock;
    timespec used;
    if (clock_getcpuclockid(pid_, &clock) != 0 || clock_gettime(clock, &used) != 0)
      fail("the server's processor time");
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) * 1e-9;
  }

 private:
  static pid_t spawn(const std::vector<std::string> &args, int out_fd) {
    const pid_t pid = fork();
    if (pid < 0)
      fail("fork");
    if (pid == 0) {
      if (out_fd >= 0)
        dup2(out_fd, 1);
      std::vector<char *> argv = {const_cast<char *>(QUILLMOOR_BINARY)};
      for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      execv(QUILLMOOR_BINARY, argv.data());
      _exit(127);
    }
    return pid;
  }
  static int run_and_wait(const std::vector<std::string> &args) {
    const pid_t pid = spawn(args, -1);
    int status;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  FILE *output_ = nullptr;
  int port_ = 0;
  std::thread reader_;
};

// Client connections, each on a thread of its own, doing their exchanges of a round together.
class clients_t {
 public:
  // With a key, each connection first logs in with the authorization-key handshake.
  clients_t(int port, int count, const char *key) : start_(count + 1), end_(count + 1) {
    for (int i = 0; i < count; ++i) {
      const int fd = connect_to(port);
      if (key != nullptr) {
        std::string hello;
        put_le(&hello, 0x400c2d20, 4);
        put_le(&hello, strlen(key), 4);
        hello += key;
        put_le(&hello, 0x7e6970c7, 4);
        write_all(fd, hello);
        char success[8];
        if (!read_all(fd, success, sizeof(success)) || memcmp(success, "SUCCESS", 8) != 0)
          throw std::runtime_error("login refused");
      }
      fds_.push_back(fd);
      threads_.emplace_back([this, fd] { work(fd); });
    }
  }
  ~clients_t() {
    stopping_ = true;
    start_.arrive_and_wait();
    for (std::thread &t : threads_) t.join();
    for (int fd : fds_) close(fd);
  }

  void round() {
    start_.arrive_and_wait();
    end_.arrive_and_wait();
  }

 private:
  void work(int fd) {
    const std::string query = frame(1, query_text);
    for (;;) {
      start_.arrive_and_wait();
      if (stopping_)
        return;
      for (int i = 0; i < exchanges_per_round; ++i) {
        write_all(fd, query);
        read_answer(fd, 1);
      }
      end_.arrive_and_wait();
    }
  }

  std::barrier<> start_;
  std::barrier<> end_;
  bool stopping_ = false;
  std::vector<int> fds_;
  std::vector<std::thread> threads_;
};

void trivial_queries(benchmark::State &state) {
  const int connections = static_cast<int>(state.range(0));
  static server_t server;
  echo_server_t echo;
  clients_t ours(server.port(), connections, password);
  clients_t theirs(echo.port(), connections, nullptr);

  const double cpu_start = server.cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) ours.round();
  const double ours_seconds = seconds_since(start);
  const double server_cpu_seconds = server.cpu_seconds() - cpu_start;
  set_time_ratio(state, "time_vs_echo", ours_seconds, [&] { theirs.round(); });

  const double queries = static_cast<double>(state.iterations()) * connections * exchanges_per_round;
  state.counters["queries_per_s"] = queries / ours_seconds;
  // The server's processor time per query, which a busy machine disturbs less than the rates.
  state.counters["server_cpu_us_per_query"] = server_cpu_seconds * 1e6 / queries;
  const auto ratio = state.counters.find("time_vs_echo");
  if (ratio != state.counters.end() && ratio->second.value > 0) {
    state.counters["echo_per_s"] = queries / (ours_seconds / ratio->second.value);
    state.counters["rate_vs_echo"] = 1 / ratio->second.value;
  }
}

BENCHMARK(trivial_queries)->ArgName("connections")->Arg(1)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
