// The running server of the end-to-end tests: the fork and exec, the reading of both pipes, the signals and the
// reaping; and the port and file helpers.

#include "e2e/server_process.hpp"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "support/thread_state.hpp"

namespace e2e {

namespace {

// The ports before the offset is added.
constexpr int base_ports[] = {29015, 28015, 8080};

void set_nonblocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
    std::abort();
}

// A socket bound to the port on every IPv4 address, listening; -1 when the port cannot be had.
int listen_on(int port, bool reuse_address) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  const int one = 1;
  if (reuse_address)
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 || listen(fd, 16) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Whether the port is free on IPv6 too (a machine without IPv6 counts as free).
bool free_on_ipv6(int port) {
  const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return true;
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
  sockaddr_in6 addr = {};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_any;
  addr.sin6_port = htons(static_cast<uint16_t>(port));
  const bool ok = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0 || errno == EADDRNOTAVAIL;
  close(fd);
  return ok;
}

}  // namespace

server_process_t::server_process_t(const std::vector<std::string> &args)
    : server_process_t(QUILLMOOR_BINARY, args, "") {}

server_process_t::server_process_t(const std::string &binary, const std::vector<std::string> &args,
                                   const std::string &work_dir)
    : reaped_(false), scanned_(0) {
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
    std::abort();
  pid_ = test_support::fork_flushed();
  if (pid_ == 0) {
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(out_pipe[1], 1) < 0 || dup2(err_pipe[1], 2) < 0)
      _exit(127);
    if (!work_dir.empty() && chdir(work_dir.c_str()) != 0)
      _exit(127);
    test_support::exec_program(binary, args);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  fds_[0] = out_pipe[0];
  fds_[1] = err_pipe[0];
  set_nonblocking(fds_[0]);
  set_nonblocking(fds_[1]);
}

server_process_t::~server_process_t() {
  if (!reaped_) {
    kill(pid_, SIGKILL);
    finish();
  }
  for (int fd : fds_) {
    if (fd >= 0)
      close(fd);
  }
}

void server_process_t::read_from(int index) {
  for (;;) {
    char buf[4096];
    const ssize_t n = read(fds_[index], buf, sizeof(buf));
    if (n > 0) {
      data_[index].append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n == 0 || errno != EAGAIN) {
        close(fds_[index]);
        fds_[index] = -1;
      }
      return;
    }
  }
}

void server_process_t::pump(int timeout_ms) {
  pollfd polled[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
  if (fds_[0] < 0 && fds_[1] < 0)
    return;
  const int res = poll(polled, 2, timeout_ms);
  if (res < 0) {
    if (errno == EINTR)
      return;
    std::abort();
  }
  for (int i = 0; i < 2; ++i) {
    if (fds_[i] >= 0 && polled[i].revents != 0)
      read_from(i);
  }
}

void server_process_t::drain() {
  for (int i = 0; i < 2; ++i) {
    if (fds_[i] >= 0)
      read_from(i);
  }
}

std::optional<std::string> server_process_t::wait_for_line(const std::string &prefix, std::chrono::seconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    for (size_t newline; (newline = data_[0].find('\n', scanned_)) != std::string::npos;) {
      const std::string line = data_[0].substr(scanned_, newline - scanned_);
      scanned_ = newline + 1;
      if (line.compare(0, prefix.size(), prefix) == 0)
        return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (fds_[0] < 0 || left.count() <= 0)
      return std::nullopt;
    pump(static_cast<int>(std::min<int64_t>(left.count(), 1000)));
  }
}

bool server_process_t::wait_for_end_of_output(std::chrono::seconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (fds_[0] >= 0 || fds_[1] >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return false;
    pump(static_cast<int>(std::min<int64_t>(left.count(), 1000)));
  }
  return true;
}

void server_process_t::send_signal(int signo) {
  if (!reaped_)
    kill(pid_, signo);
}

test_support::child_result_t server_process_t::finish(std::chrono::seconds wait) {
  if (reaped_)
    return result_;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  int status = 0;
  for (;;) {
    const pid_t res = waitpid(pid_, &status, WNOHANG);
    if (res == pid_)
      break;
    if (res < 0 && errno != EINTR)
      std::abort();
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      status = test_support::wait_for_status(pid_);
      break;
    }
    // Also keeps the pipes from filling up while the process writes its last lines.
    pump(50);
  }
  reaped_ = true;
  // Everything the process wrote before it ended is in the pipes now.
  drain();
  test_support::record_status(status, &result_);
  result_.out = data_[0];
  result_.err = data_[1];
  return result_;
}

std::vector<std::string> serve_args(const std::string &dir, int offset, const std::vector<std::string> &extra) {
  std::vector<std::string> args = {"serve", "-d", dir, "--port-offset", std::to_string(offset), "--cores", "2"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

void create_directory(const std::string &dir, const std::vector<std::string> &extra, const std::string &expected_out) {
  std::vector<std::string> args = {"create", "-d", dir};
  args.insert(args.end(), extra.begin(), extra.end());
  const test_support::child_result_t res = test_support::run_program(QUILLMOOR_BINARY, args);
  EXPECT_TRUE(res.exited && res.exit_code == 0) << "create ended with " << res.exit_code << "\n" << res.out << res.err;
  EXPECT_EQ(expected_out, res.out);
  EXPECT_EQ("", res.err);
}

test_support::child_result_t serve_once(const std::vector<std::string> &args) {
  server_process_t server(args);
  if (server.wait_for_line("Server ready, "))
    server.send_signal(SIGINT);
  return server.finish();
}

test_support::child_result_t serve_never_ready(const std::vector<std::string> &args) {
  server_process_t server(args);
  const std::optional<std::string> ready = server.wait_for_line("Server ready, ");
  EXPECT_FALSE(ready) << *ready;
  if (ready)
    server.send_signal(SIGINT);
  return server.finish();
}

std::vector<std::string> split_lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t newline; (newline = text.find('\n', start)) != std::string::npos; start = newline + 1) {
    lines.push_back(text.substr(start, newline - start));
  }
  if (start < text.size())
    lines.push_back(text.substr(start));
  return lines;
}

std::string without_secret_warning(const std::string &err) {
  std::string out;
  for (const std::string &line : split_lines(err)) {
    if (line.rfind("warn: No cluster secret is set: ", 0) != 0)
      out += line + "\n";
  }
  return out;
}

namespace {

// Claims the offset for the rest of this process against every other test process on the machine: a lock on a file
// named after it, which the kernel drops when the process ends, however it ends. The file stays; removing it could
// let two processes hold locks on two different files of the same name.
bool claim_offset(int offset) {
  const std::string dir = std::filesystem::temp_directory_path().string() + "/quillmoor-e2e-ports";
  if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)
    return false;
  const std::string path = dir + "/" + std::to_string(offset);
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0)
    return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  return true;  // the descriptor stays open: it holds the claim
}

}  // namespace

int free_port_offset() {
  std::random_device seed;
  std::mt19937 gen(seed());
  // Offsets from 1000 to 1999 put the cluster ports at 30015-31014, the driver ports at 29015-30014 and the HTTP ports
  // at 9080-10079: no two offsets share a port, the cluster port stays below 32768, where Linux starts handing out
  // ephemeral ports, and the claim keeps an offset to one server directory of one process until that process ends.
  std::uniform_int_distribution<int> pick(1000, 1999);
  for (int attempt = 0; attempt < 400; ++attempt) {
    const int offset = pick(gen);
    bool all_free = true;
    for (int base : base_ports) {
      const int fd = listen_on(base + offset, true);
      if (fd < 0 || !free_on_ipv6(base + offset))
        all_free = false;
      if (fd >= 0)
        close(fd);
    }
    if (all_free && claim_offset(offset))
      return offset;
  }
  ADD_FAILURE() << "no free port offset found";
  return 0;
}

// With address reuse, as the server's own listeners: connections of an earlier server on the port that linger in
// TIME_WAIT do not stop the hold, and a listening socket keeps every other bind off the port all the same.
held_port_t::held_port_t(int port) : fd_(listen_on(port, true)) {
  if (fd_ < 0)
    ADD_FAILURE() << "could not hold port " << port << ": " << strerror(errno);
}

held_port_t::~held_port_t() {
  if (fd_ >= 0)
    close(fd_);
}

int connect_to_loopback(int port, const std::string &from) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  if (!from.empty()) {
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    if (inet_pton(AF_INET, from.c_str(), &local.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof(local)) != 0) {
      const int error = errno;
      close(fd);
      errno = error;
      return -1;
    }
  }
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  int res;
  do {
    res = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
  } while (res != 0 && errno == EINTR);
  if (res != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

bool can_connect(int port) {
  const int fd = connect_to_loopback(port);
  if (fd < 0)
    return false;
  close(fd);
  return true;
}

std::string read_file(const std::string &path) {
  std::string contents;
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr)
    return contents;
  char buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof(buf), f)) > 0;) contents.append(buf, n);
  fclose(f);
  return contents;
}

std::vector<log_line_t> parse_log(const std::string &text) {
  static const std::regex line_form(
      "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{9} [0-9]+\\.[0-9]{6}s "
      "(debug|info|notice|warn|error): (.*)");
  std::vector<log_line_t> lines;
  for (const std::string &line : split_lines(text)) {
    std::smatch m;
    if (std::regex_match(line, m, line_form)) {
      lines.push_back({m[1], m[2]});
    } else {
      ADD_FAILURE() << "not a log line: " << line;
    }
  }
  return lines;
}

std::string regex_escape(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (c != '\0' && strchr("\\^$.|?*+()[]{}", c) != nullptr)
      out += '\\';
    out += c;
  }
  return out;
}

server_dir_t::server_dir_t(const std::vector<std::string> &create_args, const std::string &expected_create_out)
    : offset_(free_port_offset()) {
  create_directory(path(), create_args, expected_create_out);
}

std::unique_ptr<server_process_t> server_dir_t::start(const std::vector<std::string> &joins,
                                                      const std::vector<std::string> &extra) const {
  std::vector<std::string> args;
  for (const std::string &join : joins) {
    args.push_back("--join");
    args.push_back(join);
  }
  args.insert(args.end(), extra.begin(), extra.end());
  auto server = std::make_unique<server_process_t>(serve_args(path(), offset_, args));
  EXPECT_TRUE(server->wait_for_line("Server ready, ")) << server->finish().err;
  return server;
}

bool server_dir_t::wait_for_log(const std::string &text, size_t count) const {
  return wait_for_log_file(path() + "/log_file", text, count);
}

bool wait_for_log_file(const std::string &log_path, const std::string &text, size_t count) {
  const auto limit = std::chrono::steady_clock::now() + default_wait;
  for (;;) {
    const std::string log = read_file(log_path);
    size_t seen = 0;
    for (size_t at = log.find(text); at != std::string::npos && seen < count; at = log.find(text, at + text.size()))
      ++seen;
    if (seen >= count)
      return true;
    if (std::chrono::steady_clock::now() > limit)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

double cpu_seconds(pid_t pid) {
  const std::string stat = test_support::process_stat(pid);
  const size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos || name_end + 2 > stat.size())
    return -1;
  // The fields after the parenthesised name, from the third on: user time and system time are the 14th and 15th.
  std::istringstream fields(stat.substr(name_end + 2));
  std::vector<std::string> values;
  for (std::string value; fields >> value;) values.push_back(value);
  if (values.size() < 13)
    return -1;
  return static_cast<double>(std::stoll(values[11]) + std::stoll(values[12])) /
         static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace e2e
