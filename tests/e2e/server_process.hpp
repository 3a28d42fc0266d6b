#pragma once
// The real executable as a running server, for the end-to-end tests: starts it with its standard output and error
// on pipes, reads its output until a wanted line appears, signals it and collects the rest. Also the few network
// and file helpers those tests share: free ports for --port-offset, a port held by the test, a connection probe.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace e2e {

// Generous: a sanitizer build on a busy machine starts slowly. Only a hung server ever waits this long.
constexpr std::chrono::seconds default_wait{120};

class server_process_t {
 public:
  // Starts QUILLMOOR_BINARY with these arguments; its standard input is /dev/null.
  explicit server_process_t(const std::vector<std::string> &args);
  // Starts the executable at the path in the folder work_dir instead (an empty one: the test's own folder).
  server_process_t(const std::string &binary, const std::vector<std::string> &args, const std::string &work_dir);
  // Kills the process if it still runs, and reaps it.
  ~server_process_t();
  server_process_t(const server_process_t &) = delete;
  server_process_t &operator=(const server_process_t &) = delete;

  // Reads standard output until a complete line begins with prefix, and returns that line (without its newline).
  // Lines already returned by an earlier call are not looked at again. None when the process closed its output
  // first, or when the wait ran out.
  std::optional<std::string> wait_for_line(const std::string &prefix, std::chrono::seconds wait = default_wait);

  void send_signal(int signo);

  // Takes in what the process wrote so far, without waiting, so that a long-running server never blocks on a full
  // pipe.
  void collect_output() { drain(); }

  // Reads both pipes until every process holding their write ends, the started one and any it left running, has
  // closed them. False when the wait ran out first.
  bool wait_for_end_of_output(std::chrono::seconds wait = default_wait);

  // Waits until the process ends and returns how it ended with everything it wrote. A process still running after
  // the wait is killed with SIGKILL (the result then shows the signal).
  test_support::child_result_t finish(std::chrono::seconds wait = default_wait);

  pid_t pid() const { return pid_; }

 private:
  // Polls both pipes for at most timeout_ms and appends what arrives.
  void pump(int timeout_ms);
  // Reads what the pipes hold now, without waiting.
  void drain();
  void read_from(int index);

  pid_t pid_;
  bool reaped_;
  int fds_[2];  // standard output, standard error; -1 once closed
  std::string data_[2];
  size_t scanned_;  // standard output up to here has been matched against earlier prefixes
  test_support::child_result_t result_;
};

// "serve -d dir --port-offset offset --cores 2", then extra.
std::vector<std::string> serve_args(const std::string &dir, int offset, const std::vector<std::string> &extra = {});

// Runs "create -d dir" with extra to its end and reports to the test unless it succeeded, writing nothing but
// expected_out.
void create_directory(const std::string &dir, const std::vector<std::string> &extra,
                      const std::string &expected_out = "");

// A data directory made by "create" (with the extra arguments) in a temporary folder, with a port offset of its own,
// for tests that run several servers.
class server_dir_t {
 public:
  explicit server_dir_t(const std::vector<std::string> &create_args = {}, const std::string &expected_create_out = "");

  std::string path() const { return dir_.path() + "/data"; }
  int offset() const { return offset_; }
  int cluster_port() const { return 29015 + offset_; }
  // What --join takes to reach this server.
  std::string join_target() const { return "127.0.0.1:" + std::to_string(cluster_port()); }

  // A server on the directory, ready: with join targets the ready line comes only once a peer was reached. The
  // extra arguments go after the joins.
  std::unique_ptr<server_process_t> start(const std::vector<std::string> &joins = {},
                                          const std::vector<std::string> &extra = {}) const;

  // Waits until the directory's log file holds the text at least count times; false when the wait ran out.
  bool wait_for_log(const std::string &text, size_t count = 1) const;

 private:
  test_support::temp_dir_t dir_;
  int offset_;
};

// Starts a server, waits for its ready line, stops it with SIGINT and returns how it ended. A server that ends
// before it is ready is not signalled: the result shows how it ended.
test_support::child_result_t serve_once(const std::vector<std::string> &args);

// Starts a server that must end before it is ready and returns how it ended. A ready line is reported to the test,
// and that server is then stopped with SIGINT.
test_support::child_result_t serve_never_ready(const std::vector<std::string> &args);

// Waits until the log file at the path holds the text at least count times; false when the wait ran out.
bool wait_for_log_file(const std::string &log_path, const std::string &text, size_t count = 1);

// The lines of a text, without their newlines; a last line without a newline counts too.
std::vector<std::string> split_lines(const std::string &text);

// A server's standard error without the warning of a start without a cluster secret (which every server of these
// tests started without one writes there).
std::string without_secret_warning(const std::string &err);

// The processor time the process has used so far, in seconds (-1 when it cannot be read).
double cpu_seconds(pid_t pid);

// An offset for --port-offset whose cluster (29015), driver (28015) and HTTP (8080) ports are free now, and that no
// other call, in this process or in another test process, gets while this process runs.
int free_port_offset();

// A listening socket on every IPv4 address at the port, held for the object's life: the port is taken.
class held_port_t {
 public:
  explicit held_port_t(int port);
  ~held_port_t();
  held_port_t(const held_port_t &) = delete;
  held_port_t &operator=(const held_port_t &) = delete;

 private:
  int fd_;
};

// A connected socket to 127.0.0.1 at the port, or -1 with errno set; from the local address `from` (one of the
// loopback network 127.0.0.0/8) when it is not empty.
int connect_to_loopback(int port, const std::string &from = "");

// Whether a TCP connection to 127.0.0.1 at the port is accepted.
bool can_connect(int port);

// The file's whole contents; empty when it cannot be read.
std::string read_file(const std::string &path);

// One line of a log file: its level word and its message.
struct log_line_t {
  std::string level;
  std::string message;
};

// The lines of a log file's text; a line that is not a log line is reported to the test.
std::vector<log_line_t> parse_log(const std::string &text);

// The text with every regular-expression special character escaped.
std::string regex_escape(const std::string &text);

}  // namespace e2e
