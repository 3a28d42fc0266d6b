// The query protocol's schema: the term-type names its descriptor gives, the numbers each enumeration accepts, and
// the encoding of a term that older cluster versions wrote.

#include "query/ql2.pb.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {
namespace ql2_test {

// The tests pin the numbers and names of the generated protocol enumerations and send one nested
// term through its binary encoding. This lookup returns an empty string for a number the
// descriptor does not declare, so one table can hold both named and unassigned numbers. The
// validity test then walks whole ranges of numbers.
std::string term_type_name(int number) {
  const google::protobuf::EnumValueDescriptor *value = Term::TermType_descriptor()->FindValueByNumber(number);
  return value == nullptr ? std::string() : value->name();
}

TEST(QueryProtocolSchema, TermTypeNames) {
  const struct {
    int number;
    const char *name;
  } cases[] = {{1, "DATUM"},  {2, "MAKE_ARRAY"}, {31, "GET_FIELD"}, {188, "GRANT"}, {187, "FOLD"},
               {4, ""},       {46, ""},          {63, ""},          {178, ""},     {0, ""},
               {189, ""}};
  for (const auto &c : cases) {
    EXPECT_EQ(c.name, term_type_name(c.number)) << c.number;
  }
}

TEST(QueryProtocolSchema, EnumerationsAcceptExactlyTheDeclaredNumbers) {
  const std::set<int> unassigned_terms = {4, 5, 6, 7, 8, 9, 46, 47, 63, 178};
  int valid_terms = 0;
  for (int n = -1; n <= 200; ++n) {
    const bool expected = n >= 1 && n <= 188 && unassigned_terms.count(n) == 0;
    EXPECT_EQ(expected, Term::TermType_IsValid(n)) << n;
    valid_terms += Term::TermType_IsValid(n) ? 1 : 0;
  }
  EXPECT_EQ(178, valid_terms);
  // 188 numbers less the 10 unassigned ones leave 178. The loop sees only -1 to 200, while
  // value_count counts every declared name, so equal totals also rule out a value outside that
  // range or a second name for one number.
  EXPECT_EQ(178, Term::TermType_descriptor()->value_count());

  for (int n = 0; n <= 20; ++n) {
    EXPECT_EQ((n >= 1 && n <= 5) || (n >= 16 && n <= 18), Response::ResponseType_IsValid(n)) << n;
    EXPECT_EQ(n >= 1 && n <= 5, Query::QueryType_IsValid(n)) << n;
    EXPECT_EQ(n >= 1 && n <= 7, Datum::DatumType_IsValid(n)) << n;
  }
  for (int n : {1000000, 2000000, 3000000, 3100000, 4100000, 4200000, 5000000, 6000000}) {
    EXPECT_TRUE(Response::ErrorType_IsValid(n)) << n;
  }
  // 3000001 directly follows an accepted number, and 4000000 is refused although 4100000 is
  // accepted.
  for (int n : {0, 3000001, 4000000, 7000000}) {
    EXPECT_FALSE(Response::ErrorType_IsValid(n)) << n;
  }
  EXPECT_TRUE(VersionDummy::Version_IsValid(1601562686));
  EXPECT_TRUE(VersionDummy::Version_IsValid(885177795));
  EXPECT_EQ(2120839367, VersionDummy::JSON);
  EXPECT_EQ(656407617, VersionDummy::PROTOBUF);
}

TEST(QueryProtocolSchema, UnsetFlagsReadAsFalseAndTermsRoundTrip) {
  Query query;
  EXPECT_FALSE(query.obsolete_noreply());
  EXPECT_FALSE(query.accepts_r_json());

  Term term;
  term.set_type(Term::GET_FIELD);
  // The pointers returned by the add and mutable calls belong to term, so nothing here is freed by
  // hand.
  Term *arg = term.add_args();
  arg->set_type(Term::DATUM);
  arg->mutable_datum()->set_type(Datum::R_STR);
  arg->mutable_datum()->set_r_str("a");
  Term_AssocPair *optarg = term.add_optargs();
  optarg->set_key("k");
  optarg->mutable_val()->set_type(Term::MAKE_ARRAY);
  const std::string bytes = term.SerializeAsString();

  Term back;
  ASSERT_TRUE(back.ParseFromString(bytes));
  EXPECT_EQ(Term::GET_FIELD, back.type());
  // A fatal check, because args(0) below needs an element to read.
  ASSERT_EQ(1, back.args_size());
  EXPECT_EQ("a", back.args(0).datum().r_str());
  EXPECT_EQ("k", back.optargs(0).key());
  EXPECT_EQ(Term::MAKE_ARRAY, back.optargs(0).val().type());
}

}  // namespace ql2_test
}  // namespace
