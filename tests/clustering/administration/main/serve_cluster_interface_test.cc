// The cluster interface of a server without table administration: the index operations and the document-count
// estimates fail with the message of the database terms, as a failure (not an indeterminate outcome), and list
// nothing.

#include "clustering/administration/main/serve_cluster_interface.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "clustering/administration/auth/user_context.hpp"
#include "concurrency/cond_var.hpp"

namespace {

// Wraps each operation in the same signature, so that one loop can hold them all to the same
// refusal. The map's key names the operation in a failure message.
TEST(NoDatabasesClusterInterface, IndexOperationsAreUnavailable) {
  no_databases_cluster_interface_t cluster;
  const auth::user_context_t user;
  const counted_t<const ql::db_t> db =
      make_counted<const ql::db_t>(generate_uuid(), name_string_t::guarantee_valid("test"));
  const name_string_t table = name_string_t::guarantee_valid("rows");
  // Never pulsed, so a failing operation cannot have failed through interruption.
  cond_t never;
  // Shared by the whole loop and checked once after it, so an entry added by any operation would
  // show.
  std::map<std::string, std::pair<sindex_definition_t, sindex_status_t>> listed;
  std::vector<int64_t> counts;
  const std::map<std::string, std::function<bool(admin_err_t *)>> operations = {
      {"sindex_create",
       [&](admin_err_t *e) { return cluster.sindex_create(user, db, table, "a", sindex_definition_t(), &never, e); }},
      {"sindex_drop", [&](admin_err_t *e) { return cluster.sindex_drop(user, db, table, "a", &never, e); }},
      {"sindex_rename",
       [&](admin_err_t *e) { return cluster.sindex_rename(user, db, table, "a", "b", false, &never, e); }},
      {"sindex_list", [&](admin_err_t *e) { return cluster.sindex_list(user, db, table, &never, e, &listed); }},
      {"table_estimate_doc_counts",
       [&](admin_err_t *e) { return cluster.table_estimate_doc_counts(user, db, table, nullptr, &counts, e); }},
  };
  for (const auto &[name, operation] : operations) {
    // A new error for each operation, so the message left by an earlier one cannot satisfy the
    // checks of the next.
    admin_err_t error;
    EXPECT_FALSE(operation(&error)) << name;
    EXPECT_EQ("Databases are not available on this server yet.", error.msg) << name;
    // Checked apart from the message, since the same text could come with a state that leaves the
    // outcome open.
    EXPECT_EQ(query_state_t::FAILED, error.query_state) << name;
  }
  EXPECT_TRUE(listed.empty());
  EXPECT_TRUE(counts.empty());
}

}  // namespace
