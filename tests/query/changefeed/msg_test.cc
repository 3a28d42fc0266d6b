// Tests of the changefeed messages' byte forms: every alternative reads back to the bytes it was written from, in
// the oldest and the current version; the fixed layouts; and the refusals of bytes a correct peer never sends.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "base/archive/string_stream.hpp"
#include "base/archive/varint.hpp"
#include "base/containers/printf_buffer.hpp"
#include "query/changefeed/debug_str.hpp"
#include "query/changefeed/msg.hpp"

namespace {
namespace msg_test {

using ql::changefeed::msg_t;
using ql::changefeed::stamped_msg_t;

// Flattens the message into one string, so that layouts can be compared byte for byte.
std::string written(const write_message_t &wm) {
  string_stream_t stream;
  EXPECT_EQ(0, send_write_message(&stream, &wm));
  return stream.str();
}

template <class T>
std::string bytes_of(const T &x) {
  write_message_t wm;
  serialize<cluster_version_t::CLUSTER>(&wm, x);
  return written(wm);
}

// Sixteen consecutive values from the given one, so a shifted or reordered id would differ. The
// cast wraps past 255.
uuid_u make_uuid(uint8_t first) {
  uuid_u id;
  for (size_t i = 0; i < uuid_u::static_size; ++i) id.data()[i] = static_cast<uint8_t>(first + i);
  return id;
}

std::string uuid_bytes(const uuid_u &id) { return std::string(reinterpret_cast<const char *>(id.data()), 16); }

// Reads one value with the format of version W. If asked, it then reads on byte by byte to count
// what the value left unread, which shows whether the reader stopped exactly at the end.
template <cluster_version_t W, class T>
archive_result_t read_from(const std::string &bytes, T *out, int64_t *left = nullptr) {
  string_read_stream_t s(std::string(bytes), 0);
  const archive_result_t res = deserialize<W>(&s, out);
  if (left != nullptr) {
    char c;
    *left = 0;
    while (s.read(&c, 1) == 1) ++*left;
  }
  return res;
}

msg_t sample_change() {
  msg_t::change_t change;
  change.old_index_entries["by_a"] = {{ql::datum_t(1.0), "k1"}, {ql::datum_t(2.0), "k2"}};
  change.new_index_entries["by_a"] = {{ql::datum_t(3.0), "k3"}};
  // An index without entries must still travel as a key of the map; the round trip below counts
  // two indexes for this reason.
  change.new_index_entries["by_b"] = {};
  change.pkey = store_key_t("Sid");
  change.new_val = ql::datum_t("row");  // an insert: no old value
  return msg_t(change);
}

// One message or more of each alternative, in tag order: stop, change, limit start, limit change,
// limit stop. The change comes twice, once without an old value and once without a new one.
std::vector<msg_t> every_kind() {
  msg_t::limit_start_t start{make_uuid(1), {{"a", {ql::datum_t(1.0), ql::datum_t("x")}}}};
  msg_t::limit_change_t both{make_uuid(2), std::string("gone"),
                             ql::changefeed::item_t{"new", {ql::datum_t(2.0), ql::datum_t::null()}}};
  msg_t::limit_stop_t stop{make_uuid(3), ql::exc_t(ql::base_exc_t::OP_FAILED, "index replaced",
                                                   ql::backtrace_id_t::empty(), 2)};
  msg_t::change_t deleted;
  deleted.pkey = store_key_t("gone");
  deleted.old_val = ql::datum_t(5.0);
  return {msg_t(msg_t::stop_t()), sample_change(), msg_t(deleted), msg_t(start), msg_t(both), msg_t(stop)};
}

// Messages are compared by writing the read one again: equal bytes mean that nothing the format
// carries was lost.
TEST(ChangefeedMsgTest, EveryKindReadsBackInTheOldestAndTheCurrentVersion) {
  for (const msg_t &msg : every_kind()) {
    const std::string bytes = bytes_of(msg);
    // The tag is the alternative's index plus one, so 0 is never written and can be refused when
    // read.
    EXPECT_EQ(static_cast<char>(msg.op.index() + 1), bytes[0]);
    msg_t current;
    int64_t left = -1;
    ASSERT_EQ(archive_result_t::SUCCESS, read_from<cluster_version_t::CLUSTER>(bytes, &current, &left));
    EXPECT_EQ(0, left);
    EXPECT_EQ(bytes, bytes_of(current));
    msg_t oldest;
    // The bytes were written in the current version. That the oldest version's reader accepts them
    // and the rewrite matches ties the two layouts together: a change to one alone fails here.
    ASSERT_EQ(archive_result_t::SUCCESS, read_from<cluster_version_t::v1_14>(bytes, &oldest));
    EXPECT_EQ(bytes, bytes_of(oldest));
    EXPECT_EQ(msg.op.index(), oldest.op.index());
  }
  // The missing sides of an insert and a delete stay empty.
  msg_t back;
  ASSERT_EQ(archive_result_t::SUCCESS, read_from<cluster_version_t::CLUSTER>(bytes_of(sample_change()), &back));
  // Throws if another alternative was read, which also fails the test.
  const auto &change = std::get<msg_t::change_t>(back.op.as_variant());
  EXPECT_FALSE(change.old_val.has());
  EXPECT_EQ(ql::datum_t("row"), change.new_val);
  EXPECT_EQ(store_key_t("Sid"), change.pkey);
  ASSERT_EQ(2u, change.new_index_entries.size());
  EXPECT_EQ("k3", change.new_index_entries.at("by_a")[0].second);
}

TEST(ChangefeedMsgTest, FixedLayouts) {
  const uuid_u server = make_uuid(0x40);
  const stamped_msg_t stop{server, 0x0102030405060708ull, msg_t(msg_t::stop_t())};
  // Sixteen id bytes, the stamp as eight bytes with the lowest first, then the tag. A stop has no
  // body, so its tag 1 is the last byte.
  EXPECT_EQ(uuid_bytes(server) + std::string("\x08\x07\x06\x05\x04\x03\x02\x01\x01", 9), bytes_of(stop));

  const msg_t neither(msg_t::limit_change_t{make_uuid(9), std::nullopt, std::nullopt});
  // Tag 4, the id and a zero flag for each absent side. The explicit length keeps the two zero
  // bytes, which a plain C string would drop.
  EXPECT_EQ(std::string("\x04") + uuid_bytes(make_uuid(9)) + std::string("\x00\x00", 2), bytes_of(neither));

  stamped_msg_t back;
  ASSERT_EQ(archive_result_t::SUCCESS, read_from<cluster_version_t::CLUSTER>(bytes_of(stop), &back));
  EXPECT_EQ(server, back.server_id);
  EXPECT_EQ(0x0102030405060708ull, back.stamp);
  EXPECT_EQ(0u, back.body.op.index());
}

std::string varint(uint64_t n) {
  write_message_t wm;
  serialize_varint_uint64(&wm, n);
  return written(wm);
}

// The pieces one after the other.
std::string cat(std::initializer_list<std::string> pieces) {
  // Separate pieces also keep a hex escape from taking in the letters after it: written together,
  // "\x05" and "ab" would be read as one escape.
  std::string out;
  for (const std::string &piece : pieces) out.append(piece);
  return out;
}

// Two results are told apart: a value outside its allowed range is a range error, while bytes that
// end too soon are an end of stream.
TEST(ChangefeedMsgTest, BytesNoPeerSendsAreRefused) {
  const std::string sub = uuid_bytes(make_uuid(7));
  // A change up to its key: the tag and two empty index maps. What a case appends starts with the
  // key's length byte, so "\xfb" announces 251 bytes.
  const std::string change_head = cat({"\x02", varint(0), varint(0)});
  // This count is itself within the limit, unlike 2^32. The refusal must come from running out of
  // bytes, so a reader cannot count on the number of items announced being there.
  const std::string big = varint(uint64_t(1) << 31);
  struct case_t {
    const char *what;
    std::string bytes;
    archive_result_t expected;
  };
  const case_t cases[] = {
      {"nothing", "", archive_result_t::SOCK_EOF},
      {"tag 0", std::string("\x00", 1), archive_result_t::RANGE_ERROR},
      {"tag 6", "\x06", archive_result_t::RANGE_ERROR},
      {"optional flag 2", cat({"\x04", sub, "\x02"}), archive_result_t::RANGE_ERROR},
      {"key of 251 bytes", cat({change_head, "\xfb", std::string(251, 'k')}), archive_result_t::RANGE_ERROR},
      {"key cut short", cat({change_head, "\x05", "ab"}), archive_result_t::SOCK_EOF},
      {"count of 2^32 items", cat({"\x03", sub, varint(uint64_t(1) << 32)}), archive_result_t::RANGE_ERROR},
      {"count of 2^31 items, few bytes", cat({"\x03", sub, big, "\x01"}), archive_result_t::SOCK_EOF},
      {"index map count of 2^32", cat({"\x02", varint(uint64_t(1) << 32)}), archive_result_t::RANGE_ERROR},
      {"index entries count 2^31, nothing after", cat({"\x02", varint(1), varint(1), "a", big}),
       archive_result_t::SOCK_EOF},
      {"error type out of range", cat({"\x05", sub, "\x7f", varint(0)}), archive_result_t::RANGE_ERROR},
  };
  // Both versions must refuse in the same way, each into a fresh message so that no state carries
  // over.
  for (const case_t &c : cases) {
    msg_t out;
    EXPECT_EQ(c.expected, read_from<cluster_version_t::CLUSTER>(c.bytes, &out)) << c.what;
    msg_t oldest;
    EXPECT_EQ(c.expected, read_from<cluster_version_t::v1_14>(c.bytes, &oldest)) << c.what;
  }
  // A stream that ends inside the stamp.
  stamped_msg_t stamped;
  // After the id only two of the stamp's eight bytes are there.
  EXPECT_EQ(archive_result_t::SOCK_EOF,
            read_from<cluster_version_t::CLUSTER>(cat({uuid_bytes(make_uuid(1)), "\x01\x02"}), &stamped));
}

TEST(ChangefeedMsgTest, TextForms) {
  using ql::changefeed::debug_str;
  const msg_t::limit_change_t change{make_uuid(0), std::string("k"),
                                     ql::changefeed::item_t{"n", {ql::datum_t(1.0), ql::datum_t("r")}}};
  // Taken from the id's own text form, so this test does not fix how an id is spelled.
  const std::string uuid_text = uuid_to_str(make_uuid(0));
  struct case_t {
    std::string got;
    std::string expected;
  };
  ql::changefeed::stamped_range_t range;
  range.next_stamp_wanted = 12;
  range.fence_key = store_key_t("f");
  // No right bound, which prints as +inf; the second range has an open right bound and ends in a
  // parenthesis as well.
  range.ranges.emplace_back(key_range_t(key_range_t::closed, store_key_t("a"), key_range_t::none, store_key_t()), 3);
  range.ranges.emplace_back(
      key_range_t(key_range_t::closed, store_key_t("b"), key_range_t::open, store_key_t("c")), 4);
  printf_buffer_t printed;
  // Prints the same range in a second form, with quoted numbers and one range per line, so the two
  // texts are checked apart.
  debug_print(&printed, range);
  // The newlines after optionals belong to the form. An uninitialized datum has a text too, and
  // 2^63, one more than a signed 64-bit number can hold, must print as a positive number.
  const case_t cases[] = {
      {debug_str(std::optional<std::string>()), "opt()\n"},
      {debug_str(std::optional<std::string>("x")), "opt(str(x))\n"},
      {debug_str(ql::datum_t()), "datum(UNINITIALIZED)"},
      {debug_str(uint64_t(1) << 63), "9223372036854775808"},
      {debug_str(store_key_t("ab")), "store_key_t(\"ab\")"},
      {debug_str(change), cat({"limit_change_t(uuid(", uuid_text,
                               "), opt(str(k))\n, opt(pair(str(n), pair(datum(1), datum(\"r\"))))\n)"})},
      {debug_str(range), "stamped_range_t(12, \"f\", [pair([\"a\", +inf), 3), pair([\"b\", \"c\"), 4)])"},
      {std::string(printed.c_str()),
       "stamped_range_t{\"12\", \"f\", deque{\n[\"a\", +inf) => \"3\", \n[\"b\", \"c\") => \"4\"}}"},
  };
  for (const case_t &c : cases) EXPECT_EQ(c.expected, c.got);
}

}  // namespace msg_test
}  // namespace
