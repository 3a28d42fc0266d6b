// Which data directories a first start takes for new: one that served before is refused even when its metadata file
// is gone, and one made before directories carried the mark of a completed initialization still opens and gets the
// mark. A first start that a full disk stops takes back the directory it made, and never removes one it found.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/os/filesystem.hpp"
#include "e2e/server_process.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

using test_support::child_result_t;
using test_support::run_program;

namespace {
namespace data_directory_test {

// The names in a directory; none when it does not exist.
std::optional<std::set<std::string>> entries_of(const std::string &dir) {
  std::vector<std::string> names;
  if (os_list_directory(dir, &names) != 0)
    return std::nullopt;
  return std::set<std::string>(names.begin(), names.end());
}

bool write_text(const std::string &path, const std::string &text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// Enters a mount namespace of the calling process's own (as root, or else inside a user namespace of its own), in
// which mounts are not shared with the rest of the machine. False when the system allows neither.
bool enter_private_mount_namespace() {
  if (unshare(CLONE_NEWNS) != 0) {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
      return false;
    write_text("/proc/self/setgroups", "deny");
    if (!write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return false;
  }
  return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// How a run of the executable on a small file system of its own ended, and what it left there.
struct small_disk_run_t {
  bool available = false;  // false: this machine lets the test mount no file system
  int exit_code = -1;
  std::string err;
  std::optional<std::set<std::string>> left;  // the entries of the data directory; none when it is gone
};

// Runs the executable in a child process with a tmpfs of `size` mounted on mount_point, seen by that child alone
// and gone with it; when make_data is true, the empty directory data is made in it first. The arguments name the
// data directory as "@D" (mount_point/data).
small_disk_run_t run_on_small_disk(const std::string &mount_point, const std::string &size,
                                   std::vector<std::string> args, bool make_data) {
  const std::string data = mount_point + "/data";
  for (std::string &arg : args) {
    if (arg == "@D")
      arg = data;
  }
  const child_result_t child = test_support::run_in_child([&] {
    if (!enter_private_mount_namespace() ||
        mount("tmpfs", mount_point.c_str(), "tmpfs", 0, ("size=" + size + ",mode=0700").c_str()) != 0) {
      printf("unavailable\n");
      return;
    }
    if (make_data && mkdir(data.c_str(), 0700) != 0) {
      printf("mkdir failed\n");
      return;
    }
    const child_result_t res = run_program(QUILLMOOR_BINARY, args);
    printf("exit %d\n", res.exited ? res.exit_code : -res.signal_number);
    if (const std::optional<std::set<std::string>> left = entries_of(data)) {
      printf("left");
      for (const std::string &name : *left) printf(" %s", name.c_str());
      printf("\n");
    } else {
      printf("gone\n");
    }
    fputs(res.err.c_str(), stdout);
  });
  small_disk_run_t run;
  EXPECT_TRUE(child.exited && child.exit_code == 0) << child.out << child.err;
  const std::vector<std::string> lines = e2e::split_lines(child.out);
  if (lines.empty() || lines[0] == "unavailable")
    return run;
  run.available = true;
  EXPECT_LE(2u, lines.size()) << child.out;
  if (lines.size() < 2 || sscanf(lines[0].c_str(), "exit %d", &run.exit_code) != 1)
    return run;
  if (lines[1] != "gone") {
    run.left.emplace();
    for (size_t start = 5; start < lines[1].size();) {
      const size_t end = std::min(lines[1].find(' ', start), lines[1].size());
      run.left->insert(lines[1].substr(start, end - start));
      start = end + 1;
    }
  }
  run.err = child.out.substr(lines[0].size() + lines[1].size() + 2);
  return run;
}

// Losing the metadata file does not make a directory that served a new one: `create` refuses it, and the default
// run tries to open what it should hold instead of initializing it over with a new identity.
TEST(DataDirectory, OneThatServedIsRefusedWhenItsMetadataFileIsGone) {
  test_support::temp_dir_t tmp;
  const std::string dir = tmp.path() + "/data";
  e2e::create_directory(dir, {"-n", "first", "--initial-password", "pw"});
  ASSERT_EQ(0, unlink((dir + "/metadata").c_str()));
  ASSERT_EQ((std::set<std::string>{"initialized", "log_file", "tmp"}), entries_of(dir));

  const child_result_t again = run_program(QUILLMOOR_BINARY, {"create", "-d", dir});
  EXPECT_EQ(1, again.exit_code);
  EXPECT_EQ("", again.out);
  EXPECT_EQ("The path '" + dir + "' already exists.  Delete it and try again.\n", again.err);

  const child_result_t run =
      e2e::serve_never_ready({"-d", dir, "--cores", "1", "--port-offset", std::to_string(e2e::free_port_offset())});
  EXPECT_EQ(1, run.exit_code);
  EXPECT_EQ(std::string::npos, run.out.find("Initializing directory")) << run.out;
  EXPECT_NE(std::string::npos,
            run.err.find("error: Inaccessible database file: \"" + dir + "/metadata\": No such file or directory"))
      << run.err;
  EXPECT_FALSE(entries_of(dir)->count("metadata"));
}

// A directory of the time before the mark (a metadata file, no mark) opens as it did, and carries the mark from its
// first start on, so that it too is refused once its metadata file is gone.
TEST(DataDirectory, OneWithoutTheMarkStillOpensAndGetsIt) {
  test_support::temp_dir_t tmp;
  const std::string dir = tmp.path() + "/data";
  e2e::create_directory(dir, {"-n", "older", "--initial-password", "pw"});
  ASSERT_EQ(0, unlink((dir + "/initialized").c_str()));

  const child_result_t res = e2e::serve_once(e2e::serve_args(dir, e2e::free_port_offset()));
  EXPECT_EQ(0, res.exit_code) << res.out << res.err;
  EXPECT_NE(std::string::npos, res.out.find("\nServer ready, \"older\" ")) << res.out;
  EXPECT_EQ((std::set<std::string>{"initialized", "log_file", "metadata", "tmp"}), entries_of(dir));

  ASSERT_EQ(0, unlink((dir + "/metadata").c_str()));
  const child_result_t again = run_program(QUILLMOOR_BINARY, {"create", "-d", dir});
  EXPECT_EQ(1, again.exit_code);
  EXPECT_EQ("The path '" + dir + "' already exists.  Delete it and try again.\n", again.err);
}

// A disk too small for the metadata file stops `create` and the first default run with the user error; the
// directory the start made is gone afterwards, and a directory it found empty is empty again, not removed.
TEST(DataDirectory, AFullDiskTakesBackWhatTheFirstStartMade) {
  struct case_t {
    const char *name;
    std::vector<std::string> args;
    bool make_data;
    std::optional<std::set<std::string>> want_left;
  };
  const case_t cases[] = {
      {"create, made", {"create", "-d", "@D"}, false, std::nullopt},
      {"create, found empty", {"create", "-d", "@D"}, true, std::set<std::string>{}},
      {"default run, made", {"-d", "@D", "--cores", "1"}, false, std::nullopt},
      {"default run, found empty", {"-d", "@D", "--cores", "1"}, true, std::set<std::string>{}},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    test_support::temp_dir_t tmp;
    const std::string disk = tmp.path() + "/disk";
    ASSERT_EQ(0, mkdir(disk.c_str(), 0700));
    // Room for the log file and the first blocks of the metadata file, not for all of it.
    const small_disk_run_t run = run_on_small_disk(disk, "24k", c.args, c.make_data);
    if (!run.available)
      GTEST_SKIP() << "no file system of its own can be mounted here";
    EXPECT_EQ(1, run.exit_code) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("error: Ran out of disk space.")) << run.err;
    EXPECT_EQ(c.want_left, run.left) << run.err;
  }
}

}  // namespace data_directory_test
}  // namespace
