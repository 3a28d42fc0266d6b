#pragma once
// Test helpers for the byte forms of cluster messages: mailbox addresses and their 28 bytes, a read and a write that
// serialize, and the check that every cut-short form is refused.

#include <stdint.h>

#include <string>

#include <gtest/gtest.h>

#include "base/archive/test_streams.hpp"
#include "rpc/mailbox/raw_mailbox.hpp"
#include "shard/protocol.hpp"
#include "support/little_endian.hpp"

namespace message_forms {

// An address on the peer whose uuid starts with peer_byte.
inline raw_mailbox_t::address_t address_of(uint8_t peer_byte, int32_t thread, uint64_t id) {
  uuid_u u = nil_uuid();
  u.data()[0] = peer_byte;
  return raw_mailbox_t::address_t(peer_id_t(u), thread, id);
}

// The peer's 16 bytes, the thread's 4 and the mailbox id's 8.
inline std::string address_bytes(const raw_mailbox_t::address_t &a) {
  return archive_test::uuid_bytes(a.peer.get_uuid()) + test_support::le32(static_cast<uint32_t>(a.thread)) +
         test_support::le64(a.mailbox_id);
}

inline write_t a_write() {
  return write_t(dummy_write_t(), durability_choice_t::DEFAULT, ql::profile_flag_t::DONT_PROFILE,
                 ql::configured_limits_t());
}

inline read_t a_read() { return read_t(dummy_read_t(), ql::profile_flag_t::DONT_PROFILE, read_mode_t::SINGLE); }

// Every proper prefix of a form ends the read early; a stream that fails there is a failed read.
template <class T>
void expect_every_prefix_refused(const std::string &bytes) {
  for (size_t n = 0; n < bytes.size(); ++n) {
    SCOPED_TRACE(n);
    T eof_target, error_target;
    EXPECT_EQ(archive_result_t::SOCK_EOF, archive_test::read_as<cluster_version_t::CLUSTER>(bytes.substr(0, n), &eof_target));
    EXPECT_EQ(archive_result_t::SOCK_ERROR,
              archive_test::read_as<cluster_version_t::CLUSTER>(bytes.substr(0, n), &error_target,
                                                                archive_test::stream_end_t::error));
  }
}

}  // namespace message_forms
