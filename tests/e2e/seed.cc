// The seed of a test's draws, from the environment or at random.

#include "e2e/seed.hpp"

#include <cstdlib>
#include <iostream>
#include <random>
#include <string>

namespace e2e {

uint32_t seed_of_run() {
  const char *given = std::getenv("QM_E2E_SEED");
  const uint32_t seed = given != nullptr ? static_cast<uint32_t>(std::stoul(given)) : std::random_device()();
  std::cout << "seed " << seed << " (QM_E2E_SEED=" << seed << " replays it)" << std::endl;
  return seed;
}

}  // namespace e2e
