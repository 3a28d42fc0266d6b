// Permission sets: the datum form both ways (null for an unset set, the connect slot only at the global scope, the
// order of checks in merge), the indeterminate test, equality, the broken invariant of connect without a slot, and
// the archive form.

#include "auth/permissions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth/auth_test_util.hpp"
#include "base/archive/test_streams.hpp"
#include "query/datum_test_util.hpp"
#include "support/expect_stop.hpp"

namespace auth {
namespace {
namespace permissions_test {

using auth_test::expect_admin_error;
using auth_test::read_from;
using test_support::parse_json;
using test_support::to_json;

// Comparing an indeterminate tribool with == gives indeterminate again, which counts as false in a
// condition. So the tests ask boost::indeterminate() about an unset field and use == on a single
// field only to expect true or false.
const boost::tribool unset = boost::indeterminate;

TEST(PermissionsTest, ToDatumShowsOnlyTheSetFieldsAndNullWhenNoneIsSet) {
  struct case_t {
    permissions_t permissions;
    std::string json;
  };
  // The constructor takes read, write, config and then an optional connect, while the JSON lists
  // its keys alphabetically. So (true, false, true) becomes config true, read true, write false. A
  // field set to false is still shown; only an unset one is left out, and a set with no shown
  // field is null rather than {}.
  const std::vector<case_t> cases = {
      {permissions_t(unset, unset, unset), "null"},
      {permissions_t(unset, unset, unset, unset), "null"},
      {permissions_t(unset, unset, unset, true), "{\"connect\":true}"},
      {permissions_t(false, unset, unset), "{\"read\":false}"},
      {permissions_t(true, false, true), "{\"config\":true,\"read\":true,\"write\":false}"},
      {permissions_t(true, true, true, false), "{\"config\":true,\"connect\":false,\"read\":true,\"write\":true}"},
  };
  for (const case_t &c : cases) EXPECT_EQ(c.json, to_json(c.permissions.to_datum()));
}

TEST(PermissionsTest, IndeterminateOnlyWhenEveryFieldIsUnset) {
  EXPECT_TRUE(permissions_t(unset, unset, unset).is_indeterminate());
  EXPECT_TRUE(permissions_t(unset, unset, unset, unset).is_indeterminate());
  // False is a set value: a connect of false alone is enough to make the whole set determinate.
  EXPECT_FALSE(permissions_t(unset, unset, unset, false).is_indeterminate());
  EXPECT_FALSE(permissions_t(unset, unset, false).is_indeterminate());
  EXPECT_FALSE(permissions_t(true, unset, unset).is_indeterminate());
}

TEST(PermissionsTest, MergeSetsAndClearsOnlyTheNamedFields) {
  // The four fields start as read true, write false, config true, connect true. Merging null for
  // read clears that field, while the keys the object does not mention keep their values.
  permissions_t p(true, false, true, true);
  p.merge(parse_json("{\"read\": null}"));
  EXPECT_TRUE(boost::indeterminate(p.get_read()));
  EXPECT_TRUE(p.get_write() == false);
  EXPECT_TRUE(p.get_config() == true);
  EXPECT_TRUE(p.get_connect() == true);

  // Read was cleared by the merge before and is not named here, so it stays unset. Connect is
  // cleared now, which leaves just config and write in the datum.
  p.merge(parse_json("{\"write\": true, \"connect\": null, \"config\": false}"));
  EXPECT_EQ("{\"config\":false,\"write\":true}", to_json(p.to_datum()));

  // An empty object changes nothing.
  p.merge(parse_json("{}"));
  EXPECT_EQ("{\"config\":false,\"write\":true}", to_json(p.to_datum()));
}

TEST(PermissionsTest, DatumConstructorGivesTheConnectSlotOnlyToTheGlobalScope) {
  const permissions_t global(parse_json("{\"connect\": true, \"read\": false}"), permissions_t::scope_t::GLOBAL);
  EXPECT_TRUE(global == permissions_t(false, unset, unset, true));

  // The scope, not the datum, decides whether the connect slot exists. An empty object at the
  // global scope must equal the four-argument form; the three-argument form would compare unequal.
  const permissions_t global_unset(parse_json("{}"), permissions_t::scope_t::GLOBAL);
  EXPECT_TRUE(global_unset == permissions_t(unset, unset, unset, unset));

  const permissions_t database(parse_json("{\"write\": true}"), permissions_t::scope_t::NOT_GLOBAL);
  EXPECT_TRUE(database == permissions_t(unset, true, unset));

  expect_admin_error([] { permissions_t(parse_json("{\"connect\": true}"), permissions_t::scope_t::NOT_GLOBAL); },
                     "The `connect` permission is only valid at the global scope.");
}

TEST(PermissionsTest, MergeRefusesBadInput) {
  struct case_t {
    std::string json;
    std::string message;
  };
  // A value that is not an object is refused as a whole. Within an object the numbers 0 and 1 do
  // not pass for booleans, key names are case-sensitive, and leftover keys are reported together
  // in sorted order: foo comes before bar in the input, but the message says `bar`, `foo`.
  const std::vector<case_t> cases = {
      {"[]", "Expected an object, got []."},
      {"true", "Expected an object, got true."},
      {"\"read\"", "Expected an object, got \"read\"."},
      {"{\"read\": \"yes\"}", "Expected a boolean or null for `read`, got \"yes\"."},
      {"{\"write\": 1}", "Expected a boolean or null for `write`, got 1."},
      {"{\"config\": {}}", "Expected a boolean or null for `config`, got {}."},
      {"{\"connect\": 0}", "Expected a boolean or null for `connect`, got 0."},
      {"{\"read\": true, \"foo\": 1, \"bar\": 2}", "Unexpected key(s) `bar`, `foo`."},
      {"{\"Read\": true}", "Unexpected key(s) `Read`."},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.json);
    // The connect slot is needed for the `connect` row, which is about the type of the value and
    // not about the scope.
    permissions_t p(unset, unset, unset, unset);
    expect_admin_error([&] { p.merge(parse_json(c.json)); }, c.message);
  }
}

// Merge assigns field by field and does not roll back when it throws. A caller that needs all or
// nothing has to merge into a copy and keep the copy only on success.
TEST(PermissionsTest, FailedMergeKeepsTheFieldsAlreadyAssigned) {
  // read is assigned before the leftover keys are found.
  permissions_t p(unset, unset, unset);
  expect_admin_error([&] { p.merge(parse_json("{\"read\": true, \"foo\": 1, \"bar\": 2}")); },
                     "Unexpected key(s) `bar`, `foo`.");
  EXPECT_TRUE(p.get_read() == true);

  // read and write are assigned before config fails; connect, checked last, is never reached.
  permissions_t q(unset, unset, unset, unset);
  expect_admin_error(
      [&] { q.merge(parse_json("{\"read\": false, \"write\": true, \"config\": 3, \"connect\": true}")); },
      "Expected a boolean or null for `config`, got 3.");
  EXPECT_TRUE(q == permissions_t(false, true, unset, unset));

  // A connect field at a narrower scope is refused after read, write and config are taken.
  permissions_t r(unset, unset, unset);
  expect_admin_error([&] { r.merge(parse_json("{\"connect\": true, \"write\": false}")); },
                     "The `connect` permission is only valid at the global scope.");
  EXPECT_TRUE(r == permissions_t(unset, false, unset));
}

TEST(PermissionsTest, AccessorsAndEquality) {
  permissions_t p(unset, unset, unset);
  // Reading connect without a slot gives indeterminate instead of stopping, unlike set_connect.
  // The getter therefore cannot tell a missing slot from an unset one; operator== can.
  EXPECT_TRUE(boost::indeterminate(p.get_connect()));
  p.set_read(true);
  p.set_write(false);
  p.set_config(true);
  EXPECT_TRUE(p == permissions_t(true, false, true));

  permissions_t g(unset, unset, unset, unset);
  g.set_connect(false);
  EXPECT_TRUE(g.get_connect() == false);

  // Indeterminate values are equal to each other; a missing slot differs from an indeterminate one.
  EXPECT_TRUE(permissions_t(unset, true, false) == permissions_t(unset, true, false));
  // Equality gives a definite answer for unset fields, which the tribool's own == would not: unset
  // equals unset, and unset differs from false.
  EXPECT_FALSE(permissions_t(unset, true, false) == permissions_t(false, true, false));
  EXPECT_FALSE(permissions_t(unset, unset, unset) == permissions_t(unset, unset, unset, unset));
  EXPECT_FALSE(permissions_t(true, true, true, true) == permissions_t(true, true, true, false));
  EXPECT_FALSE(permissions_t(true, true, true, true) == permissions_t(true, true, true, unset));
}

// The three-argument constructor leaves the slot out, and that alone makes set_connect stop. The
// expected text quotes the checked expression, so renaming m_connect changes it too.
TEST(PermissionsTest, SettingConnectWithoutTheSlotIsABrokenInvariant) {
  EXPECT_TRUE(test_support::stops_with(
      [] {
        permissions_t p(true, true, true);
        p.set_connect(true);
      },
      "Guarantee failed: [static_cast<bool>(m_connect)]"));
}

TEST(PermissionsTest, ArchiveFormIsTheTriboolBytesAndTheOptionalConnect) {
  using archive_test::serialized;
  // The bytes are read, write, config, then a presence byte for connect, then its value if
  // present; 0 is false, 1 is true and 2 is unset. So (true, false, unset) without a slot gives 1,
  // 0, 2, 0. The explicit length is needed because a plain literal would end at its first zero
  // byte.
  EXPECT_EQ(std::string("\x01\x00\x02\x00", 4), serialized(permissions_t(true, false, unset)));
  EXPECT_EQ(std::string("\x02\x02\x02\x01\x02", 5), serialized(permissions_t(unset, unset, unset, unset)));
  EXPECT_EQ(std::string("\x00\x01\x01\x01\x00", 5), serialized(permissions_t(false, true, true, false)));

  for (const permissions_t &p : {permissions_t(true, false, unset), permissions_t(unset, true, false, true),
                                 permissions_t(false, false, false, unset)}) {
    // The target starts with a connect slot and every field true, so the reader has to overwrite
    // all of it. For the first record, which has no slot, it must also remove the one that is
    // there.
    permissions_t back(true, true, true, true);
    ASSERT_EQ(archive_result_t::SUCCESS, read_from(serialized(p), &back));
    EXPECT_TRUE(back == p);
  }
}

TEST(PermissionsTest, ReaderRefusesOutOfRangeBytesAndShortInput) {
  struct case_t {
    std::string bytes;
    archive_result_t result;
  };
  // A tribool byte above 2 or a presence byte above 1 is a range error, while input that ends too
  // early is an end of file. The bytes 0, 0, 0, 1 fall in the second group: the presence byte
  // announces a connect value that never comes.
  const std::vector<case_t> cases = {
      {std::string("\x03\x00\x00\x00", 4), archive_result_t::RANGE_ERROR},
      {std::string("\x00\x00\xff\x00", 4), archive_result_t::RANGE_ERROR},
      {std::string("\x00\x00\x00\x02\x01", 5), archive_result_t::RANGE_ERROR},  // presence byte 2
      {std::string("\x00\x00\x00\x01\x03", 5), archive_result_t::RANGE_ERROR},
      {std::string("", 0), archive_result_t::SOCK_EOF},
      {std::string("\x00\x00\x00", 3), archive_result_t::SOCK_EOF},
      {std::string("\x00\x00\x00\x01", 4), archive_result_t::SOCK_EOF},
  };
  for (const case_t &c : cases) {
    permissions_t p(unset, unset, unset);
    EXPECT_EQ(c.result, read_from(c.bytes, &p)) << testing::PrintToString(c.bytes);
  }

  // Two valid bytes are fewer than the four a set needs at least, so the reader has to go back to
  // the stream. The stream's own error must come through unchanged, not as an end of file.
  archive_test::failing_read_stream_t failing(std::string("\x01\x01", 2));
  permissions_t p(unset, unset, unset);
  EXPECT_EQ(archive_result_t::SOCK_ERROR, deserialize<cluster_version_t::CLUSTER>(&failing, &p));
}

}  // namespace permissions_test
}  // namespace
}  // namespace auth
