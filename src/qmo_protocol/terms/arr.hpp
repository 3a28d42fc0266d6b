#pragma once
// What the array terms share: the rule that turns a possibly negative index into a position.

#include <stddef.h>
#include <stdint.h>

#include "qmo_protocol/error.hpp"

namespace ql {

// An index of 0 or more unchanged (not compared with the size), a negative one counted from the end: -1 is the
// last of `size` elements. A negative index of larger magnitude sets `*out_of_bounds` and gives 0 when the flag is
// given, else is the NON_EXISTENCE error "Index out of bounds: %lli" at the target.
uint64_t canonicalize(const rcheckable_t *target, int64_t index, size_t size, bool *out_of_bounds = nullptr);

}  // namespace ql
