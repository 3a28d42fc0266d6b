#pragma once
// Test helper: branch ids told apart by their first byte, and versions on them.

#include <stdint.h>

#include "replication/version.hpp"

namespace branch_test {

inline branch_id_t branch(uint8_t first_byte) {
  uuid_u u = nil_uuid();
  u.data()[0] = first_byte;
  u.data()[15] = 0x77;
  return u;
}

inline version_t v(uint8_t first_byte, uint64_t ts) { return version_t(branch(first_byte), state_timestamp_t{ts}); }

}  // namespace branch_test
