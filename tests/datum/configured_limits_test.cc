// Configured limits: defaults, the check of client values, and the 8-byte serialized form.

#include "datum/configured_limits.hpp"

#include <gtest/gtest.h>

#include "base/archive/archive.hpp"
#include "base/archive/buffer_stream.hpp"
#include "base/archive/vector_stream.hpp"
#include "datum/error.hpp"

namespace ql {
namespace {
namespace configured_limits_test {

TEST(ConfiguredLimitsTest, DefaultsAndUnlimited) {
  configured_limits_t d;
  EXPECT_EQ(100000u, d.changefeed_queue_size());
  EXPECT_EQ(100000u, d.array_size_limit());
  // Unlimited is still a number, the largest that 32 unsigned bits can hold.
  EXPECT_EQ(4294967295u, configured_limits_t::unlimited.array_size_limit());
  EXPECT_EQ(4294967295u, configured_limits_t::unlimited.changefeed_queue_size());
}

TEST(ConfiguredLimitsTest, ClientValuesMustBePositive) {
  EXPECT_EQ(1u, check_limit_value("array size limit", 1));
  // Values too large for 32 bits are lowered to the maximum. Plain truncation of 2^40 would give
  // 0, a limit that is not allowed.
  EXPECT_EQ(4294967295u, check_limit_value("array size limit", int64_t(1) << 40));
  for (int64_t bad : {int64_t(0), int64_t(-1), INT64_MIN}) {
    try {
      check_limit_value("array size limit", bad);
      ADD_FAILURE() << bad;
    } catch (const datum_exc_t &e) {
      EXPECT_EQ(base_exc_t::QUERY_LOGIC, e.get_type());
      EXPECT_EQ(strprintf("Illegal array size limit `%lld`.  (Must be >= 1.)", static_cast<long long>(bad)), e.what());
    }
  }
}

TEST(ConfiguredLimitsTest, SerializedForm) {
  write_message_t wm;
  // The queue size comes first, then the array limit, each as four bytes with the lowest first:
  // 100000 is 0x000186A0, written a0 86 01 00.
  serialize_configured_limits(&wm, configured_limits_t(7, 100000));
  vector_stream_t out;
  ASSERT_EQ(0, send_write_message(&out, &wm));
  std::string bytes(out.vector().begin(), out.vector().end());
  EXPECT_EQ(std::string("\x07\x00\x00\x00\xa0\x86\x01\x00", 8), bytes);
  buffer_read_stream_t s(bytes.data(), bytes.size());
  // Starts with values different from those sent, so the equality below shows that both fields
  // were read.
  configured_limits_t back(1, 1);
  ASSERT_EQ(archive_result_t::SUCCESS, deserialize_configured_limits(&s, &back));
  EXPECT_EQ(configured_limits_t(7, 100000), back);

  buffer_read_stream_t short_stream(bytes.data(), 3);
  EXPECT_EQ(archive_result_t::SOCK_EOF, deserialize_configured_limits(&short_stream, &back));
  // The failed read did not leave the old value: the queue size was 7 before it and is 0 after.
  EXPECT_EQ(0u, back.changefeed_queue_size());
  // Six bytes hold the whole first number and half of the second, which still counts as the end of
  // the stream.
  buffer_read_stream_t half(bytes.data(), 6);
  EXPECT_EQ(archive_result_t::SOCK_EOF, deserialize_configured_limits(&half, &back));
}

}  // namespace configured_limits_test
}  // namespace
}  // namespace ql
