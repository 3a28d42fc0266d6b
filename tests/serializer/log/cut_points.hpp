#pragma once
// Moments to cut the power at, for the power-cut tests of every store built on the log-structured block store: the
// calls on a store's file told apart by their place, size and first bytes (the static header and the metablocks in
// the first extent, LBA appends to the extents whose first bytes are an LBA header or superblock, data blocks), and rules for the power-cut layer that cut at the nth
// moment of a kind. Each layer's crash test makes its table of cut points from these.

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "support/crash_round.hpp"
#include "support/power_cut.hpp"

namespace serializer_test {

enum class store_call_t { static_header_write, metablock_write, lba_write, data_write, sync, other };

store_call_t classify_store_call(const test_support::file_call_info_t &call, int64_t extent_size);

typedef std::function<bool(const test_support::file_call_info_t &)> cut_rule_t;

// Each rule looks only at the calls on the file at path (below the layer's root; "" for every file) and cuts
// before the nth (0-based) call that is:
// a data-block write,
cut_rule_t cut_at_data_write(const std::string &path, int64_t extent_size, uint64_t nth);
// the first sync after LBA appends, which begins the write of the metablock that records them (the appends are
// made, not yet synced, and the metablock is not written),
cut_rule_t cut_between_lba_and_metablock(const std::string &path, int64_t extent_size, uint64_t nth);
// the first call after a metablock write (the metablock is written and not yet synced),
cut_rule_t cut_inside_metablock_write(const std::string &path, int64_t extent_size, uint64_t nth);
// the first call after a resize of the file (the new size is not yet synced),
cut_rule_t cut_inside_resize(const std::string &path, uint64_t nth);
// any call once an extent has been written again after it was written before (it was freed and reused),
cut_rule_t cut_after_extent_reuse(const std::string &path, int64_t extent_size, uint64_t nth);
// a data sync,
cut_rule_t cut_at_sync(const std::string &path, uint64_t nth);
// any call.
cut_rule_t cut_at_call(const std::string &path, uint64_t nth);

// For power_cut_plan_t::hold_back: holds back about one LBA append in 2 and one data-block write in 16 (chosen by
// the seed), so that a metablock that does not wait for the appends it records, or an index write that does not wait
// for its blocks, meets them late.
std::function<bool(const test_support::file_call_info_t &)> hold_back_store_writes(int64_t extent_size, uint64_t seed);

// A row of a layer's table of cut points: the rule for a round's nth, which the round picks below spread, and how
// many rounds cut there.
struct cut_point_t {
  const char *name;
  std::function<cut_rule_t(uint64_t nth)> rule;
  uint64_t spread;
  int rounds;
};

// For each cut point, its rounds that end with a power cut of what lies below root at the point, the
// store file's writes held back now and then; plans from rng_seed. How many calls of a kind a round makes depends
// on how the store's flushes fall (a loaded machine batches more writes into each): when none of a point's rounds
// reached it, further rounds pick below half the last spread, down to the first call. Fails the test when even
// that round did not reach it; stops at the first failure.
void run_cut_rounds(const std::vector<cut_point_t> &cut_points, uint32_t rng_seed, const std::string &root,
                    int64_t extent_size, const test_support::round_runner_t &run);

}  // namespace serializer_test
