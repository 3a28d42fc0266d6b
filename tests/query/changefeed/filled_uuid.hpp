#pragma once
// Test helper: a uuid whose sixteen bytes are all the given byte, to name change servers and tables in tests.

#include <stddef.h>
#include <stdint.h>

#include "core/uuid.hpp"

namespace changefeed_test {

inline uuid_u filled_uuid(uint8_t n) {
  uuid_u id;
  for (size_t i = 0; i < uuid_u::static_size; ++i) id.data()[i] = n;
  return id;
}

}  // namespace changefeed_test
