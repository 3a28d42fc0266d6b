// Job reports: two reports of one job merge (the longer duration, every server, readiness and summed progress), the
// ids of jobs that are not queries depend only on what they are about, and reports travel whole, a query's client
// address included.

#include "admin/jobs/job_reports.hpp"

#include <gtest/gtest.h>

#include "base/archive/test_streams.hpp"

namespace {
namespace job_reports_test {

constexpr cluster_version_t W = cluster_version_t::CLUSTER;

TEST(JobReports, ReportsOfOneJobMerge) {
  const server_id_t a = server_id_t::generate_server_id(), b = server_id_t::generate_server_id(),
                    source = server_id_t::generate_server_id();
  const uuid_u table = generate_uuid(), id = generate_uuid();
  backfill_job_report_t first(id, 10, a, table, true, 0.25, source, a);
  first.merge(&first, backfill_job_report_t(id, 30, b, table, false, 0.75, source, b));
  EXPECT_FALSE(first.ready);
  EXPECT_EQ(30, first.duration);
  EXPECT_EQ((std::set<server_id_t>{a, b, source}), first.servers);
  EXPECT_DOUBLE_EQ(0.5, first.progress_done / first.progress_total);

  index_construction_job_report_t index(id, 5, a, table, "by_x", false, 3, 4);
  index.merge(&index, index_construction_job_report_t(id, 2, b, table, "by_x", false, 1, 4));
  EXPECT_EQ(5, index.duration);
  EXPECT_DOUBLE_EQ(4, index.progress_done);
  EXPECT_DOUBLE_EQ(8, index.progress_total);
}

TEST(JobReports, KeysAndTheWireForm) {
  std::string type;
  uuid_u id;
  const uuid_u job = generate_uuid();
  ASSERT_TRUE(parse_job_key(make_job_key("query", job), &type, &id));
  EXPECT_EQ("query", type);
  EXPECT_EQ(job, id);

  const query_job_report_t query(job, 1500, server_id_t::generate_server_id(),
                                 ip_and_port_t(ip_address_t("127.0.0.1"), port_t(28015)), "r.range().count()");
  const std::string bytes = archive_test::serialized(query);
  query_job_report_t back;
  ASSERT_EQ(archive_result_t::SUCCESS, archive_test::read_as<W>(bytes, &back));
  EXPECT_EQ(query.client, back.client);
  EXPECT_EQ(query.query, back.query);
  EXPECT_EQ(query.servers, back.servers);
  EXPECT_EQ(1500, back.duration);
  // The client's address type follows the common part: a type above 2 is refused, and so is every cut.
  const size_t client_at = bytes.size() - 27 - 1 - query.query.size();
  std::string bad = bytes;
  bad[client_at] = 3;
  EXPECT_EQ(archive_result_t::RANGE_ERROR, archive_test::read_as<W>(bad, &back));
  for (size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_NE(archive_result_t::SUCCESS, archive_test::read_as<W>(bytes.substr(0, n), &back)) << n;
  }
  // A reply claiming the largest count of reports, with none behind it, ends short without taking memory for them.
  std::vector<query_job_report_t> reports;
  EXPECT_EQ(archive_result_t::SOCK_EOF,
            archive_test::read_as<W>(archive_test::bytes({0xff, 0xff, 0xff, 0xff, 0x0f}), &reports));
  const ip_and_port_t v6(ip_address_t("fe80::1%1"), port_t(7));
  const query_job_report_t over_v6(job, 1, server_id_t::generate_server_id(), v6, "x");
  ASSERT_EQ(archive_result_t::SUCCESS, archive_test::read_as<W>(archive_test::serialized(over_v6), &back));
  EXPECT_EQ(v6, back.client);
}

}  // namespace job_reports_test
}  // namespace
