#pragma once
// The seeds of a randomized stress case, which the environment can change for a longer search or a replay.

#include <stdint.h>

#include <string>
#include <vector>

namespace test_support {

// [first, first + count) by default; <prefix>_SEEDS=n runs n seeds from first instead, and <prefix>_SEED=s runs
// the seed s alone.
std::vector<uint32_t> stress_seeds(const std::string &prefix, uint32_t first, uint32_t count);

}  // namespace test_support
