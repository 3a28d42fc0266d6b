// The I/O-fault cases and the check of how a writer ended under one.

#include "serializer/log/io_fault_cases.hpp"

#include <errno.h>
#include <signal.h>

#include <memory>
#include <random>
#include <regex>

#include "serializer/log/cut_points.hpp"

namespace serializer_test {

using test_support::file_call_info_t;
using test_support::file_call_t;

namespace {

typedef std::function<int(const file_call_info_t &)> fail_rule_t;

// Rounds of one case at most until its writer makes the call that fails.
constexpr int MAX_ROUNDS_TO_REACH_A_FAULT = 8;

// The line the fault layer writes when it fails a call.
const std::regex &injected_line() {
  static const std::regex line("Injected [^\\n]* \\(offset = (-?[0-9]+), count = ([0-9]+)\\)");
  return line;
}

bool fault_was_injected(const test_support::child_result_t &writer) {
  return std::regex_search(writer.err, injected_line());
}

// Fails the nth call on the file of the kind with the error.
fail_rule_t fail_nth_of(const std::string &path, int64_t extent_size, store_call_t kind, uint64_t nth, int error) {
  auto seen = std::make_shared<uint64_t>(0);
  return [=](const file_call_info_t &call) {
    return call.path == path && classify_store_call(call, extent_size) == kind && (*seen)++ == nth ? error : 0;
  };
}

// Fails the first sync of the file after its nth metablock write: the sync that completes that write.
fail_rule_t fail_sync_after_metablock(const std::string &path, int64_t extent_size, uint64_t nth, int error) {
  auto metablocks = std::make_shared<uint64_t>(0);
  auto armed = std::make_shared<bool>(false);
  return [=](const file_call_info_t &call) {
    if (call.path != path)
      return 0;
    const store_call_t kind = classify_store_call(call, extent_size);
    if (kind == store_call_t::metablock_write && (*metablocks)++ == nth)
      *armed = true;
    if (kind != store_call_t::sync || !*armed)
      return 0;
    *armed = false;
    return error;
  };
}

fail_rule_t fail_nth_call(const std::string &path, file_call_t kind, uint64_t nth, int error) {
  auto seen = std::make_shared<uint64_t>(0);
  return [=](const file_call_info_t &call) {
    return call.path == path && call.call == kind && (*seen)++ == nth ? error : 0;
  };
}

std::string out_of_space(int64_t offset, int64_t count) {
  return "Ran out of disk space\\. \\(offset = " + std::to_string(offset) + ", count = " + std::to_string(count) +
         "\\)";
}

std::string io_failed(int64_t offset, int64_t count) {
  return "I/O operation failed\\. \\(Input/output error\\) \\(offset = " + std::to_string(offset) +
         ", count = " + std::to_string(count) + "\\)";
}

}  // namespace

io_fault_case_t resize_fault_case(const std::string &path) {
  return {"growing the file meets a full disk", fail_nth_call(path, file_call_t::ftruncate, 0, ENOSPC),
          [](int64_t offset, int64_t) {
            return "ftruncate failed\\.  \\(No space left on device\\) \\(target size = " + std::to_string(offset) +
                   "\\)";
          },
          false};
}

std::vector<io_fault_case_t> io_fault_cases(const std::string &path, int64_t extent_size, bool file_grows) {
  // The sync that makes a metablock durable fails. It is part of the write of a metablock, that one's or the next
  // one's (the report names that write, a slot of the first extent), or a sync of its own, which names no range.
  const std::string metablock = "\\(offset = ([0-9]+, count = 4096|0, count = 0)\\)";
  std::vector<io_fault_case_t> cases = {
      {"a data write meets a full disk", fail_nth_of(path, extent_size, store_call_t::data_write, 20, ENOSPC),
       out_of_space, true},
      {"a data write fails", fail_nth_of(path, extent_size, store_call_t::data_write, 30, EIO), io_failed, false},
      {"an LBA append meets a full disk", fail_nth_of(path, extent_size, store_call_t::lba_write, 1, ENOSPC),
       out_of_space, true},
      {"a metablock write fails", fail_nth_of(path, extent_size, store_call_t::metablock_write, 3, EIO), io_failed,
       false},
      {"the sync of a metablock meets a full disk", fail_sync_after_metablock(path, extent_size, 4, ENOSPC),
       [=](int64_t, int64_t) { return "Ran out of disk space\\. " + metablock; }, true, true},
      {"the sync of a metablock fails", fail_sync_after_metablock(path, extent_size, 5, EIO),
       [=](int64_t, int64_t) { return "I/O operation failed\\. \\(Input/output error\\) " + metablock; }, false,
       true},
      {"a read fails", fail_nth_call(path, file_call_t::pread, 0, EIO), io_failed, false},
  };
  if (file_grows)
    cases.push_back(resize_fault_case(path));
  return cases;
}

testing::AssertionResult ended_as_the_case_says(const io_fault_case_t &fault,
                                                const test_support::child_result_t &writer) {
  // Where the case fails several calls, those in flight together fail together and the report names whichever
  // completed first: the first injected one or any other.
  std::string report;
  for (std::sregex_iterator injected(writer.err.begin(), writer.err.end(), injected_line()), end; injected != end;
       ++injected)
    report += (report.empty() ? "" : "|") + fault.report(std::stoll((*injected)[1]), std::stoll((*injected)[2]));
  if (report.empty())
    return testing::AssertionFailure() << "no failure was injected; the writer's standard error:\n" << writer.err;
  report = "(" + report + ")";
  const std::regex resize_ending("ftruncate failed\\.  \\((No space left on device|Input/output error)\\)");
  if (fault.may_hit_a_resize && !std::regex_search(writer.err, std::regex(report)) &&
      std::regex_search(writer.err, resize_ending)) {
    if (writer.signaled && writer.signal_number == SIGABRT)
      return testing::AssertionSuccess();
    return testing::AssertionFailure() << "a failed resize did not end with the crash abort:\n" << writer.err;
  }
  if (!std::regex_search(writer.err, std::regex(report)))
    return testing::AssertionFailure() << "no report /" << report << "/ in the writer's standard error:\n"
                                       << writer.err;
  const bool status_right =
      fault.user_error ? writer.exited && writer.exit_code == 1 : writer.signaled && writer.signal_number == SIGABRT;
  if (!status_right) {
    return testing::AssertionFailure() << "the writer ended with " << (writer.exited ? "exit status " : "signal ")
                                       << (writer.exited ? writer.exit_code : writer.signal_number) << ":\n"
                                       << writer.err;
  }
  return testing::AssertionSuccess();
}

void run_io_fault_rounds(const std::vector<io_fault_case_t> &cases, uint32_t rng_seed, const std::string &root,
                         const test_support::round_runner_t &run) {
  std::mt19937 rng(rng_seed);
  for (const io_fault_case_t &fault : cases) {
    SCOPED_TRACE(fault.name);
    // A round whose writer never made the call (the file had room enough not to grow, say) ends normally and
    // leaves a larger store; the next round tries again.
    test_support::crash_round_outcome_t outcome;
    for (int round = 0; round < MAX_ROUNDS_TO_REACH_A_FAULT; ++round) {
      test_support::power_cut_plan_t plan;
      plan.seed = rng();
      plan.fail_with = fault.fail_with;
      outcome = run(static_cast<uint32_t>(plan.seed),
                    [&](const size_t &) { return test_support::writer_end_t::with_faults(root, plan); });
      if (testing::Test::HasFailure() || fault_was_injected(outcome.writer))
        break;
    }
    EXPECT_TRUE(ended_as_the_case_says(fault, outcome.writer));
  }
}

}  // namespace serializer_test
