// The rule of outdated indexes: made under an older version of the query language and more than a simple selector;
// their one issue has its type's id.

#include "admin/issues/table_issues.hpp"

#include <gtest/gtest.h>

#include "query/func_term.hpp"
#include "query/minidriver.hpp"

namespace {
namespace table_issues_test {

sindex_definition_t definition(bool simple, quql_version_t version) {
  ql::term_builder_t r(ql::backtrace_id_t::empty());
  sindex_definition_t d;
  d.func = ql::wire_func_t(ql::compile_builtin_func(
      (simple ? r.fun(1, r.var(1).get_field("a")) : r.fun(1, r.var(1).get_field("a").eq(1))).root_term()));
  d.func_version = version;
  return d;
}

TEST(OutdatedIndexes, AnOlderVersionAndMoreThanReadingAField) {
  EXPECT_FALSE(is_outdated_index(definition(false, quql_version_t::LATEST)));
  EXPECT_FALSE(is_outdated_index(definition(true, quql_version_t::v2_0)));
  EXPECT_TRUE(is_outdated_index(definition(false, quql_version_t::v2_0)));
  EXPECT_TRUE(is_outdated_index(definition(false, quql_version_t::v1_14)));
  // Its one issue has its type's id.
  outdated_index_issue_t issue({{generate_uuid(), {"by_sum"}}});
  EXPECT_EQ(issue_types::outdated_index(), issue.issue_id);
  EXPECT_FALSE(issue.is_critical());
}

}  // namespace table_issues_test
}  // namespace
