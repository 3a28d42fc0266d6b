// The cluster of real servers of the end-to-end tests: the data directories, the joins, the ways a server goes
// down, and the polled waits.

#include "e2e/server_cluster.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <thread>

#include "support/thread_state.hpp"

namespace e2e {

// Works in three steps: all directories are created, then the servers start in order, then their
// views are polled. For three names, the first server joins none, the second joins the first, and
// the third joins both.
server_cluster_t::server_cluster_t(const std::vector<std::string> &names, bool with_cluster_secret) {
  const std::string secret_path = secret_dir_.path() + "/cluster_secret";
  if (with_cluster_secret)
    secret_args_ = {"--cluster-secret-file", secret_path};
  for (const std::string &name : names) {
    std::vector<std::string> create_args = {"-n", name};
    create_args.insert(create_args.end(), secret_args_.begin(), secret_args_.end());
    // Only the create that finds members_ empty writes the secret file and prints this line. The
    // later ones must print nothing, since create_directory() compares the output exactly.
    const std::string out = with_cluster_secret && members_.empty()
                                ? "Wrote a new cluster secret to `" + secret_path +
                                      "`; give every server and proxy of the cluster a copy.\n"
                                : "";
    members_.push_back({name, std::make_unique<server_dir_t>(create_args, out), nullptr});
  }
  for (size_t i = 0; i < members_.size(); ++i) start(i);
  // A server is ready before the others have its configuration: a table placed right away on all of them needs
  // every server to know every other one.
  const std::string counted = "{\"t\":1,\"r\":[" + std::to_string(members_.size()) + "]}";
  std::vector<std::unique_ptr<driver_t>> drivers;
  for (size_t i = 0; i < members_.size(); ++i) drivers.push_back(driver(i));
  // Every server must give the full count in the same round; with three servers each answers
  // {"t":1,"r":[3]}. The connections are opened once and reused for each round.
  EXPECT_TRUE(wait_until(default_wait, [&] {
    for (const std::unique_ptr<driver_t> &on_server : drivers) {
      if (on_server->run(R"js([43,[[15,[[14,["quillmoor"]],"server_config"]]]])js") != counted)
        return false;
    }
    return true;
  })) << "the servers did not all see each other";
}

// Goes from the last server to the first. The index is tested before it is decremented, so three
// members give 2, 1, 0 and an empty list ends at once.
server_cluster_t::~server_cluster_t() {
  for (size_t i = members_.size(); i-- > 0;) {
    // A process held by SIGSTOP does not act on SIGINT until it is continued. Without this,
    // finish() would wait its full time and then kill it.
    if (running(i) && paused(i))
      resume(i);
    if (running(i))
      stop(i);
  }
}

// The size() given for an unknown name is out of range, so the methods that look members up with
// at() throw instead of reaching a wrong server.
size_t server_cluster_t::index_of(const std::string &name) const {
  for (size_t i = 0; i < members_.size(); ++i) {
    if (members_[i].name == name)
      return i;
  }
  ADD_FAILURE() << "no server is named " << name;
  return members_.size();
}

std::unique_ptr<driver_t> server_cluster_t::driver(size_t i) const {
  return std::make_unique<driver_t>(driver_port(i), "");
}

// A paused server still counts as running and is among the join targets. When no other server
// runs, the list is empty and the server starts without joining.
void server_cluster_t::start(size_t i) {
  std::vector<std::string> joins;
  for (size_t other = 0; other < members_.size(); ++other) {
    if (other != i && running(other))
      joins.push_back(members_[other].dir->join_target());
  }
  members_.at(i).process = members_[i].dir->start(joins, secret_args_);
}

// Works on a paused server too, as SIGKILL also ends a stopped process. The flag is cleared so
// that a restarted server does not show as paused.
void server_cluster_t::kill(size_t i) {
  member_t &member = members_.at(i);
  member.process->send_signal(SIGKILL);
  const test_support::child_result_t res = member.process->finish();
  EXPECT_TRUE(res.signaled && res.signal_number == SIGKILL) << member.name << " ended otherwise:\n" << res.err;
  member.process.reset();
  member.paused = false;
}

// The server must be running and not paused. One that finish() had to kill shows a signal instead
// of an exit and is reported.
void server_cluster_t::stop(size_t i) {
  member_t &member = members_.at(i);
  member.process->send_signal(SIGINT);
  const test_support::child_result_t res = member.process->finish();
  EXPECT_TRUE(res.exited && res.exit_code == 0) << member.name << " did not stop cleanly:\n" << res.err;
  member.process.reset();
}

// A server that already runs is reported and left alone, since a second process would need the
// same directory and ports.
void server_cluster_t::restart(size_t i) {
  EXPECT_FALSE(running(i)) << members_.at(i).name << " runs already";
  if (!running(i))
    start(i);
}

void server_cluster_t::pause(size_t i) {
  member_t &member = members_.at(i);
  EXPECT_FALSE(member.paused) << member.name << " is paused already";
  member.process->send_signal(SIGSTOP);
  member.paused = true;
  // The signal is delivered once the process is next scheduled, which on a loaded machine can be after the test's
  // next request: the pause holds once the process shows as stopped.
  EXPECT_TRUE(wait_until(std::chrono::seconds(10), [&] { return test_support::process_state(member.process->pid()) == 'T'; }))
      << member.name << " did not stop";
}

// Returns once the signal is sent, without waiting for the process to be scheduled again.
void server_cluster_t::resume(size_t i) {
  member_t &member = members_.at(i);
  EXPECT_TRUE(member.paused) << member.name << " is not paused";
  member.process->send_signal(SIGCONT);
  member.paused = false;
}

// The condition is tested before the deadline, so it runs at least once even with a wait of zero.
// With a wait of 250 ms and a quick condition, the tests fall at about 0, 100, 200 and 300 ms, and
// the last one decides.
bool server_cluster_t::wait_until(std::chrono::milliseconds wait, const std::function<bool()> &condition) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (condition())
      return true;
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    for (member_t &member : members_) {
      if (member.process != nullptr)
        member.process->collect_output();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace e2e
