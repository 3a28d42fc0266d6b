// What peers send about their processes: a time and a line of their log, the answer to a log request, the answer to
// a local-issues request, and the four kinds of job report of a jobs answer. The first byte picks the record. Every
// value a reader accepts must write and read back the same; a count that the bytes don't back must end the read
// short, whatever memory it claims.

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "admin/issues/local_issues.hpp"
#include "admin/jobs/job_reports.hpp"
#include "logs/server/log_server.hpp"
#include "support/fuzz_support.hpp"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  const log_message_t line{timespec{1500000000, 5}, timespec{3, 5000}, log_level_warn, "disk is slow"};
  const server_id_t server = server_id_t::generate_server_id();
  const uuid_u table = generate_uuid();
  local_issues_t issues;
  issues.log_write_issues.emplace_back("cannot write to log file: No space left on device");
  issues.log_write_issues.back().reporting_server_ids.insert(server);
  issues.memory_issues.emplace_back("Data from a process on this server has been placed into swap memory.");
  fuzz::plant_seeds(
      *argc, *argv,
      {fuzz::choice_seed(0, timespec{7, -1}), fuzz::choice_seed(1, line),
       fuzz::choice_seed(2, log_server_reply_t{std::vector<log_message_t>{line, line}}),
       fuzz::choice_seed(2, log_server_reply_t{std::string("file IO error")}), fuzz::choice_seed(3, issues),
       fuzz::choice_seed(4, query_job_report_t(generate_uuid(), 1500, server,
                                               ip_and_port_t(ip_address_t("::1"), port_t(28015)), "r.range().count()")),
       fuzz::choice_seed(5, disk_compaction_job_report_t(generate_uuid(), -1, server)),
       fuzz::choice_seed(6, index_construction_job_report_t(generate_uuid(), 20, server, table, "by_x", false, 3, 4)),
       fuzz::choice_seed(7, backfill_job_report_t(generate_uuid(), 30, server, table, false, 0.5,
                                                  server_id_t::generate_server_id(), server))});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::read_one_of<cluster_version_t::CLUSTER, timespec, log_message_t, log_server_reply_t, local_issues_t,
                    query_job_report_t, disk_compaction_job_report_t, index_construction_job_report_t,
                    backfill_job_report_t>(data, size);
  return 0;
}
