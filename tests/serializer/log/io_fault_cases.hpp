#pragma once
// The I/O-error and full-disk cases that the tests of every store on the log-structured block store run: which
// call on the store's file fails with which error number, and how the process must then end -- the out-of-space
// report with exit status 1 for ENOSPC, the fatal I/O report otherwise, the fatal resize report for a failed
// ftruncate -- naming the offset and count (or the target size) of the action that failed.

#include <gtest/gtest.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/crash_round.hpp"
#include "support/power_cut.hpp"

namespace serializer_test {

struct io_fault_case_t {
  const char *name;
  // For power_cut_plan_t::fail_with.
  std::function<int(const test_support::file_call_info_t &)> fail_with;
  // The process's report as a regular expression, made from the offset and count the layer printed for the failed
  // call.
  std::function<std::string(int64_t offset, int64_t count)> report;
  // The process ends with exit status 1 (a user error) rather than with the crash report's abort.
  bool user_error;
  // A failed sync: the first sync after a metablock write may be the one around a resize that another blocking
  // thread makes meanwhile, and the resize's failure ends the process with its own report and the crash abort.
  bool may_hit_a_resize = false;
};

// The cases on the file at path (below the layer's root), a store file of the extent size: a data write, an LBA
// append, a metablock write, the syncs around a metablock, a read and (for a writer that grows its file) a resize
// failing with EIO or ENOSPC. Each rule keeps its own count, so the cases are made afresh for each use.
std::vector<io_fault_case_t> io_fault_cases(const std::string &path, int64_t extent_size, bool file_grows = true);

// The resize case alone.
io_fault_case_t resize_fault_case(const std::string &path);

// Whether the writer ended as the case says: the failure was injected, the report names the failed action, and
// the exit status or signal is the right one.
testing::AssertionResult ended_as_the_case_says(const io_fault_case_t &fault,
                                                const test_support::child_result_t &writer);

// One round for each case, under the fault layer below root with plans from rng_seed: each must end as the case
// says (and the round's own check must pass on the reopened store). A case whose call the writer did not make gets
// another round, up to eight.
void run_io_fault_rounds(const std::vector<io_fault_case_t> &cases, uint32_t rng_seed, const std::string &root,
                         const test_support::round_runner_t &run);

}  // namespace serializer_test
