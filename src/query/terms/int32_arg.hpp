#pragma once
// An argument read as an integer that must fit 32 bits, refused at the argument otherwise.

#include <inttypes.h>
#include <stdint.h>

#include "datum/error.hpp"
#include "query/val.hpp"

namespace ql {

inline int32_t int32_arg(const val_t &arg) {
  const int64_t wide = arg.as_int();
  rcheck_target(&arg, wide >= INT32_MIN && wide <= INT32_MAX, base_exc_t::QUERY_LOGIC, "Integer too large: %" PRIi64,
                wide);
  return static_cast<int32_t>(wide);
}

}  // namespace ql
