#pragma once
// Bytes for the tests of the Raft byte forms: member ids whose uuid bytes are easy to tell apart, short byte strings
// written as lists, and reads of a form into a fresh value for tables of cases.

#include <stdint.h>

#include <functional>
#include <initializer_list>
#include <string>

#include "base/archive/test_streams.hpp"
#include "raft/raft_config.hpp"

namespace raft_test {

// The uuid's first byte is the argument and its last 0x5a; the rest are zero.
inline raft_member_id_t member(uint8_t first_byte) {
  uuid_u u = nil_uuid();
  u.data()[0] = first_byte;
  u.data()[15] = 0x5a;
  return raft_member_id_t(u);
}

inline std::string id_bytes(uint8_t first_byte) { return archive_test::uuid_bytes(member(first_byte).uuid); }

using archive_test::bytes;

// Reading b into a fresh T in the current version.
template <class T>
std::function<archive_result_t()> reads(std::string b) {
  return [b] {
    T value;
    return archive_test::read_as<cluster_version_t::CLUSTER>(b, &value);
  };
}

}  // namespace raft_test
