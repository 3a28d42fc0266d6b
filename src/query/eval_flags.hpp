#pragma once
// The flags a term is evaluated with, combined bit by bit.

#include <stdint.h>

namespace ql {

enum eval_flags_t : uint32_t {
  NO_FLAGS = 0,
  // A LITERAL term may be evaluated in this position (inside the objects of merge and update).
  LITERAL_OK = 1,
};

}  // namespace ql
