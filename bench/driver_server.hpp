#pragma once
// What the benchmarks that talk to a real server share: blocking loopback sockets carrying the driver port's
// frames, and the server executable (the built one, or the one QM_BENCH_SERVER names), started on a fresh data
// directory with ports chosen by the system and stopped with SIGINT at the end.

#include <arpa/inet.h>
#include <errno.h>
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

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace driver_bench {

[[noreturn]] inline void fail(const std::string &what) { throw std::runtime_error(what + ": " + strerror(errno)); }

inline void put_le(std::string *out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

inline uint64_t get_le(const char *in, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(in[i]);
  return value;
}

inline std::string frame(int64_t token, const std::string &json) {
  std::string out;
  put_le(&out, static_cast<uint64_t>(token), 8);
  put_le(&out, json.size(), 4);
  return out + json;
}

inline void write_all(int fd, const std::string &bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0)
      fail("send");
    done += static_cast<size_t>(n);
  }
}

// False at the end of the stream before the first byte.
inline bool read_all(int fd, char *buffer, size_t count) {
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

// One response frame: its token, and its text in *body.
inline int64_t read_frame(int fd, std::string *body) {
  char head[12];
  if (!read_all(fd, head, sizeof(head)))
    throw std::runtime_error("the server closed the connection");
  body->assign(get_le(head + 8, 4), '\0');
  if (!read_all(fd, body->data(), body->size()))
    throw std::runtime_error("the server closed the connection inside a frame");
  return static_cast<int64_t>(get_le(head, 8));
}

// One response frame; its token and its text must be the ones expected.
inline void read_answer(int fd, int64_t token, const std::string &expected) {
  std::string body;
  if (read_frame(fd, &body) != token)
    throw std::runtime_error("no answer for the token");
  if (body != expected)
    throw std::runtime_error("unexpected answer: " + body);
}

inline int connect_to(int port) {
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

// Logs the connection in as the administrator with the authorization-key handshake.
inline void log_in(int fd, const std::string &key) {
  std::string hello;
  put_le(&hello, 0x400c2d20, 4);
  put_le(&hello, key.size(), 4);
  hello += key;
  put_le(&hello, 0x7e6970c7, 4);
  write_all(fd, hello);
  char success[8];
  if (!read_all(fd, success, sizeof(success)) || memcmp(success, "SUCCESS", 8) != 0)
    throw std::runtime_error("login refused");
}

// The server executable: the one built beside the benchmark, or the one QM_BENCH_SERVER names, so that two builds
// can be measured in turn.
inline std::string server_binary() {
  const char *named = getenv("QM_BENCH_SERVER");
  return named != nullptr && *named != '\0' ? named : QUILLMOOR_BINARY;
}

// The real server, on a data directory of its own.
class server_t {
 public:
  // `binary` is the server executable, `name` names its temporary directory and `password` is the
  // administrator's; `serve_extra` is added to the serve command.
  server_t(const std::string &binary, const std::string &name, const std::string &password,
           const std::vector<std::string> &serve_extra = {})
      : binary_(binary) {
    dir_ = std::filesystem::temp_directory_path() / (name + "_" + std::to_string(getpid()));
    try {
      start(password, serve_extra);
    } catch (...) {
      // Nothing of a failed start stays behind.
      if (pid_ > 0) {
        kill(pid_, SIGINT);
        waitpid(pid_, nullptr, 0);
      }
      if (output_ != nullptr)
        fclose(output_);
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
      throw;
    }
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
  // The port other servers join this one at.
  int cluster_port() const { return cluster_port_; }
  pid_t pid() const { return pid_; }

  // The processor time the server's threads have used so far, in seconds.
  double cpu_seconds() const {
    clockid_t clock;
    timespec used;
    if (clock_getcpuclockid(pid_, &clock) != 0 || clock_gettime(clock, &used) != 0)
      fail("the server's processor time");
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) * 1e-9;
  }

 private:
  // Makes the data directory and starts the server on it.
  void start(const std::string &password, const std::vector<std::string> &serve_extra) {
    std::filesystem::remove_all(dir_);
    const std::string data = (dir_ / "data").string();
    std::filesystem::create_directories(dir_);
    if (run_and_wait({"create", "-d", data, "--initial-password", password}) != 0)
      throw std::runtime_error("create failed");
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
      fail("pipe");
    // On IPv4 loopback alone: ports chosen by the system for two addresses can clash with other servers. A benchmark
    // never asks the update service.
    std::vector<std::string> serve = {"serve",
                                      "-d",
                                      data,
                                      "--no-default-bind",
                                      "--bind",
                                      "127.0.0.1",
                                      "--cluster-port",
                                      "0",
                                      "--driver-port",
                                      "0",
                                      "--no-http-admin",
                                      "--no-update-check"};
    serve.insert(serve.end(), serve_extra.begin(), serve_extra.end());
    pid_ = spawn(serve, out[1]);
    close(out[1]);
    output_ = fdopen(out[0], "r");
    const std::string prefix = "Listening for client driver connections on port ";
    const std::string cluster_prefix = "Listening for intracluster connections on port ";
    char line[1024];
    while (port_ == 0 && fgets(line, sizeof(line), output_) != nullptr) {
      if (strncmp(line, prefix.c_str(), prefix.size()) == 0)
        port_ = atoi(line + prefix.size());
      if (strncmp(line, cluster_prefix.c_str(), cluster_prefix.size()) == 0)
        cluster_port_ = atoi(line + cluster_prefix.size());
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

  pid_t spawn(const std::vector<std::string> &args, int out_fd) {
    const pid_t pid = fork();
    if (pid < 0)
      fail("fork");
    if (pid == 0) {
      if (out_fd >= 0)
        dup2(out_fd, 1);
      std::vector<char *> argv = {const_cast<char *>(binary_.c_str())};
      for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      execv(binary_.c_str(), argv.data());
      _exit(127);
    }
    return pid;
  }
  int run_and_wait(const std::vector<std::string> &args) {
    const pid_t pid = spawn(args, -1);
    int status;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string binary_;
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  FILE *output_ = nullptr;
  int port_ = 0;
  int cluster_port_ = 0;
  std::thread reader_;
};

}  // namespace driver_bench
