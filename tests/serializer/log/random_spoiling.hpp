#pragma once
// The seeded loop of random spoiling that the tests of corrupt files share: bit flips spread evenly over the kinds of
// structure a file holds, and cuts, each made on a copy of a good file that a child process then opens and uses.
// Every case must end cleanly: the file opened and used, or refused by a check; never a hang, a sanitizer report or
// a memory load out of proportion to the file.

#include <stdint.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "serializer/log/raw_data_file.hpp"
#include "support/child_process.hpp"

namespace serializer_test {

// A child that has not ended by then hangs.
constexpr std::chrono::seconds SPOILT_CHILD_TIMEOUT(60);
// The memory a child may have resident at most: the test process it was forked from, the store and its thread
// pool need a small part of it; a load in proportion to a flipped id or length would need far more.
constexpr long SPOILT_CHILD_MAX_RSS_KIB = 512 * 1024;

// Byte ranges of the file that hold one kind of structure.
struct region_t {
  std::string what;
  std::vector<std::pair<int64_t, int64_t>> ranges;  // offset, length
};

// The structures of the store in a data file: the static header's fields, the metablock slots, the LBA extents,
// the LBA superblocks and the headers of the blocks the LBA places; and the whole file.
std::vector<region_t> store_regions(const std::string &path, const data_file_layout_t &layout);

// Empty when the child ended cleanly: exit status 0 after it printed "used" on a line of its own, exit status 1 (a
// user error), or stopped by a check ("Guarantee failed: [" or "Unreachable code: "); otherwise the reason.
std::string unclean_ending(const test_support::child_result_t &r);

// Copies the good file to `name` in a fresh directory, `flips` times with one random bit flipped (in each kind of
// region as often) and `cuts` times cut to a random length, and each time runs use(directory) in a child with a
// time-out; every case must end cleanly. A case whose LBA then names an id far beyond the file's own (below 2^32,
// so one the store accepts) is not run, for the caches over it would walk every id up to it. The seed is fixed
// unless QM_CORRUPTION_SEED gives another, and every failure names it with the case and the change, so that it
// replays.
void spoil_randomly(const std::string &good_path, const std::string &name, const std::vector<region_t> &regions,
                    int flips, int cuts, const std::function<void(const std::string &dir)> &use);

}  // namespace serializer_test
