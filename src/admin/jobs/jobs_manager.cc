// The jobs manager.

#include "admin/jobs/jobs_manager.hpp"

#include <utility>

#include "base/time.hpp"
#include "core/concurrency/pmap.hpp"
#include "query/context.hpp"
#include "query/pprint/js_pprint.hpp"
#include "query/pprint/pprint.hpp"
#include "query/query_cache.hpp"
#include "table_manager/multi_table_manager.hpp"

namespace {

// How long ago the start was, in microseconds; 0 for a start after now.
double since(microtime_t now, microtime_t start) { return start > now ? 0.0 : static_cast<double>(now - start); }

// The width that query texts are laid out to.
constexpr size_t query_text_width = 89;

}  // namespace

jobs_manager_t::jobs_manager_t(mailbox_manager_t *mailbox_manager, const server_id_t &server_id,
                               query_context_t *query_context, std::function<bool()> any_compaction_running,
                               multi_table_manager_t *multi_table_manager)
    : mailbox_manager_(mailbox_manager),
      server_id_(server_id),
      query_context_(query_context),
      any_compaction_running_(std::move(any_compaction_running)),
      multi_table_manager_(multi_table_manager),
      report_mailbox_(mailbox_manager,
                      [this](const signal_t *interruptor, const job_reports_reply_mailbox_t::address_t &reply) {
                        handle_report_request(interruptor, reply);
                      }),
      interrupt_mailbox_(mailbox_manager, [this](const signal_t *, const uuid_u &job_id) { handle_interrupt(job_id); }) {}

jobs_manager_business_card_t jobs_manager_t::get_business_card() const {
  jobs_manager_business_card_t card;
  card.get_job_reports_mailbox_address = report_mailbox_.get_address().addr;
  card.job_interrupt_mailbox_address = interrupt_mailbox_.get_address().addr;
  return card;
}

std::vector<query_job_report_t> jobs_manager_t::query_jobs_of_this_thread(microtime_t now) const {
  std::vector<query_job_report_t> reports;
  for (const ql::query_cache_t *cache : query_context_->query_caches_of_this_thread()) {
    for (const auto &entry : *cache) {
      if (entry.second->is_terminated()) continue;
      const std::string text = pprint::pretty_print(
          query_text_width, pprint::pretty_print_as_js_hiding_passwords(entry.second->term_storage().root_term()));
      reports.emplace_back(entry.second->job_id(), since(now, entry.second->start_time()), server_id_,
                           cache->get_client_addr_port(), text);
    }
  }
  return reports;
}

void jobs_manager_t::handle_report_request(const signal_t *interruptor,
                                           const job_reports_reply_mailbox_t::address_t &reply) {
  std::vector<query_job_report_t> queries;
  std::vector<disk_compaction_job_report_t> compactions;
  std::vector<index_construction_job_report_t> indexes;
  std::vector<backfill_job_report_t> backfills;
  if (drainer_.is_draining()) {
    send_mailbox(mailbox_manager_, reply, queries, compactions, indexes, backfills);
    return;
  }
  auto_drainer_t::lock_t keepalive(&drainer_);
  const microtime_t now = current_microtime();
  if (query_context_ != nullptr) {
    pmap(get_thread_count(), [&](int64_t i) {
      std::vector<query_job_report_t> of_thread;
      {
        on_thread_t thread_switcher{threadnum_t(static_cast<int>(i))};
        of_thread = query_jobs_of_this_thread(now);
      }
      queries.insert(queries.end(), of_thread.begin(), of_thread.end());
    });
  }
  if (any_compaction_running_ && any_compaction_running_()) {
    compactions.emplace_back(uuid_u::from_hash(disk_compaction_job_namespace(), uuid_to_str(server_id_.get_uuid())),
                             -1, server_id_);
  }
  if (multi_table_manager_ != nullptr) {
    std::vector<uuid_u> tables;
    multi_table_manager_->get_table_basic_configs()->read_all(
        [&](const uuid_u &table_id, const auto *) { tables.push_back(table_id); });
    for (const uuid_u &table_id : tables) {
      multi_table_manager_->visit_table(table_id, interruptor, access_t::read, [&](multistore_ptr_t *,
                                                                                  table_manager_t *table_manager) {
        if (table_manager == nullptr) return;
        table_status_request_t request;
        request.want_sindexes = true;
        table_status_response_t response;
        table_manager->get_status(request, interruptor, &response);
        for (const auto &index : response.sindexes) {
          const sindex_status_t &status = index.second.second;
          indexes.emplace_back(
              uuid_u::from_hash(index_construction_job_namespace(), uuid_to_str(table_id) + index.first),
              status.ready ? 0.0 : since(now, status.start_time < 0 ? now : status.start_time), server_id_, table_id,
              index.first, status.ready, status.progress_numerator, status.progress_denominator);
        }
        for (const auto &region : table_manager->get_backfill_progress_tracker()->get_progress_trackers()) {
          const auto &progress = region.second;
          backfills.emplace_back(
              uuid_u::from_hash(backfill_job_namespace(), uuid_to_str(server_id_.get_uuid()) +
                                                              uuid_to_str(table_id) +
                                                              uuid_to_str(progress.source_server_id.get_uuid())),
              progress.is_ready ? 0.0 : since(now, progress.start_time), server_id_, table_id, progress.is_ready,
              progress.progress, progress.source_server_id, server_id_);
        }
      });
    }
  }
  send_mailbox(mailbox_manager_, reply, queries, compactions, indexes, backfills);
}

void jobs_manager_t::handle_interrupt(const uuid_u &job_id) {
  if (drainer_.is_draining() || query_context_ == nullptr) return;
  auto_drainer_t::lock_t keepalive(&drainer_);
  pmap(get_thread_count(), [&](int64_t i) {
    on_thread_t thread_switcher{threadnum_t(static_cast<int>(i))};
    for (ql::query_cache_t *cache : query_context_->query_caches_of_this_thread()) {
      for (const auto &entry : *cache) {
        if (entry.second->job_id() != job_id) continue;
        cache->terminate_internal(entry.second.get());
        ql::query_cache_t::set_interrupt_reason(entry.second.get(), ql::query_cache_t::interrupt_reason_t::DELETE);
        return;
      }
    }
  });
}
