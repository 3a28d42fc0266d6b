// An installed server: this build installed with `cmake --install` into a temporary prefix, and the installed
// executable run from a folder of its own, outside both the checkout and the prefix. It loads the JavaScript
// engine's library from the prefix, never from the build tree, and its worker processes are the installed
// executable, with the same library. Neither the installed executable nor the build tree's looks for libraries in
// the folder it is started in.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "e2e/driver.hpp"
#include "e2e/served_table.hpp"
#include "e2e/server_process.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace install_test {

const char *const engine_library = "libnode.so.108";

std::string canonical(const std::string &path) { return std::filesystem::weakly_canonical(path).string(); }

// The files mapped into the process whose names are the library's.
std::set<std::string> mapped_copies(pid_t pid, const std::string &library) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> paths;
  for (std::string line; std::getline(maps, line);) {
    const size_t path = line.find('/');
    if (path != std::string::npos && line.ends_with("/" + library))
      paths.insert(line.substr(path));
  }
  return paths;
}

// The running processes but `except` whose executable is the file at the (canonical) path.
std::vector<pid_t> processes_of(const std::string &executable, pid_t except) {
  std::vector<pid_t> pids;
  std::error_code ec;
  for (const auto &entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    std::error_code link_ec;
    if (pid != except && std::filesystem::read_symlink(entry.path() / "exe", link_ec).string() == executable)
      pids.push_back(pid);
  }
  return pids;
}

// The libraries the loader finds for the executable started in the folder, each name with the file it resolves to
// (the loader lists them and stops before the program runs). A library that it finds through a relative search
// path shows without a file.
std::map<std::string, std::string> resolved_libraries(const std::string &executable, const std::string &folder) {
  const test_support::child_result_t res = test_support::run_in_child([&] {
    if (chdir(folder.c_str()) != 0 || setenv("LD_TRACE_LOADED_OBJECTS", "1", 1) != 0)
      _exit(126);
    test_support::exec_program(executable, {});
  });
  EXPECT_TRUE(res.exited && res.exit_code == 0) << res.out << res.err;
  std::map<std::string, std::string> libraries;
  std::istringstream lines(res.out);
  for (std::string name, arrow, file; lines >> name;) {
    lines >> arrow;
    if (arrow == "=>")
      lines >> file >> arrow;  // the file, then its address
    else
      file.clear();
    libraries[name] = file;
  }
  return libraries;
}

class InstalledServer : public testing::Test {
 protected:
  void SetUp() override {
    const test_support::child_result_t installed =
        test_support::run_program(QM_CMAKE_COMMAND, {"--install", QM_BUILD_DIR, "--prefix", prefix_});
    ASSERT_TRUE(installed.exited && installed.exit_code == 0) << installed.out << installed.err;
    ASSERT_TRUE(std::filesystem::is_regular_file(binary())) << installed.out;
    ASSERT_EQ(0, mkdir(work_.c_str(), 0700));
  }

  std::string binary() const { return canonical(prefix_ + "/bin/quillmoor"); }

  test_support::temp_dir_t tmp_;
  const std::string prefix_ = tmp_.path() + "/prefix";
  // The folder the executables are started in.
  const std::string work_ = tmp_.path() + "/elsewhere";
};

TEST_F(InstalledServer, RunsJavaScriptFromItsPrefixAlone) {
  const std::set<std::string> installed_engine = {canonical(prefix_ + "/lib/quillmoor/" + engine_library)};
  // The data directory lies in the folder the server runs in, named relative to it.
  const char *const password = "install pass";
  const test_support::child_result_t created =
      test_support::run_program(binary(), {"create", "-d", work_ + "/data", "--initial-password", password});
  ASSERT_TRUE(created.exited && created.exit_code == 0) << created.out << created.err;

  const int offset = e2e::free_port_offset();
  // The version checker would start a worker of its own, and reach out to the network.
  auto server =
      std::make_unique<e2e::server_process_t>(binary(), e2e::serve_args("data", offset, {"--no-update-check"}), work_);
  ASSERT_TRUE(server->wait_for_line("Server ready, ")) << server->finish().err;
  EXPECT_EQ(installed_engine, mapped_copies(server->pid(), engine_library));

  e2e::driver_t driver(28015 + offset, "admin", password);
  EXPECT_EQ(R"({"t":1,"r":[42]})", driver.run(R"([11,["6*7"]])"));

  // The worker is looked at once it runs a script (it has spent processor time on it): by then it has loaded
  // everything, and an idle one could be retired at any moment.
  e2e::driver_t::cursor_t busy = driver.open(R"([11,["while(true){}"],{"timeout":300}])");
  pid_t worker = 0;
  const auto deadline = std::chrono::steady_clock::now() + e2e::default_wait;
  while (worker == 0 && std::chrono::steady_clock::now() < deadline) {
    for (pid_t pid : processes_of(binary(), server->pid()))
      if (e2e::cpu_seconds(pid) > 0.2)
        worker = pid;
    if (worker == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(0, worker) << "no worker of the server runs " << binary();
  EXPECT_EQ(installed_engine, mapped_copies(worker, engine_library));
  // Stopping the script ends that worker; the next script gets a new one, started the same way.
  busy.stop();
  e2e::driver_t next(28015 + offset, "admin", password);
  EXPECT_EQ(R"({"t":1,"r":[5]})", next.run(R"([11,["2+3"]])"));

  e2e::stop_cleanly(std::move(server));
}

// An empty entry in a RUNPATH is read by the loader as the working folder: a folder holding a library of the same
// name as one the server links would have it load that one.
TEST_F(InstalledServer, NoExecutableLoadsLibrariesFromItsWorkingFolder) {
  const std::string planted = tmp_.path() + "/planted";
  for (const std::string &executable : {binary(), canonical(QUILLMOOR_BINARY)}) {
    SCOPED_TRACE(executable);
    const std::map<std::string, std::string> found = resolved_libraries(executable, work_);
    ASSERT_TRUE(found.contains(engine_library));
    // A folder holding, under their names, every library the executable loads.
    std::filesystem::remove_all(planted);
    ASSERT_EQ(0, mkdir(planted.c_str(), 0700));
    for (const auto &[name, file] : found)
      if (!file.empty())
        std::filesystem::create_symlink(file, planted + "/" + name);
    EXPECT_EQ(found, resolved_libraries(executable, planted));
  }
}

}  // namespace install_test
}  // namespace
