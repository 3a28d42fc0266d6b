#pragma once
// The seed of an end-to-end test's random draws, printed so that a failed run can be replayed.

#include <stdint.h>

namespace e2e {

// QM_E2E_SEED when it is set, else a random seed; printed with the line that replays it.
uint32_t seed_of_run();

}  // namespace e2e
