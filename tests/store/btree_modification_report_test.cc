// The byte form of row changes: the exact bytes of each shape of report, reading them back, the reader's tolerance
// of any nonzero flag, and its answers to short and oversized input.

#include "store/btree_modification_report.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/shard_wire_test_util.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace btree_modification_report_test {

using shard_wire_test::bytes_of;
using shard_wire_test::read_back;

std::vector<char> chars(const std::string &s) { return std::vector<char>(s.begin(), s.end()); }

qmo_modification_report_t report(const std::string &key, ql::datum_t deleted, const std::string &deleted_ref,
                                 ql::datum_t added, const std::string &added_ref) {
  qmo_modification_report_t r{store_key_t(key)};
  r.info.deleted = {deleted, chars(deleted_ref)};
  r.info.added = {added, chars(added_ref)};
  return r;
}

void expect_same(const qmo_modification_report_t &expected, const qmo_modification_report_t &actual) {
  EXPECT_EQ(expected.primary_key, actual.primary_key);
  EXPECT_EQ(expected.info.deleted.first.has(), actual.info.deleted.first.has());
  if (expected.info.deleted.first.has() && actual.info.deleted.first.has()) {
    EXPECT_EQ(expected.info.deleted.first, actual.info.deleted.first);
  }
  EXPECT_EQ(expected.info.deleted.second, actual.info.deleted.second);
  EXPECT_EQ(expected.info.added.first.has(), actual.info.added.first.has());
  if (expected.info.added.first.has() && actual.info.added.first.has()) {
    EXPECT_EQ(expected.info.added.first, actual.info.added.first);
  }
  EXPECT_EQ(expected.info.added.second, actual.info.added.second);
}

struct report_case_t {
  const char *name;
  qmo_modification_report_t report;
  std::string bytes;
};

std::vector<report_case_t> report_cases() {
  return {
      // Key "k", no document on either side.
      {"no change", report("k", ql::datum_t(), "", ql::datum_t(), ""), std::string("\x01k\x01\x01", 4)},
      // The deleted null row with its inline reference (size byte 1, the datum's tag 3).
      {"deletion", report("k", ql::datum_t::null(), std::string("\x01\x03", 2), ql::datum_t(), ""),
       std::string("\x01k\x00\x03\x02\x01\x03\x01", 8)},
      // Key "ab", the added string "hi" (tag 6, length 2) and its reference of 5 bytes.
      {"insertion", report("ab", ql::datum_t(), "", ql::datum_t("hi"), std::string("\x04\x06\x02hi", 5)),
       std::string("\x02" "ab\x01\x00\x06\x02hi\x05\x04\x06\x02hi", 15)},
      // The number 5 (tag 8, varint 5) replaced by true (tag 2, byte 1).
      {"replacement",
       report("k", ql::datum_t(5.0), std::string("\x02\x08\x05", 3), ql::datum_t::boolean(true),
              std::string("\x02\x02\x01", 3)),
       std::string("\x01k\x00\x08\x05\x03\x02\x08\x05\x00\x02\x01\x03\x02\x02\x01", 16)},
  };
}

TEST(ModificationReportBytes, EachShapeHasItsExactBytesAndReadsBack) {
  for (const report_case_t &c : report_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.bytes, bytes_of(c.report));
    qmo_modification_report_t back;
    size_t left = 99;
    ASSERT_EQ(archive_result_t::SUCCESS, read_back(c.bytes, &back, &left));
    EXPECT_EQ(0u, left);
    expect_same(c.report, back);
  }
}

TEST(ModificationReportBytes, AnyNonzeroFlagMeansNoDocument) {
  qmo_modification_report_t back;
  ASSERT_EQ(archive_result_t::SUCCESS, read_back(std::string("\x01k\x07\xff", 4), &back));
  EXPECT_FALSE(back.info.deleted.first.has());
  EXPECT_TRUE(back.info.deleted.second.empty());
  EXPECT_FALSE(back.info.added.first.has());
  EXPECT_TRUE(back.info.added.second.empty());
}

TEST(ModificationReportBytes, ShortInputEndsTheReadAtEveryCut) {
  const std::string full = report_cases()[3].bytes;
  for (size_t cut = 0; cut < full.size(); ++cut) {
    SCOPED_TRACE(cut);
    qmo_modification_report_t back;
    EXPECT_NE(archive_result_t::SUCCESS, read_back(full.substr(0, cut), &back));
  }
}

TEST(ModificationReportBytes, AReferenceCountBeyond32BitsIsARangeError) {
  // The deleted null row, then a reference count of 2^32 as a varint.
  const std::string bytes("\x01k\x00\x03\x80\x80\x80\x80\x10", 9);
  qmo_modification_report_t back;
  EXPECT_EQ(archive_result_t::RANGE_ERROR, read_back(bytes, &back));
}

TEST(ModificationReportBytes, AReferenceWithoutItsDocumentIsNeverWritten) {
  EXPECT_TRUE(test_support::stops_with(
      [] { bytes_of(report("k", ql::datum_t(), std::string("\x01\x03", 2), ql::datum_t(), "")); },
      "a reference without its document"));
}

}  // namespace btree_modification_report_test
}  // namespace
