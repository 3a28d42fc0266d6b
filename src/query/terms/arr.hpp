#pragma once
// What the array terms share: the rule that turns a possibly negative index into a position, and the element at
// an index, which the bracket with a number reads as NTH does.

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "datum/error.hpp"

namespace ql {

class env_t;
class term_t;
class val_t;

// An index of 0 or more unchanged (not compared with the size), a negative one counted from the end: -1 is the
// last of `size` elements. A negative index of larger magnitude sets `*out_of_bounds` and gives 0 when the flag is
// given, else is the NON_EXISTENCE error "Index out of bounds: %lli" at the target.
uint64_t canonicalize(const rcheckable_t *target, int64_t index, size_t size, bool *out_of_bounds = nullptr);

// The value of NTH: the element at the index of an array or stream (a row of a selection stays a selection of its
// table), taken in every group of a grouped stream; errors are raised against the term.
std::unique_ptr<val_t> nth_term_impl(const term_t *term, env_t *env, const val_t &seq, const val_t &index);

}  // namespace ql
