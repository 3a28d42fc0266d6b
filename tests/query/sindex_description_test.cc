// The stored form of secondary-index descriptions: what is written, what reads back, and the refusals of versions
// and flags this release can't read, in the store and from outside it.

#include "query/sindex_description.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datum/error.hpp"
#include "query/datum_test_util.hpp"
#include "query/func_term.hpp"
#include "query/minidriver.hpp"

namespace {
namespace sindex_description_test {

// An index over the row itself.
sindex_description_t field_index(sindex_multi_bool_t multi, sindex_geo_bool_t geo) {
  // The function returns its argument unchanged, so the row itself is the indexed value.
  ql::term_builder_t r(ql::backtrace_id_t::empty());
  return sindex_description_t(ql::wire_func_t(ql::compile_builtin_func(r.fun(1, r.var(1)).root_term())), multi, geo);
}

// Carries the version given to the obsolete-index handler out to the test. It is a type of its
// own, so the catch clauses for archive and query errors don't take it.
struct obsolete_seen_t {
  obsolete_quql_version_t version;
};

// Leaves by throwing, so the read doesn't go on after an obsolete version is reported. Where a
// test expects another outcome, the exception escapes its catch clauses and fails the test.
void throw_obsolete(obsolete_quql_version_t version) { throw obsolete_seen_t{version}; }

TEST(SindexDescription, WritesTheCurrentFormAndReadsItBack) {
  for (sindex_multi_bool_t multi : {sindex_multi_bool_t::SINGLE, sindex_multi_bool_t::MULTI}) {
    for (sindex_geo_bool_t geo : {sindex_geo_bool_t::REGULAR, sindex_geo_bool_t::GEO}) {
      sindex_description_t written = field_index(multi, geo);
      // Original and checked version are set to different values, and the compatible version comes
      // out as a third (bytes 4, 6 and 5 below), so swapped fields would show.
      written.original_quql_version = quql_version_t::v1_16;
      written.latest_checked_quql_version = quql_version_t::v2_0;
      const std::vector<char> bytes = serialize_index_description(written);
      // Four leading version bytes and two trailing flags are the least the checks below index
      // into, so a shorter result has to stop the test here.
      ASSERT_GE(bytes.size(), 6u);
      // The first byte is the version of the serialization itself. The original, compatible and
      // checked query-language versions follow it in that order.
      EXPECT_EQ(8, bytes[0]);
      EXPECT_EQ(4, bytes[1]);
      EXPECT_EQ(6, bytes[2]);
      EXPECT_EQ(5, bytes[3]);
      // The function lies between the versions and the flags and varies in length, so the flags
      // are found from the end.
      EXPECT_EQ(static_cast<char>(multi), bytes[bytes.size() - 2]);
      EXPECT_EQ(static_cast<char>(geo), bytes.back());
      sindex_description_t read;
      read_index_description(bytes, &read, throw_obsolete);
      EXPECT_EQ(quql_version_t::v1_16, read.original_quql_version);
      EXPECT_EQ(quql_version_t::v2_1, read.latest_compatible_quql_version);
      EXPECT_EQ(quql_version_t::v2_0, read.latest_checked_quql_version);
      EXPECT_EQ(multi, read.multi);
      EXPECT_EQ(geo, read.geo);
      // Covers the function as well, which the field checks above leave out: equal bytes mean that
      // it came back unchanged.
      EXPECT_EQ(serialize_index_description(written), serialize_index_description(read));
    }
  }
}

// The valid starting point for the damaged variants. One changed byte in it is then the sole cause
// of a refusal.
std::vector<char> current_bytes() {
  return serialize_index_description(field_index(sindex_multi_bool_t::SINGLE, sindex_geo_bool_t::REGULAR));
}

// The current bytes with one byte replaced.
std::vector<char> with_byte(size_t at, int value) {
  // A negative value wraps to a high byte, so -1 is stored as 0xff. An offset past the end throws
  // from at() instead of writing outside the vector.
  std::vector<char> bytes = current_bytes();
  bytes.at(at) = static_cast<char>(value);
  return bytes;
}

// A description as serialization version 2 wrote it: no geo byte, and a JavaScript function (kind 1, its source,
// an 8-byte time-out, an empty legacy position of 4 bytes).
std::vector<char> version_2_bytes(uint8_t multi) {
  // The source text is a separate literal because the hex escape \x05 would otherwise take in the
  // digit 1 after it. 05 is the length of "1 + 1", which makes 6 + 5 = 11 bytes. The time-out e8
  // 03 and six zeros is 1000 in little-endian order. The explicit counts keep the zero bytes, and
  // the total is 11 + 2 + 6 + 4 + 1 = 24.
  const std::string bytes = std::string("\x02\x02\x03\x02\x01\x05" "1 + 1", 11) + std::string("\xe8\x03", 2) +
                            std::string(6, '\0') + std::string(4, '\0') + std::string(1, static_cast<char>(multi));
  return std::vector<char>(bytes.begin(), bytes.end());
}

TEST(SindexDescription, Version2HasNoGeoByteAndReadsAsRegular) {
  sindex_description_t read;
  // The multi flag is 1 here, so MULTI below has to come from the last byte and not from a
  // default.
  read_index_description(version_2_bytes(1), &read, throw_obsolete);
  EXPECT_EQ(sindex_multi_bool_t::MULTI, read.multi);
  EXPECT_EQ(sindex_geo_bool_t::REGULAR, read.geo);
  EXPECT_EQ(quql_version_t::v1_14, read.original_quql_version);
  EXPECT_EQ(quql_version_t::v1_15, read.latest_compatible_quql_version);
  // The current form writes the geo byte again.
  EXPECT_EQ(0, serialize_index_description(read).back());
}

TEST(SindexDescription, RefusesWhatItCantRead) {
  // The flags are the last two bytes, multi and then geo, so multi_at + 1 is the geo flag.
  const size_t multi_at = current_bytes().size() - 2;
  struct case_t {
    const char *name;
    std::vector<char> bytes;
    std::string message;
  };
  // The message names the field at which reading stopped. A compatible version of 1 is a plain
  // range error, unlike an original version of 1, which goes to the obsolete handler. The bytes 8,
  // 6, 6 end just before the checked version, and an empty input already fails at the first byte.
  const std::vector<case_t> cases{
      {"later release's original version", with_byte(1, 7),
       "Deserialization of original_quql_version failed with error archive_result_t::RANGE_ERROR."},
      {"compatible version 1", with_byte(2, 1),
       "Deserialization of latest_compatible_quql_version failed with error archive_result_t::RANGE_ERROR."},
      {"checked version 7", with_byte(3, 7),
       "Deserialization of latest_checked_quql_version failed with error archive_result_t::RANGE_ERROR."},
      {"multi flag 2", with_byte(multi_at, 2),
       "Deserialization of sindex description failed with error archive_result_t::RANGE_ERROR."},
      {"geo flag 3", with_byte(multi_at + 1, 3),
       "Deserialization of sindex description failed with error archive_result_t::RANGE_ERROR."},
      {"cut short", std::vector<char>{8, 6, 6},
       "Deserialization of latest_checked_quql_version failed with error archive_result_t::SOCK_EOF."},
      {"empty", std::vector<char>{},
       "Deserialization of sindex description failed with error archive_result_t::SOCK_EOF."},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    sindex_description_t read;
    try {
      read_index_description(c.bytes, &read, throw_obsolete);
      ADD_FAILURE() << "read";
    } catch (const archive_exc_t &e) {
      EXPECT_EQ(c.message, e.what());
    }
  }
  // 8 is the version written now, so 9 is the first one past it, and -1 becomes the byte 0xff.
  // These raise an INTERNAL query error, not the archive error of the cases above.
  for (int version : {9, 100, -1}) {
    SCOPED_TRACE(version);
    sindex_description_t read;
    try {
      read_index_description(with_byte(0, version), &read, throw_obsolete);
      ADD_FAILURE() << "read";
    } catch (const ql::base_exc_t &e) {
      EXPECT_EQ(ql::base_exc_t::INTERNAL, e.get_type());
      EXPECT_STREQ("Unrecognized secondary index version, secondary index not created.", e.what());
    }
  }
}

TEST(SindexDescription, ObsoleteIndexesGoToTheHandler) {
  struct case_t {
    size_t at;
    int value;
    obsolete_quql_version_t seen;
  };
  // Offset 0 is the serialization version, where 0 and 1 both mean 1.13. Offset 1 is the original
  // query-language version, where 0 means 1.13 and 1 means a release before 1.16.
  for (const case_t &c : std::vector<case_t>{{0, 0, obsolete_quql_version_t::v1_13},
                                             {0, 1, obsolete_quql_version_t::v1_13},
                                             {1, 0, obsolete_quql_version_t::v1_13},
                                             {1, 1, obsolete_quql_version_t::pre_v1_16}}) {
    sindex_description_t read;
    try {
      read_index_description(with_byte(c.at, c.value), &read, throw_obsolete);
      ADD_FAILURE() << "read";
    } catch (const obsolete_seen_t &seen) {
      EXPECT_EQ(c.seen, seen.version);
    }
  }
}

// A client's description: what the store reads alike reads alike; one that ends before its original version is of
// release 1.13, and bytes left over are refused instead of stopping the server.
TEST(SindexDescription, FromOutside) {
  sindex_description_t read;
  read_outside_index_description(current_bytes(), &read, throw_obsolete);
  EXPECT_EQ(current_bytes(), serialize_index_description(read));
  // The store's reader answers the empty input with an archive error. From outside, the same input
  // goes to the obsolete handler.
  for (const std::vector<char> &bytes : {std::vector<char>{}, std::vector<char>{8}}) {
    try {
      read_outside_index_description(bytes, &read, throw_obsolete);
      ADD_FAILURE() << bytes.size();
    } catch (const obsolete_seen_t &seen) {
      EXPECT_EQ(obsolete_quql_version_t::v1_13, seen.version);
    }
  }
  std::vector<char> longer = current_bytes();
  longer.push_back(0);
  EXPECT_THROW(read_outside_index_description(longer, &read, throw_obsolete), archive_exc_t);
  try {
    // The original version is present here, so the input no longer counts as 1.13 and fails with
    // the same message as in the store.
    read_outside_index_description(std::vector<char>{8, 6, 6}, &read, throw_obsolete);
    ADD_FAILURE() << "read";
  } catch (const archive_exc_t &e) {
    EXPECT_STREQ("Deserialization of latest_checked_quql_version failed with error archive_result_t::SOCK_EOF.",
                 e.what());
  }
}

}  // namespace sindex_description_test
}  // namespace
