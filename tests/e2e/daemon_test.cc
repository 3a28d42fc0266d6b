// --daemon with the real executable: the launching command ends once the detached process is ready, which holds
// the pid file, leads its own session, has let go of the command's streams, serves, and stops on a signal with the
// pid file gone; a start that fails ends the launching command with status 1.

#include <errno.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "e2e/server_process.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

using test_support::child_result_t;

namespace {
namespace daemon_test {

// The processes whose parent is this one.
std::vector<pid_t> children() {
  std::vector<pid_t> found;
  for (const std::filesystem::directory_entry &entry : std::filesystem::directory_iterator("/proc")) {
    const pid_t pid = atoi(entry.path().filename().c_str());
    if (pid <= 0)
      continue;
    // The parent is the second field after the name, which ends with the stat line's last ')'.
    const std::string stat = e2e::read_file(entry.path().string() + "/stat");
    const size_t name_end = stat.rfind(')');
    if (name_end != std::string::npos && atoi(stat.c_str() + stat.find(' ', name_end + 2)) == getpid())
      found.push_back(pid);
  }
  return found;
}

// While it lives, the processes that a launching command leaves behind become children of the test once that
// command ends, so that the test can wait for them and see how they ended. At its end any that still runs (left by
// a test that failed half-way) is killed and reaped.
class adopting_orphans_t {
 public:
  adopting_orphans_t() { EXPECT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1)); }
  ~adopting_orphans_t() {
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    for (pid_t pid : children()) {
      ADD_FAILURE() << "process " << pid << " left running";
      kill(pid, SIGKILL);
      test_support::wait_for_status(pid);
    }
  }
  adopting_orphans_t(const adopting_orphans_t &) = delete;
  adopting_orphans_t &operator=(const adopting_orphans_t &) = delete;
};

// Runs the test in the directory for the object's life, so that relative paths name files below it.
class working_directory_t {
 public:
  explicit working_directory_t(const std::string &path) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~working_directory_t() { std::filesystem::current_path(previous_); }
  working_directory_t(const working_directory_t &) = delete;
  working_directory_t &operator=(const working_directory_t &) = delete;

 private:
  std::filesystem::path previous_;
};

bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The target of a descriptor of another process.
std::string descriptor_target(pid_t pid, int fd) {
  char target[PATH_MAX];
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  const ssize_t n = readlink(link.c_str(), target, sizeof(target));
  return n < 0 ? std::string() : std::string(target, static_cast<size_t>(n));
}

// Waits until an adopted process ends and reaps it. None when it still runs after the wait (it is then killed).
std::optional<child_result_t> wait_for_adopted(pid_t pid, std::chrono::seconds wait = e2e::default_wait) {
  // The system call itself: this C library's declaration of its wrapper is not usable from C++.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    ADD_FAILURE() << "pidfd_open " << pid << ": " << strerror(errno);
    return std::nullopt;
  }
  pollfd polled = {pidfd, POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + wait;
  int res = 0;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    res = left.count() <= 0 ? 0 : poll(&polled, 1, static_cast<int>(left.count()));
    if (res >= 0 || errno != EINTR)
      break;
  }
  close(pidfd);
  if (res <= 0)
    kill(pid, SIGKILL);
  child_result_t result;
  test_support::record_status(test_support::wait_for_status(pid), &result);
  if (res <= 0)
    return std::nullopt;
  return result;
}

// Whether the log file holds a notice line that begins with prefix.
bool logs_notice(const std::string &log_file, const std::string &prefix) {
  for (const e2e::log_line_t &line : e2e::parse_log(e2e::read_file(log_file))) {
    if (line.level == "notice" && line.message.rfind(prefix, 0) == 0)
      return true;
  }
  return false;
}

TEST(Daemon, DetachedProcessServesUntilASignalAndRemovesItsPidFile) {
  test_support::temp_dir_t tmp;
  e2e::create_directory(tmp.path() + "/made", {"-n", "detached", "--initial-password", "pw"});
  // Relative paths stay valid in the detached process, which keeps the working directory.
  working_directory_t cwd(tmp.path());
  adopting_orphans_t adopting;
  // The proxy starts serving once it has joined a server. That server checks for no updates: the worker process of
  // a check would be left to this test, the reaper of orphans, when the server is killed at the end.
  const e2e::server_dir_t peer;
  const std::unique_ptr<e2e::server_process_t> peer_server = peer.start({}, {"--no-update-check"});

  struct case_t {
    const char *what;
    std::vector<std::string> args;  // before the port offset and the daemon options
    std::string pid_file;
    std::string log_file;
    const char *ready;
    int signo;
  };
  const std::vector<case_t> cases = {
      {"serve",
       {"serve", "-d", tmp.path() + "/made"},
       tmp.path() + "/serve.pid",
       tmp.path() + "/made/log_file",
       "Server ready, ",
       SIGTERM},
      {"default run on relative paths",
       {"-d", "new", "--log-file", "./new.log"},
       "./new.pid",
       "new.log",
       "Server ready, ",
       SIGINT},
      {"proxy",
       {"proxy", "-j", peer.join_target(), "--log-file", "proxy.log"},
       "./proxy.pid",
       "proxy.log",
       "Proxy ready, ",
       SIGTERM},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.what);
    const int offset = e2e::free_port_offset();
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--port-offset", std::to_string(offset), "--daemon", "--pid-file", c.pid_file});
    e2e::server_process_t launcher(args);
    // The start-up lines reach the launching command's output, up to the ready line; then that command ends.
    EXPECT_TRUE(launcher.wait_for_line(c.ready));
    const child_result_t launched = launcher.finish();
    ASSERT_TRUE(launched.exited) << launched.err;
    ASSERT_EQ(0, launched.exit_code) << launched.err;
    EXPECT_TRUE(launcher.wait_for_end_of_output(std::chrono::seconds(10)));

    const int pid = atoi(e2e::read_file(c.pid_file).c_str());
    ASSERT_GT(pid, 0) << e2e::read_file(c.pid_file);
    EXPECT_NE(launcher.pid(), pid);
    EXPECT_EQ(0, kill(pid, 0));
    EXPECT_EQ(pid, getsid(pid));
    for (int fd : {0, 1, 2}) EXPECT_EQ("/dev/null", descriptor_target(pid, fd)) << fd;
    EXPECT_TRUE(logs_notice(c.log_file, c.ready));
    EXPECT_TRUE(e2e::can_connect(28015 + offset));

    ASSERT_EQ(0, kill(pid, c.signo));
    const std::optional<child_result_t> ended = wait_for_adopted(pid);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->exited);
    EXPECT_EQ(0, ended->exit_code);
    EXPECT_FALSE(exists(c.pid_file));
    EXPECT_FALSE(e2e::can_connect(28015 + offset));
  }
}

TEST(Daemon, AStartThatFailsAfterDetachingEndsTheLaunchingCommandWithStatusOne) {
  test_support::temp_dir_t tmp;
  const std::string dir = tmp.path() + "/data";
  e2e::create_directory(dir, {"-n", "taken", "--initial-password", "pw"});
  const std::string pid_file = tmp.path() + "/serve.pid";
  const int offset = e2e::free_port_offset();
  e2e::held_port_t held(28015 + offset);

  e2e::server_process_t launcher(e2e::serve_args(dir, offset, {"--daemon", "--pid-file", pid_file}));
  const child_result_t launched = launcher.finish();
  EXPECT_TRUE(launched.exited);
  EXPECT_EQ(1, launched.exit_code);
  // The detached process still had the command's error output when its start failed.
  EXPECT_NE(std::string::npos, launched.err.find("error: Could not bind to QMO protocol port: ")) << launched.err;
  EXPECT_TRUE(launcher.wait_for_end_of_output(std::chrono::seconds(10)));
  EXPECT_FALSE(exists(pid_file));
}

}  // namespace daemon_test
}  // namespace
