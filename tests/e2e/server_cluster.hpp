#pragma once
// Several real servers on loopback joined into one cluster, for the tests of tables replicated across servers: each
// runs on a data directory of its own under its own server name, joined to the others that run; any of them can be
// killed, stopped and started again, paused and resumed, and reached by a driver connection.

#include <stddef.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "e2e/driver.hpp"
#include "e2e/server_process.hpp"
#include "support/temp_dir.hpp"

namespace e2e {

// Milliseconds from then to now on the steady clock, for the times the tests print.
inline long long millis_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

class server_cluster_t {
 public:
  // Makes a data directory for each name ("create -n name") and starts the servers in order, each joining those
  // before it. With a cluster secret, the first create writes the secret file and every server is given it.
  explicit server_cluster_t(const std::vector<std::string> &names, bool with_cluster_secret = false);
  // Stops every server still running with SIGINT; each must end cleanly.
  ~server_cluster_t();
  server_cluster_t(const server_cluster_t &) = delete;
  server_cluster_t &operator=(const server_cluster_t &) = delete;

  size_t size() const { return members_.size(); }
  const std::string &name(size_t i) const { return members_.at(i).name; }
  // The index of the server of that name; a name of no server is reported to the test and gives size().
  size_t index_of(const std::string &name) const;
  bool running(size_t i) const { return members_.at(i).process != nullptr; }
  int driver_port(size_t i) const { return 28015 + members_.at(i).dir->offset(); }

  // A new connection of the administrator to server i.
  std::unique_ptr<driver_t> driver(size_t i) const;

  // Ends server i with SIGKILL, as a crash would: its data directory stays as the process left it.
  void kill(size_t i);
  // Stops server i with SIGINT; it must end cleanly.
  void stop(size_t i);
  // Starts server i again on its data directory, joined to every other server that runs.
  void restart(size_t i);
  // Stops server i where it stands with SIGSTOP, as a stalled machine would, and lets it go on with SIGCONT.
  void pause(size_t i);
  void resume(size_t i);
  bool paused(size_t i) const { return members_.at(i).paused; }

  // Waits until server i's log file holds the text; false when the wait ran out.
  bool wait_for_log(size_t i, const std::string &text) const { return members_.at(i).dir->wait_for_log(text); }
  // The process of server i, which must be running.
  const server_process_t &process(size_t i) const { return *members_.at(i).process; }

  // Calls the condition every 100 ms, taking in the servers' output in between, until it holds or the wait runs
  // out; whether it held.
  bool wait_until(std::chrono::milliseconds wait, const std::function<bool()> &condition);

 private:
  struct member_t {
    std::string name;
    std::unique_ptr<server_dir_t> dir;
    std::unique_ptr<server_process_t> process;  // null while the server is down
    bool paused = false;
  };

  // Starts server i joined to the running ones.
  void start(size_t i);

  // The secret file's directory, and the options that give every server the secret (none without one).
  test_support::temp_dir_t secret_dir_;
  std::vector<std::string> secret_args_;
  std::vector<member_t> members_;
};

}  // namespace e2e
