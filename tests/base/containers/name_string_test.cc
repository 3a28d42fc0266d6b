// Names: the naming rule, building known-valid names, and the archive and debug forms.

#include "base/containers/name_string.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/archive/test_streams.hpp"
#include "base/archive/versioned.hpp"
#include "base/containers/printf_buffer.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace name_string_test {

using archive_test::scripted_read_stream_t;

TEST(NameStringTest, AssignValueKeepsTheRule) {
  struct case_t {
    std::string text;
    bool valid;
  };
  // The refused punctuation sits right beside the allowed ranges in ASCII: '/' and ':' around the
  // digits, '@' and '[' around the capitals, '`' and '{' around the small letters. The zero byte
  // in the middle shows that the whole length is checked. "\xFF" stands apart from "abc" because a
  // hex escape would take those letters as further digits.
  const std::vector<case_t> cases = {
      {"Table_1", true},
      {"_", true},
      {"9", true},
      {"AZaz09_", true},
      {std::string(5000, 'x'), true},  // no length limit
      {"", false},
      {"a-b", false},
      {"a b", false},
      {"ab.", false},
      {"@a", false},
      {"`", false},
      {"[", false},
      {"{", false},
      {"/", false},
      {":", false},
      {std::string("ab\0c", 4), false},
      {"abc\x80", false},
      {"\xFF"
       "abc",
       false},
      {"caf\xC3\xA9", false},
  };
  for (const case_t &c : cases) {
    name_string_t name;
    // A refused text must leave the earlier name in place, so each case starts with a valid one.
    ASSERT_TRUE(name.assign_value("before"));
    EXPECT_EQ(c.valid, name.assign_value(c.text)) << c.text;
    EXPECT_EQ(c.valid ? c.text : std::string("before"), name.str()) << c.text;
  }
}

TEST(NameStringTest, DefaultIsEmptyAndOrderIsBytewise) {
  EXPECT_TRUE(name_string_t().empty());
  EXPECT_EQ("", name_string_t().str());
  EXPECT_STREQ("Use A-Za-z0-9_ only", name_string_t::valid_char_msg);

  // 'Z' is 0x5A and 'a' is 0x61, so capitals sort before small letters, and a name sorts before a
  // longer one that it begins.
  const name_string_t upper = name_string_t::guarantee_valid("Z");
  const name_string_t lower = name_string_t::guarantee_valid("a");
  const name_string_t longer = name_string_t::guarantee_valid("a_");
  EXPECT_LT(upper, lower);
  EXPECT_LT(lower, longer);
  EXPECT_EQ(lower, name_string_t::guarantee_valid("a"));
}

TEST(NameStringTest, GuaranteeValidStopsOnAnInvalidName) {
  EXPECT_EQ("quillmoor", name_string_t::guarantee_valid("quillmoor").str());
  EXPECT_TRUE(test_support::stops_with([] { name_string_t::guarantee_valid("bad name"); },
                                       "Guarantee failed: [ok] The name `bad name` is not valid."));
}

TEST(NameStringTest, SerializesAsAPlainStringReadWithoutTheRule) {
  write_message_t wm;
  serialize<cluster_version_t::CLUSTER>(&wm, name_string_t::guarantee_valid("db_1"));
  // One length byte, 4, comes before the characters, which makes the 5 bytes of serialized_size
  // below. The literal is split because 'd' and 'b' would be read as part of the hex escape.
  EXPECT_EQ(std::string("\x04"
                        "db_1"),
            archive_test::message_bytes(wm));
  EXPECT_EQ(5u, serialized_size<cluster_version_t::CLUSTER>(name_string_t::guarantee_valid("db_1")));

  for (int v = 2; v <= 8; ++v) {
    // Stored names are taken as they are, even those the rule would refuse.
    scripted_read_stream_t s(
        {std::string("\x03"
                     "a-b")});
    // The name starts empty, so "a-b" can only come from the stream; assign_value would have
    // refused it for the '-'.
    name_string_t name;
    EXPECT_EQ(archive_result_t::SUCCESS, deserialize_for_version(static_cast<cluster_version_t>(v), &s, &name));
    EXPECT_EQ("a-b", name.str());
  }

  // The length promises 5 bytes but only 3 follow, so the read ends early. The name is then empty:
  // unlike a refused assign_value, a failed read does not keep the old text.
  scripted_read_stream_t truncated(
      {std::string("\x05"
                   "abc")});
  name_string_t name = name_string_t::guarantee_valid("old");
  EXPECT_EQ(archive_result_t::SOCK_EOF, deserialize<cluster_version_t::CLUSTER>(&truncated, &name));
  EXPECT_TRUE(name.empty());
}

TEST(NameStringTest, DebugFormIsQuoted) {
  printf_buffer_t buf;
  // The quotes are part of the debug form only; str() and the archive form do not have them.
  debug_print(&buf, name_string_t::guarantee_valid("Table_1"));
  EXPECT_STREQ("\"Table_1\"", buf.c_str());
}

}  // namespace name_string_test
}  // namespace
