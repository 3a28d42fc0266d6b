#pragma once
// A power-cut round of a served table: the executable cannot carry the fault layer, which replaces the file calls
// inside a process, so the server runs in a forked child of the test instead, through the same entry, on the same
// directory, and loses its power before a write or sync of a table's data file; the real executable restarts it
// afterwards.

#include <stdint.h>

#include <functional>

#include "support/crash_round.hpp"

namespace e2e {

class served_table_t;

// Serves the table in a child under the fault layer until the cut, which comes before the cut_at-th write or sync
// of a table's data file counted from the server's start; some writes of those files complete late, after syncs
// that other threads made meanwhile, as a disk's queue may run them (drawn from the seed). Once the table is ready,
// on_ready runs on a thread of the test; a client_error_t it throws (the cut came first) ends it quietly. Returns
// once the child and on_ready have ended.
test_support::crash_round_outcome_t run_power_cut_round(const served_table_t &served, uint64_t seed, uint64_t cut_at,
                                                        const std::function<void()> &on_ready);

}  // namespace e2e
