// Servers that share a cluster secret against processes that do not hold it: the takeover of a password-protected
// server by a second server of this very binary, on a data directory of its own whose admin password is another,
// fails on both sides; a proxy with the secret joins; and the secret file's checks at start-up.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "e2e/driver.hpp"
#include "e2e/server_process.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace cluster_secret_test {

const char *const victim_password = "victim's password";
const char *const attacker_password = "attacker's password";
const std::string users = R"js([15,[[14,["quillmoor"]],"users"]])js";

std::string wrote_secret(const std::string &path) {
  return "Wrote a new cluster secret to `" + path + "`; give every server and proxy of the cluster a copy.\n";
}

TEST(ClusterSecret, AServerWithoutTheSecretIsRefusedAndTheUsersStay) {
  test_support::temp_dir_t secrets;
  const std::string secret = secrets.path() + "/victim_secret";
  const e2e::server_dir_t victim_dir(
      {"-n", "victim", "--initial-password", victim_password, "--cluster-secret-file", secret}, wrote_secret(secret));
  auto victim = victim_dir.start({}, {"--cluster-secret-file", secret});
  const int victim_port = 28015 + victim_dir.offset();
  const std::vector<std::string> users_before = e2e::driver_t(victim_port, victim_password).read_all(users);

  // Attackers without a secret and with one of their own; each is refused on its side and on the victim's.
  const std::string other_secret = secrets.path() + "/attacker_secret";
  struct case_t {
    const char *name;
    std::vector<std::string> create_extra, serve_extra;
    std::string create_out;
  };
  const std::vector<case_t> cases = {
      {"no secret", {}, {}, ""},
      {"another secret",
       {"--cluster-secret-file", other_secret},
       {"--cluster-secret-file", other_secret},
       wrote_secret(other_secret)},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> create_args = {"-n", "attacker", "--initial-password", attacker_password};
    create_args.insert(create_args.end(), c.create_extra.begin(), c.create_extra.end());
    const e2e::server_dir_t attacker_dir(create_args, c.create_out);
    std::vector<std::string> serve_extra = {"--join", victim_dir.join_target()};
    serve_extra.insert(serve_extra.end(), c.serve_extra.begin(), c.serve_extra.end());
    e2e::server_process_t attacker(e2e::serve_args(attacker_dir.path(), attacker_dir.offset(), serve_extra));
    const std::string refused = "Refused a cluster connection from 127.0.0.1:";
    EXPECT_TRUE(attacker_dir.wait_for_log(refused));
    // The victim's line of the kind comes at most once an interval: the first attacker's is the one looked for.
    EXPECT_TRUE(victim_dir.wait_for_log(refused));
    attacker.send_signal(SIGINT);
    attacker.finish();
  }

  // The admin password is the victim's and the users are those it had.
  e2e::driver_t admin(victim_port, victim_password);
  EXPECT_EQ(users_before, admin.read_all(users));
  EXPECT_THROW(e2e::driver_t(victim_port, attacker_password), e2e::client_error_t);

  // A proxy given the secret joins the victim.
  e2e::server_process_t proxy({"proxy", "--join", victim_dir.join_target(), "--port-offset",
                               std::to_string(e2e::free_port_offset()), "--log-file", secrets.path() + "/proxy_log",
                               "--cluster-secret-file", secret, "--initial-password", "auto"});
  EXPECT_TRUE(proxy.wait_for_line("Proxy ready, "));
  proxy.send_signal(SIGINT);
  EXPECT_EQ(0, proxy.finish().exit_code);

  victim->send_signal(SIGINT);
  const test_support::child_result_t res = victim->finish();
  EXPECT_EQ(0, res.exit_code) << res.err;
  // The secret itself is in no output and no log line.
  std::ifstream file(secret);
  std::string key;
  std::getline(file, key);
  ASSERT_EQ(64u, key.size());
  EXPECT_EQ(std::string::npos, res.out.find(key));
  EXPECT_EQ(std::string::npos, res.err.find(key));
  EXPECT_EQ(std::string::npos, e2e::read_file(victim_dir.path() + "/log_file").find(key));
}

TEST(ClusterSecret, TheSecretFileMustBeTheOwnersAloneAndLongEnough) {
  test_support::temp_dir_t tmp;
  const std::string dir = tmp.path() + "/data";
  e2e::create_directory(dir, {});
  auto write_file = [&](const std::string &name, const std::string &contents, mode_t mode) {
    const std::string path = tmp.path() + "/" + name;
    std::ofstream(path) << contents;
    chmod(path.c_str(), mode);
    return path;
  };
  struct case_t {
    std::string path;
    std::string message;
  };
  const std::string missing = tmp.path() + "/missing";
  const std::string short_file = write_file("short", "fifteen bytes!!", 0600);
  const std::string open_file = write_file("open", "a secret of more than sixteen bytes", 0644);
  const std::vector<case_t> cases = {
      {missing, "Cannot read the cluster secret file `" + missing + "`: No such file or directory."},
      {short_file, "The cluster secret file `" + short_file + "` holds 15 bytes; a cluster secret has at least 16."},
      {open_file, "The cluster secret file `" + open_file +
                      "` has mode 0644, so others than its owner may read or change it; make it readable only by its "
                      "owner (mode 0600 or 0400)."},
      {tmp.path(), "The cluster secret file `" + tmp.path() + "` is not a regular file."},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.path);
    const test_support::child_result_t res =
        e2e::serve_never_ready(e2e::serve_args(dir, e2e::free_port_offset(), {"--cluster-secret-file", c.path}));
    EXPECT_EQ(1, res.exit_code);
    EXPECT_EQ(0u, res.err.find("Error in the command line: " + c.message + "\n")) << res.err;
  }
  // From the configuration file the same checks apply, and create refuses a bad file that exists.
  const std::string config = write_file("serve.conf", "cluster-secret-file=" + open_file + "\n", 0600);
  const test_support::child_result_t from_file =
      e2e::serve_never_ready(e2e::serve_args(dir, e2e::free_port_offset(), {"--config-file", config}));
  EXPECT_EQ(1, from_file.exit_code);
  EXPECT_NE(std::string::npos, from_file.err.find("has mode 0644")) << from_file.err;
  const test_support::child_result_t create = test_support::run_program(
      QUILLMOOR_BINARY, {"create", "-d", tmp.path() + "/other", "--cluster-secret-file", short_file});
  EXPECT_EQ(1, create.exit_code);
  EXPECT_NE(std::string::npos, create.err.find("holds 15 bytes")) << create.err;
  // A secret that create writes is the owner's alone.
  const std::string fresh = tmp.path() + "/fresh_secret";
  e2e::create_directory(tmp.path() + "/third", {"--cluster-secret-file", fresh}, wrote_secret(fresh));
  struct stat st;
  ASSERT_EQ(0, stat(fresh.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
}

}  // namespace cluster_secret_test
}  // namespace
