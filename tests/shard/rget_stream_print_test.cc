// The debugging text of a stream: its regions in order, each on a new line with its rows and last key.

#include "shard/rget_stream_print.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {
namespace rget_stream_print_test {

// Prints a two-region stream and compares the whole text. The key ranges and items are printed on
// their own first and spliced into the expected string, so that string fixes only what the
// stream's printer adds around them.
TEST(RgetStreamPrintTest, RegionsWithTheirRowsAndLastKeys) {
  ql::stream_t stream;
  const region_t left(0, 8, key_range_t(key_range_t::none, store_key_t(), key_range_t::open, store_key_t("m")));
  const region_t right(8, 16, key_range_t(key_range_t::closed, store_key_t("m"), key_range_t::none, store_key_t()));
  // The right region goes in before the left one, yet the text must list the left first: the order
  // does not follow insertion.
  stream.substreams[right] = ql::keyed_stream_t{{}, store_key_t::max()};
  stream.substreams[left] =
      ql::keyed_stream_t{{ql::rget_item_t(store_key_t("a"), ql::datum_t(), ql::datum_t(1.0)),
                          ql::rget_item_t(store_key_t("b"), ql::datum_t("s"), ql::datum_t::null())},
                         store_key_t("b")};
  printf_buffer_t buf;
  ql::debug_print(&buf, stream);
  printf_buffer_t left_range, right_range, item_a, item_b;
  debug_print(&left_range, left.inner);
  debug_print(&right_range, right.inner);
  ql::debug_print(&item_a, stream.substreams[left].stream[0]);
  ql::debug_print(&item_b, stream.substreams[left].stream[1]);
  // Hash bounds appear in hex, so 16 reads 0x10. An ordinary last key is quoted, while the
  // greatest key is the bare word MAX_KEY.
  EXPECT_EQ(std::string("{\nhash_region_t{beg: 0x0, end: 0x8, inner: ") + left_range.c_str() + "} => keyed_stream_t([" +
                item_a.c_str() + ", " + item_b.c_str() + "], \"b\"), " +
                "\nhash_region_t{beg: 0x8, end: 0x10, inner: " + right_range.c_str() + "} => keyed_stream_t([], " +
                "MAX_KEY)}",
            buf.c_str());
  // Only the start of this item is fixed, which leaves the text of its empty sindex_key and of the
  // number 1.0 open.
  EXPECT_EQ(0u, std::string(item_a.c_str()).find("rget_item{key=\"a\", sindex_key="));
  EXPECT_STREQ("rget_item{key=\"b\", sindex_key=d/string(\"s\"), data=d/null}", item_b.c_str());
}

}  // namespace rget_stream_print_test
}  // namespace
