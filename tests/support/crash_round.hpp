#pragma once
// The crash tests' round: a writer child reports lines to the test while it changes a store, and is ended by SIGKILL
// at a moment its reports show, or by a simulated power cut (support/power_cut.hpp) before a file call that the plan
// picks; then the store is reopened in a fresh child, which prints what it holds for the test to check against the
// reports. Every child runs under a time-out.

#include <chrono>
#include <functional>
#include <string>

#include "support/child_process.hpp"
#include "support/power_cut.hpp"

namespace test_support {

// The writer's end of the report pipe.
class reporter_t {
 public:
  explicit reporter_t(int fd) : fd_(fd) {}
  // Writes the line and a newline; once it returns the test can read the line even if the writer dies.
  void report(const std::string &line) const;

 private:
  int fd_;
};

// How a round ends its writer.
struct writer_end_t {
  enum kind_t { KILL, POWER_CUT, FAULTS };

  // SIGKILL once enough() holds (asked before the first report and after each one) or the writer has closed its
  // end, and delay more has passed.
  static writer_end_t kill_when(const std::function<bool()> &enough, std::chrono::microseconds delay);
  // A power cut of what lies below root (an absolute path): before the call the plan picks, or once the writer is
  // done when it picks none.
  static writer_end_t power_cut(const std::string &root, const power_cut_plan_t &plan);
  // The fault layer below root with the plan's failures and no cut: the writer ends however the failures make it
  // end, which the test checks.
  static writer_end_t with_faults(const std::string &root, const power_cut_plan_t &plan);

  kind_t kind = KILL;
  std::function<bool()> enough;
  std::chrono::microseconds delay{0};
  std::string root;
  power_cut_plan_t plan;
};

struct crash_round_t {
  // The writer's work (in its child); it ends by itself when it is done.
  std::function<void(const reporter_t &)> write;
  // The lines of the writer's standard output are its reports, not the reporter's: for a writer that runs a
  // program.
  bool reports_on_standard_output = false;
  // Every reported line, in order, those the writer finished right before it ended included.
  std::function<void(const std::string &)> take;
  // In a fresh child after the writer has ended: opens the store and prints what it holds. None: the test reopens
  // the store itself.
  std::function<void()> reopen;
};

struct crash_round_outcome_t {
  writer_end_t::kind_t end_kind = writer_end_t::KILL;
  // The writer ended as the round meant to end it: killed (or done with status 0 before the kill came), or cut;
  // any end of a writer with faults.
  bool writer_ended_as_planned = false;
  // How the writer ended, with its standard output and error (a cut's report among the latter).
  child_result_t writer;
  child_result_t reopened;

  // Empty when the writer ended as planned and the reopening child (if any) ended with status 0; otherwise what
  // went wrong, with the standard error of the child concerned.
  std::string problem() const;
  // Whether the cut came before a call the plan picked (not at the end of the writer).
  bool cut_at_planned_call() const;
};

// Runs one round: the writer until its end, then, once it is reaped, the reopening child. Every child is killed
// when it is still running after the time-out.
crash_round_outcome_t run_crash_round(const crash_round_t &round, const writer_end_t &end,
                                      std::chrono::seconds timeout = child_time_limit);

// One round of a layer's crash test over its store: runs its writer from the seed, ending it as make_end says
// (make_end gets the count of the round's reports so far, which grows while the round runs), then reopens the
// store and checks it against the reports, recording failures on the test.
typedef std::function<crash_round_outcome_t(uint32_t seed,
                                            const std::function<writer_end_t(const size_t &reports)> &make_end)>
    round_runner_t;

// Rounds that end with SIGKILL, each after 1 to reports_below reports and a delay below delay_below, with seeds
// from rng_seed; they stop at the first failure.
void run_kill_rounds(int rounds, uint32_t rng_seed, size_t reports_below, std::chrono::microseconds delay_below,
                     const round_runner_t &run);

}  // namespace test_support
