// The transforms and terminals that range reads carry: their byte forms, read back field by field, flags other
// than 0 and 1 refused.

#include "query/wire_func_wrappers.hpp"

#include <gtest/gtest.h>

#include <string>

#include "query/js_func.hpp"
#include "query/shard_wire_test_util.hpp"

namespace {
namespace wire_func_wrappers_test {

using namespace ql;  // NOLINT(build/namespaces)

using shard_wire_test::bytes_of;
using shard_wire_test::read_back;

// Two calls with the same source give functions with equal byte forms, because the other two
// arguments are fixed. That is what lets the tests compare whole strings of bytes.
counted_t<const func_t> js(const char *source) { return make_counted<const js_func_t>(source, 9, backtrace_id_t(4)); }

// The cast to a reference throws if the function read back is of another kind, so a wrong kind
// fails the test. The pointer must hold a function, since it is dereferenced unchecked.
std::string source_of(const counted_t<const func_t> &func) {
  return dynamic_cast<const js_func_t &>(*func).get_source();
}

TEST(WireFuncWrappers, RoundTrips) {
  // The bytes of the bare function, used below as the expected start of longer forms.
  const std::string f = bytes_of(wire_func_t(js("f")));

  // A map adds nothing to its function: its bytes must equal those of the function alone.
  map_wire_func_t map(js("f")), map_back;
  EXPECT_EQ(f, bytes_of(map));
  ASSERT_EQ(archive_result_t::SUCCESS, read_back(bytes_of(map), &map_back));
  EXPECT_EQ("f", source_of(map_back.compile_wire_func()));

  // The form is the function, a flag byte, and the default function only when the flag is 1.
  filter_wire_func_t filter(wire_func_t(js("f")), wire_func_t(js("d"))), filter_back;
  EXPECT_EQ(f + '\1' + bytes_of(wire_func_t(js("d"))), bytes_of(filter));
  ASSERT_EQ(archive_result_t::SUCCESS, read_back(bytes_of(filter), &filter_back));
  EXPECT_EQ("d", source_of(filter_back.compile_default()));
  // Without a default, the earlier default is released.
  ASSERT_EQ(archive_result_t::SUCCESS, read_back(f + '\0', &filter_back));
  EXPECT_FALSE(filter_back.compile_default().has());

  // One byte counts the functions, which follow in order. Then comes the append-index flag, here
  // 1, and five zero bytes: the multi flag and four more. The explicit length is needed because a
  // string made from a plain literal would end at its first zero byte.
  group_wire_func_t group({js("a"), js("b")}, true, false), group_back;
  EXPECT_EQ("\x02" + bytes_of(wire_func_t(js("a"))) + bytes_of(wire_func_t(js("b"))) + "\x01" +
                std::string("\0\0\0\0\0", 5),
            bytes_of(group));
  ASSERT_EQ(archive_result_t::SUCCESS, read_back(bytes_of(group), &group_back));
  ASSERT_EQ(2u, group_back.compile_funcs().size());
  EXPECT_EQ("b", source_of(group_back.compile_funcs()[1]));
  EXPECT_TRUE(group_back.should_append_index());
  EXPECT_FALSE(group_back.is_multi());

  distinct_wire_func_t distinct(true), distinct_back;
  EXPECT_EQ("\x01", bytes_of(distinct));
  ASSERT_EQ(archive_result_t::SUCCESS, read_back(bytes_of(distinct), &distinct_back));
  EXPECT_TRUE(distinct_back.use_index());
  // Neither of these has anything to write, so the form is empty, without even a flag.
  EXPECT_EQ("", bytes_of(zip_wire_func_t()));
  EXPECT_EQ("", bytes_of(count_wire_func_t()));

  // Terminals over the rows themselves are one byte; the position is not written.
  sum_wire_func_t rows(counted_t<const func_t>(), backtrace_id_t(8));
  EXPECT_EQ(std::string("\0", 1), bytes_of(rows));
  // The target starts with another function and position 3, so the checks below show that reading
  // replaces both. The position comes back as 0, neither the writer's 8 nor the old 3.
  max_wire_func_t by_func(js("m"), backtrace_id_t(8)), max_back(js("old"), backtrace_id_t(3));
  EXPECT_EQ('\1' + bytes_of(wire_func_t(js("m"))), bytes_of(by_func));
  ASSERT_EQ(archive_result_t::SUCCESS, read_back(bytes_of(by_func), &max_back));
  EXPECT_EQ("m", source_of(max_back.compile_wire_func_or_null()));
  EXPECT_EQ(0u, max_back.get_bt().get());
  // Flag 0 must also clear the function that the previous read left in the target.
  ASSERT_EQ(archive_result_t::SUCCESS, read_back(std::string("\0", 1), &max_back));
  EXPECT_FALSE(max_back.compile_wire_func_or_null().has());
}

TEST(WireFuncWrappers, FlagsAreZeroOrOne) {
  const std::string f = bytes_of(wire_func_t(js("f")));
  filter_wire_func_t filter;
  // The function itself is whole, so only the flag after it can cause the range error.
  EXPECT_EQ(archive_result_t::RANGE_ERROR, read_back(f + '\2', &filter));
  distinct_wire_func_t distinct;
  EXPECT_EQ(archive_result_t::RANGE_ERROR, read_back("\x02", &distinct));
  group_wire_func_t group;
  // No functions, append-index 0, then 2 as the multi flag: the second flag is checked as well as
  // the first.
  EXPECT_EQ(archive_result_t::RANGE_ERROR, read_back(std::string("\0\0\2", 3), &group));
  // Here both flags are good, but after the count and the flags only two of the last four bytes
  // are left, so the input ends too early.
  EXPECT_EQ(archive_result_t::SOCK_EOF, read_back(std::string("\0\0\0\0\0", 5), &group));
  avg_wire_func_t avg;
  EXPECT_EQ(archive_result_t::RANGE_ERROR, read_back("\x02", &avg));
  reduce_wire_func_t reduce;
  EXPECT_EQ(archive_result_t::RANGE_ERROR, read_back("\x02", &reduce));
}

}  // namespace wire_func_wrappers_test
}  // namespace
