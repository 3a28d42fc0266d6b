#pragma once
// The jobs manager every process runs: it answers requests for the reports of the work this process does now (the
// running queries of every thread, a disk compaction, the index constructions and backfills of the tables hosted
// here), and stops a running query by its job id. Its two mailbox addresses are the jobs card of the process's
// directory entry.

#include <functional>
#include <vector>

#include "admin/jobs/job_reports.hpp"
#include "core/concurrency/auto_drainer.hpp"
#include "directory/directory_metadata.hpp"
#include "rpc/mailbox/typed.hpp"

class multi_table_manager_t;
class query_context_t;

typedef mailbox_t<void(std::vector<query_job_report_t>, std::vector<disk_compaction_job_report_t>,
                       std::vector<index_construction_job_report_t>, std::vector<backfill_job_report_t>)>
    job_reports_reply_mailbox_t;
typedef mailbox_t<void(job_reports_reply_mailbox_t::address_t)> job_reports_request_mailbox_t;
typedef mailbox_t<void(uuid_u)> job_interrupt_mailbox_t;

class jobs_manager_t {
 public:
  // Without a query context no queries are reported or stopped; without a way to ask whether a data file is being
  // compacted (a proxy has no data files) no compaction is reported.
  jobs_manager_t(mailbox_manager_t *mailbox_manager, const server_id_t &server_id, query_context_t *query_context,
                 std::function<bool()> any_compaction_running, multi_table_manager_t *multi_table_manager);
  jobs_manager_t(const jobs_manager_t &) = delete;
  jobs_manager_t &operator=(const jobs_manager_t &) = delete;

  jobs_manager_business_card_t get_business_card() const;

 private:
  void handle_report_request(const signal_t *interruptor, const job_reports_reply_mailbox_t::address_t &reply);
  void handle_interrupt(const uuid_u &job_id);
  std::vector<query_job_report_t> query_jobs_of_this_thread(microtime_t now) const;

  mailbox_manager_t *const mailbox_manager_;
  const server_id_t server_id_;
  query_context_t *const query_context_;
  const std::function<bool()> any_compaction_running_;
  multi_table_manager_t *const multi_table_manager_;
  auto_drainer_t drainer_;
  job_reports_request_mailbox_t report_mailbox_;
  job_interrupt_mailbox_t interrupt_mailbox_;
};
