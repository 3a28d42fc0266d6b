// Local issues across processes: every server (never a proxy) is asked for its log-write and memory problems, equal
// texts of several servers become one issue listing them all, its row names them, and a server that is gone gives
// nothing.

#include "admin/issues/local_issues.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/archive/test_streams.hpp"
#include "core/concurrency/watchable_map_var.hpp"
#include "rpc/mailbox_node.hpp"
#include "runtime/thread_pool.hpp"
#include "servers/server_config_client.hpp"

namespace {
namespace local_issues_test {

// A server process with its two trackers and the server that answers for them.
struct reporting_server_t {
  explicit reporting_server_t(const char *name_) : name(name_), server(&node.mailbox, &log_write, &memory) {}
  cluster_directory_metadata_t entry() const {
    cluster_directory_metadata_t e;
    e.server_id = id;
    e.peer_id = node.me();
    e.local_issue_bcard = server.get_business_card();
    return e;
  }
  std::string name;
  server_id_t id = server_id_t::generate_server_id();
  rpc_test::mailbox_node_t node;
  log_write_issue_tracker_t log_write;
  memory_issue_tracker_t memory;
  local_issue_server_t server;
};

TEST(LocalIssues, EqualTextsOfSeveralServersAreOneIssueNamingThemAll) {
  run_in_thread_pool(
      [] {
        rpc_test::mailbox_node_t asking;
        reporting_server_t beta("beta"), gamma("gamma");
        rpc_test::connect(&asking, &beta.node);
        rpc_test::connect(&asking, &gamma.node);
        beta.log_write.report_error("disk full");
        gamma.log_write.report_error("disk full");
        gamma.memory.report_error("swapping");

        watchable_map_var_t<peer_id_t, cluster_directory_metadata_t> directory;
        directory.set_key(beta.node.me(), beta.entry());
        directory.set_key(gamma.node.me(), gamma.entry());
        // A proxy is never asked: this one's card is beta's, so asking it would add a third server.
        cluster_directory_metadata_t proxy = beta.entry();
        proxy.server_id = server_id_t::generate_proxy_id();
        proxy.peer_type = cluster_directory_peer_type_t::PROXY_PEER;
        directory.set_key(peer_id_t(generate_uuid()), proxy);

        local_issue_client_t client(&asking.mailbox, &directory);
        cond_t never;
        std::vector<std::unique_ptr<issue_t>> issues = client.get_issues(&never);
        ASSERT_EQ(2u, issues.size());
        const auto *log_write = dynamic_cast<const local_issue_t *>(issues[0].get());
        const auto *memory = dynamic_cast<const local_issue_t *>(issues[1].get());
        ASSERT_TRUE(log_write != nullptr && memory != nullptr);
        EXPECT_EQ("log_write_error", log_write->get_name().to_std());
        EXPECT_EQ((std::set<server_id_t>{beta.id, gamma.id}), log_write->reporting_server_ids);
        EXPECT_EQ(issue_t::from_hash(issue_types::log_write_error(), {"disk full"}), log_write->issue_id);
        EXPECT_EQ("memory_error", memory->get_name().to_std());
        EXPECT_EQ((std::set<server_id_t>{gamma.id}), memory->reporting_server_ids);

        server_config_map_client_t configs;
        for (const reporting_server_t *s : {&beta, &gamma}) {
          server_config_versioned_t config;
          config.config.name = name_string_t::guarantee_valid(s->name.c_str());
          configs.configs.set_key(s->id, config);
        }
        ql::datum_t row;
        ASSERT_TRUE(log_write->to_datum(cluster_semilattice_metadata_t(), &configs, nullptr,
                                        admin_identifier_format_t::NAME, &row));
        const std::string names = beta.id < gamma.id ? "beta, gamma" : "gamma, beta";
        EXPECT_EQ("The following servers encountered an error while writing log statements: " + names +
                      ".\n\nThe error message reported is: disk full\n\nPlease fix the problem that is preventing the "
                      "servers from writing to their log file. This issue will go away the next time the server "
                      "successfully writes to the log file.",
                  row.get_field("description").as_str().to_std());
        EXPECT_FALSE(row.get_field("critical").as_bool());
        EXPECT_EQ(2u, row.get_field("info").get_field("servers").arr_size());
        ASSERT_TRUE(memory->to_datum(cluster_semilattice_metadata_t(), &configs, nullptr,
                                     admin_identifier_format_t::UUID, &row));
        EXPECT_EQ(gamma.id.get_uuid(), parse_uuid(row.get_field("info").get_field("servers").get(0).as_str().to_std()));

        // A success clears a server's text; a server that is gone is not waited for.
        beta.log_write.report_success();
        gamma.node.node.run.reset();
        issues = client.get_issues(&never);
        EXPECT_TRUE(issues.empty());
      },
      1);
}

// A peer's count takes no memory before the issues it claims arrive.
TEST(LocalIssues, AReplyWithTheLargestCountAndNothingBehindItEndsShort) {
  const std::string largest_count = archive_test::bytes({0xff, 0xff, 0xff, 0xff, 0x0f});
  local_issues_t reply;
  EXPECT_EQ(archive_result_t::SOCK_EOF, archive_test::read_as<cluster_version_t::CLUSTER>(largest_count, &reply));
}

}  // namespace local_issues_test
}  // namespace
