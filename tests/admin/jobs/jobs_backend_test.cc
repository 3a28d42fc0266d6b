// The `jobs` system table over the jobs manager of a serving process found in the directory: a row for each of its
// running queries and its compaction, named by the configured server name or uuid, a read by key, and the writes:
// deleting a query's row stops that query and no other, anything else is refused.

#include "admin/jobs/jobs_backend.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "admin/jobs/running_queries.hpp"
#include "core/concurrency/watchable_map_var.hpp"
#include "query/datum_test_util.hpp"
#include "runtime/thread_pool.hpp"
#include "servers/server_config_client.hpp"

namespace {
namespace jobs_backend_test {

using jobs_test::running_query_t;
using jobs_test::serving_process_t;
using test_support::parse_json;
using test_support::to_json;

// The cluster metadata, which query rows do not read.
class no_metadata_view_t : public semilattice_read_view_t<cluster_semilattice_metadata_t> {
 public:
  cluster_semilattice_metadata_t get() override { return cluster_semilattice_metadata_t(); }
  void sync_from(peer_id_t, const signal_t *) override {}
  publisher_t *get_publisher() override { return &publisher_; }

 private:
  publisher_t publisher_;
};

// The table's process, which finds the serving process (the server `alpha`) in its directory beside a process that
// has no jobs manager, and asks it from a mailbox node of its own.
struct table_process_t {
  explicit table_process_t(serving_process_t *serving) {
    rpc_test::connect(&asker, &serving->node);
    cluster_directory_metadata_t entry;
    entry.server_id = serving->server_id;
    entry.peer_id = serving->node.me();
    entry.jobs_mailbox = serving->manager.get_business_card();
    directory.set_key(serving->node.me(), entry);
    cluster_directory_metadata_t without_manager;
    without_manager.server_id = server_id_t::generate_server_id();
    without_manager.peer_id = peer_id_t(generate_uuid());
    directory.set_key(without_manager.peer_id, without_manager);
    server_config_versioned_t config;
    config.config.name = name_string_t::guarantee_valid("alpha");
    configs.configs.set_key(serving->server_id, config);
  }

  std::unique_ptr<jobs_artificial_table_backend_t> backend(admin_identifier_format_t format) {
    return std::make_unique<jobs_artificial_table_backend_t>(&asker.mailbox, metadata, &directory, &configs, nullptr,
                                                             format);
  }

  rpc_test::mailbox_node_t asker;
  std::shared_ptr<no_metadata_view_t> metadata = std::make_shared<no_metadata_view_t>();
  watchable_map_var_t<peer_id_t, cluster_directory_metadata_t> directory;
  server_config_map_client_t configs;
};

std::vector<ql::datum_t> rows_of(jobs_artificial_table_backend_t *backend) {
  cond_t never;
  std::vector<ql::datum_t> rows;
  admin_err_t error;
  EXPECT_TRUE(backend->read_all_rows_as_vector(&never, &rows, &error)) << error.msg;
  return rows;
}

// The row without its duration, which grows while the job runs.
std::string without_duration(const ql::datum_t &row) {
  ql::object_builder_t builder(row);
  EXPECT_TRUE(builder.delete_field("duration_sec"));
  return to_json(std::move(builder).to_datum());
}

std::string query_row(const uuid_u &id, const std::string &server, int port, const std::string &query) {
  return R"js({"id":["query",")js" + uuid_to_str(id) + R"js("],"info":{"client_address":"127.0.0.1","client_port":)js" +
         std::to_string(port) + R"js(,"query":")js" + query + R"js("},"servers":[")js" + server +
         R"js("],"type":"query"})js";
}

TEST(JobsTableTest, ARowForEveryJobOfTheProcessesAndAReadByKey) {
  run_in_thread_pool(
      [] {
        serving_process_t serving;
        table_process_t table(&serving);
        const std::unique_ptr<jobs_artificial_table_backend_t> by_name = table.backend(admin_identifier_format_t::NAME);
        EXPECT_TRUE(rows_of(by_name.get()).empty());

        running_query_t a(&serving.first, 1, "[1,[24,[1,2]]]");
        running_query_t b(&serving.second, 1, "[1,[24,[3,4]]]");
        serving.compacting = true;
        // In the order of the job ids.
        std::vector<std::string> expected{query_row(a.job_id(), "alpha", 40001, "r.add(1, 2)"),
                                          query_row(b.job_id(), "alpha", 40002, "r.add(3, 4)")};
        if (b.job_id() < a.job_id())
          std::swap(expected[0], expected[1]);
        std::vector<std::string> queries;
        size_t compactions = 0;
        for (const ql::datum_t &row : rows_of(by_name.get())) {
          const std::string type = row.get_field("type").as_str().to_std();
          if (type == "query") {
            queries.push_back(without_duration(row));
          } else {
            EXPECT_EQ("disk_compaction", type);
            EXPECT_EQ(R"js(["alpha"])js", to_json(row.get_field("servers")));
            EXPECT_EQ("null", to_json(row.get_field("duration_sec")));
            ++compactions;
          }
        }
        EXPECT_EQ(expected, queries);
        EXPECT_EQ(1u, compactions);

        // By uuid, the servers are their uuids.
        const std::string alpha_uuid = uuid_to_str(serving.server_id.get_uuid());
        const std::unique_ptr<jobs_artificial_table_backend_t> by_uuid = table.backend(admin_identifier_format_t::UUID);
        serving.compacting = false;
        const std::vector<ql::datum_t> uuid_rows = rows_of(by_uuid.get());
        ASSERT_EQ(2u, uuid_rows.size());
        EXPECT_EQ(R"js([")js" + alpha_uuid + R"js("])js", to_json(uuid_rows[0].get_field("servers")));

        // By key: the job's row, when the key names its type too; no row for any other key.
        cond_t never;
        ql::datum_t row;
        admin_err_t error;
        ASSERT_TRUE(by_name->read_row(make_job_key("query", a.job_id()), &never, &row, &error));
        ASSERT_TRUE(row.has());
        EXPECT_EQ(query_row(a.job_id(), "alpha", 40001, "r.add(1, 2)"), without_duration(row));
        const ql::datum_t missing[] = {make_job_key("disk_compaction", a.job_id()),
                                       make_job_key("query", generate_uuid()),
                                       parse_json(R"js(["query", "not a uuid"])js"), parse_json("5")};
        for (const ql::datum_t &key : missing) {
          ASSERT_TRUE(by_name->read_row(key, &never, &row, &error)) << to_json(key);
          EXPECT_FALSE(row.has()) << to_json(key);
        }
      },
      2);
}

// Deleting a query's row stops that query alone; a row that is no query's cannot be deleted, and no row can be
// inserted or changed.
TEST(JobsTableTest, DeletingAQuerysRowStopsThatQueryAlone) {
  run_in_thread_pool(
      [] {
        serving_process_t serving;
        table_process_t table(&serving);
        const std::unique_ptr<jobs_artificial_table_backend_t> backend = table.backend(admin_identifier_format_t::NAME);
        running_query_t a(&serving.first, 1, "[1,[24,[1,2]]]");
        running_query_t b(&serving.first, 2, "[1,[24,[3,4]]]");
        running_query_t c(&serving.second, 1, "[1,[24,[5,6]]]");
        cond_t never;
        admin_err_t error;

        ql::datum_t deleted;
        ASSERT_TRUE(backend->write_row(make_job_key("query", b.job_id()), false, &deleted, &never, &error))
            << error.msg;
        jobs_test::wait_for_first_end(a, b, c);
        ASSERT_TRUE(b.ended());
        EXPECT_EQ(jobs_test::stopped_by_the_table, b.answer());
        std::vector<std::string> ids;
        for (const ql::datum_t &row : rows_of(backend.get())) ids.push_back(to_json(row.get_field("id")));
        std::vector<std::string> running{to_json(make_job_key("query", a.job_id())),
                                         to_json(make_job_key("query", c.job_id()))};
        std::sort(running.begin(), running.end());
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(running, ids);
        EXPECT_FALSE(a.ended());
        EXPECT_FALSE(c.ended());

        // A key of no job deletes nothing, and succeeds.
        ASSERT_TRUE(backend->write_row(make_job_key("query", generate_uuid()), false, &deleted, &never, &error));
        ASSERT_TRUE(backend->write_row(parse_json("5"), false, &deleted, &never, &error));

        const struct {
          const char *what;
          ql::datum_t key;
          ql::datum_t value;
          const char *message;
        } refused[] = {
            {"an insert", make_job_key("query", generate_uuid()), parse_json(R"js({"type": "query"})js"),
             "The `quillmoor.jobs` system table only allows deletions, not inserts or updates."},
            {"an update of a query's row", make_job_key("query", a.job_id()), parse_json(R"js({"type": "query"})js"),
             "The `quillmoor.jobs` system table only allows deletions, not inserts or updates."},
            {"the deletion of a compaction's row", make_job_key("disk_compaction", a.job_id()), ql::datum_t(),
             "Jobs of type `disk_compaction` cannot be interrupted."},
            {"the deletion of an index construction's row", make_job_key("index_construction", generate_uuid()),
             ql::datum_t(), "Jobs of type `index_construction` cannot be interrupted."},
        };
        for (const auto &r : refused) {
          SCOPED_TRACE(r.what);
          ql::datum_t value = r.value;
          EXPECT_FALSE(backend->write_row(r.key, false, &value, &never, &error));
          EXPECT_EQ(r.message, error.msg);
        }
        EXPECT_EQ(2u, rows_of(backend.get()).size());
        EXPECT_FALSE(a.ended());
        EXPECT_FALSE(c.ended());
      },
      2);
}

}  // namespace jobs_backend_test
}  // namespace
