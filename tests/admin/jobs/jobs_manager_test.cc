// The jobs manager of a process, asked over the mailboxes of its directory card: the reports of the queries its
// connections run (with their client addresses and texts) and of a compaction while one runs, and the interrupt of
// a query by its job id, which stops that query and no other.

#include "admin/jobs/jobs_manager.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "admin/jobs/running_queries.hpp"
#include "runtime/thread_pool.hpp"

namespace {
namespace jobs_manager_test {

using jobs_test::running_query_t;
using jobs_test::serving_process_t;

struct reports_t {
  std::vector<query_job_report_t> queries;
  std::vector<disk_compaction_job_report_t> compactions;
  size_t other = 0;
};

// A serving process and another node, which asks the serving process's jobs manager through the mailboxes of its
// card.
struct asked_manager_t {
  asked_manager_t() { rpc_test::connect(&asker, &serving.node); }

  reports_t reports() {
    reports_t out;
    cond_t replied;
    job_reports_reply_mailbox_t reply(&asker.mailbox,
                                      [&](const signal_t *, const std::vector<query_job_report_t> &queries,
                                          const std::vector<disk_compaction_job_report_t> &compactions,
                                          const std::vector<index_construction_job_report_t> &indexes,
                                          const std::vector<backfill_job_report_t> &backfills) {
                                        out = reports_t{queries, compactions, indexes.size() + backfills.size()};
                                        replied.pulse();
                                      });
    job_reports_request_mailbox_t::address_t request;
    request.addr = serving.manager.get_business_card().get_job_reports_mailbox_address;
    send_mailbox(&asker.mailbox, request, reply.get_address());
    rpc_test::wait_for(&replied, "the reports");
    return out;
  }

  void interrupt(const uuid_u &job_id) {
    job_interrupt_mailbox_t::address_t address;
    address.addr = serving.manager.get_business_card().job_interrupt_mailbox_address;
    send_mailbox(&asker.mailbox, address, job_id);
  }

  // The queries reported, each as its client port and text, by job id.
  std::map<uuid_u, std::string> queries() {
    std::map<uuid_u, std::string> out;
    for (const query_job_report_t &q : reports().queries) {
      out[q.id] = std::to_string(q.client.port().value()) + " " + q.query;
    }
    return out;
  }

  rpc_test::mailbox_node_t asker;
  serving_process_t serving;
};

TEST(JobsManagerTest, ReportsTheRunningQueriesAndACompaction) {
  run_in_thread_pool(
      [] {
        asked_manager_t process;
        serving_process_t &serving = process.serving;
        EXPECT_TRUE(process.reports().queries.empty());

        running_query_t a(&serving.first, 1, "[1,[24,[1,2]]]");
        running_query_t b(&serving.second, 1, "[1,[24,[3,4]]]");
        EXPECT_EQ((std::map<uuid_u, std::string>{{a.job_id(), "40001 r.add(1, 2)"}, {b.job_id(), "40002 r.add(3, 4)"}}),
                  process.queries());
        serving.compacting = true;
        const reports_t reports = process.reports();
        ASSERT_EQ(2u, reports.queries.size());
        for (const query_job_report_t &q : reports.queries) {
          EXPECT_EQ("query", q.type);
          EXPECT_EQ(std::set<server_id_t>{serving.server_id}, q.servers);
          EXPECT_EQ("127.0.0.1", q.client.ip().to_string());
          EXPECT_GE(q.duration, 0);
        }
        ASSERT_EQ(1u, reports.compactions.size());
        EXPECT_EQ(std::set<server_id_t>{serving.server_id}, reports.compactions[0].servers);
        EXPECT_EQ(0u, reports.other);
        serving.compacting = false;
        EXPECT_TRUE(process.reports().compactions.empty());
      },
      2);
}

// Each interrupt stops the one query of its job id, whichever connection runs it; the others go on.
TEST(JobsManagerTest, AnInterruptStopsTheNamedQueryAlone) {
  run_in_thread_pool(
      [] {
        asked_manager_t process;
        running_query_t a(&process.serving.first, 1, "[1,[24,[1,2]]]");
        running_query_t b(&process.serving.first, 2, "[1,[24,[3,4]]]");
        running_query_t c(&process.serving.second, 1, "[1,[24,[5,6]]]");

        // A job id of no query stops nothing.
        process.interrupt(generate_uuid());
        process.interrupt(b.job_id());
        jobs_test::wait_for_first_end(a, b, c);
        ASSERT_TRUE(b.ended());
        EXPECT_EQ(jobs_test::stopped_by_the_table, b.answer());
        EXPECT_FALSE(a.ended());
        EXPECT_FALSE(c.ended());
        std::map<uuid_u, std::string> left = process.queries();
        EXPECT_EQ(2u, left.size());
        EXPECT_EQ(1u, left.count(a.job_id()));
        EXPECT_EQ(1u, left.count(c.job_id()));

        process.interrupt(c.job_id());
        wait_any_t a_or_c(a.end(), c.end());
        rpc_test::wait_for(&a_or_c, "the end of a query");
        ASSERT_TRUE(c.ended());
        EXPECT_EQ(jobs_test::stopped_by_the_table, c.answer());
        EXPECT_FALSE(a.ended());
        left = process.queries();
        EXPECT_EQ(1u, left.size());
        EXPECT_EQ(1u, left.count(a.job_id()));
      },
      2);
}

}  // namespace jobs_manager_test
}  // namespace
