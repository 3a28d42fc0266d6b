#pragma once
// What the array access terms share with the terms around them: the rule that turns a possibly negative index into
// a position, and the element at an index of an array or a sequence, which bracket with a number gives as well.

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "qmo_protocol/error.hpp"
#include "qmo_protocol/term.hpp"
#include "qmo_protocol/val.hpp"

namespace ql {

class env_t;

// The position of the index in something of that size: an index of 0 or more unchanged (callers check it against
// the size), a negative one counted from the end. A negative index past the start sets the flag and gives 0, or
// without a flag fails through the target with NON_EXISTENCE "Index out of bounds: <index>".
uint64_t canonicalize(const rcheckable_t *target, int64_t index, size_t size, bool *out_of_bounds = nullptr);

// The element at the index of an array, a row's array or a sequence, per group of a grouped stream. A sequence is
// read only as far as the element (to its end for -1); an element of a selection stays a selected row of its
// table. Errors are raised against the term, the index's own at the index.
std::unique_ptr<val_t> nth_term_impl(const term_t *term, env_t *env, std::unique_ptr<val_t> seq, const val_t &index);

}  // namespace ql
