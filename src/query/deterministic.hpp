#pragma once
// How far the value of a term or function can be trusted to be the same when it is computed again: never (random
// numbers, the current time, table reads, JavaScript), on the same server only (the geospatial terms), or always.
// A term is as deterministic as the least deterministic of its parts.

#include <stdint.h>

namespace ql {

enum class deterministic_t : int8_t {
  no = 0,
  one_server = 1,
  always = 2,
};

}  // namespace ql
