// The served table's server in a child of the test, under the fault layer, until its power is cut.

#include "e2e/power_cut_round.hpp"

#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto/initialization.hpp"
#include "core/global_startup.hpp"
#include "e2e/client_socket.hpp"
#include "e2e/served_table.hpp"
#include "extproc/extproc_spawner.hpp"
#include "startup/command_line.hpp"
#include "support/power_cut.hpp"

namespace e2e {

namespace {

// Whether the path below the layer's root is a table's data file: "data/" and the table's UUID.
bool is_table_file(const std::string &path) {
  const std::string dir = "data/";
  return path.size() == dir.size() + 36 && path.compare(0, dir.size(), dir) == 0 && path[dir.size() + 8] == '-';
}

// The server run as the executable runs it, in this (forked) process: the process-wide start-up, then "serve".
void serve_here(const std::vector<std::string> &serve_args) {
  global_startup_t startup;
  crypto::initialise_openssl crypto_initialization;
  // The server's worker pool needs a spawner; these tests start no worker, and with no update check neither does
  // the server (this executable is no worker).
  extproc_spawner_t spawner;
  std::vector<std::string> args = {"quillmoor"};
  args.insert(args.end(), serve_args.begin(), serve_args.end());
  args.push_back("--no-update-check");
  std::vector<char *> argv;
  for (std::string &arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  main_serve(static_cast<int>(args.size()), argv.data());
}

}  // namespace

test_support::crash_round_outcome_t run_power_cut_round(const served_table_t &served, uint64_t seed, uint64_t cut_at,
                                                        const std::function<void()> &on_ready) {
  test_support::power_cut_plan_t plan;
  plan.seed = seed;
  plan.cut_before = [cut_at, calls = uint64_t(0)](const test_support::file_call_info_t &call) mutable {
    const bool write_or_sync = call.call == test_support::file_call_t::pwrite ||
                               call.call == test_support::file_call_t::fdatasync ||
                               call.call == test_support::file_call_t::fsync;
    return write_or_sync && is_table_file(call.path) && calls++ == cut_at;
  };
  plan.hold_back = [draws = std::make_shared<std::mt19937_64>(seed)](const test_support::file_call_info_t &call) {
    return is_table_file(call.path) && (*draws)() % 8 == 0;
  };
  std::thread starter;
  test_support::crash_round_t round;
  round.write = [&](const test_support::reporter_t &) { serve_here(served.serve_args()); };
  round.reports_on_standard_output = true;
  round.take = [&](const std::string &line) {
    if (line.rfind("Server ready, ", 0) != 0)
      return;
    starter = std::thread([&] {
      try {
        served.wait_for_table();
        on_ready();
      } catch (const client_error_t &) {
        // The cut came first.
      }
    });
  };
  const test_support::crash_round_outcome_t outcome =
      test_support::run_crash_round(round, test_support::writer_end_t::power_cut(served.root(), plan));
  if (starter.joinable())
    starter.join();
  return outcome;
}

}  // namespace e2e
