// The `jobs` system table.

#include "admin/jobs/jobs_backend.hpp"

#include <utility>

#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/cross_thread_signal.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/pmap.hpp"
#include "core/concurrency/wait_any.hpp"

namespace {

// Each report joined into the one of its job, or kept as the first of it.
template <class report_t>
void merge_into(std::map<uuid_u, report_t> *reports, const std::vector<report_t> &received) {
  for (const report_t &report : received) {
    auto it = reports->find(report.id);
    if (it == reports->end()) {
      reports->emplace(report.id, report);
    } else {
      it->second.merge(&it->second, report);
    }
  }
}

template <class report_t>
void add_rows(const std::map<uuid_u, report_t> &reports, admin_identifier_format_t format,
              server_config_client_t *server_config_client, table_meta_client_t *table_meta_client,
              const cluster_semilattice_metadata_t &metadata, std::map<uuid_u, ql::datum_t> *rows_out) {
  for (const auto &entry : reports) {
    ql::datum_t row;
    if (entry.second.to_row(entry.second, format, server_config_client, table_meta_client, metadata, &row)) {
      rows_out->emplace(entry.first, std::move(row));
    }
  }
}

admin_err_t failed(const std::string &text) { return admin_err_t{text, query_state_t::FAILED}; }

}  // namespace

jobs_artificial_table_backend_t::jobs_artificial_table_backend_t(
    mailbox_manager_t *mailbox_manager,
    std::shared_ptr<semilattice_read_view_t<cluster_semilattice_metadata_t>> cluster_view,
    watchable_map_t<peer_id_t, cluster_directory_metadata_t> *directory, server_config_client_t *server_config_client,
    table_meta_client_t *table_meta_client, admin_identifier_format_t format)
    : mailbox_manager_(mailbox_manager),
      cluster_view_(std::move(cluster_view)),
      directory_(directory),
      server_config_client_(server_config_client),
      table_meta_client_(table_meta_client),
      format_(format) {}

jobs_artificial_table_backend_t::~jobs_artificial_table_backend_t() { begin_destruction(); }

void jobs_artificial_table_backend_t::gather_job_rows(const signal_t *interruptor,
                                                      std::map<uuid_u, ql::datum_t> *rows_out) {
  std::map<uuid_u, query_job_report_t> queries;
  std::map<uuid_u, disk_compaction_job_report_t> compactions;
  std::map<uuid_u, index_construction_job_report_t> indexes;
  std::map<uuid_u, backfill_job_report_t> backfills;
  std::vector<std::pair<peer_id_t, jobs_manager_business_card_t>> processes;
  directory_->read_all([&](const peer_id_t &peer, const cluster_directory_metadata_t *entry) {
    processes.emplace_back(peer, entry->jobs_mailbox);
  });
  pmap(static_cast<int64_t>(processes.size()), [&](int64_t i) {
    const peer_id_t &peer = processes[i].first;
    if (processes[i].second.get_job_reports_mailbox_address.is_nil()) return;
    cond_t replied;
    // Only the asked process answers, once.
    job_reports_reply_mailbox_t reply(
        mailbox_manager_,
        [&](const signal_t *, const peer_id_t &sender, const std::vector<query_job_report_t> &q,
            const std::vector<disk_compaction_job_report_t> &d, const std::vector<index_construction_job_report_t> &x,
            const std::vector<backfill_job_report_t> &b) {
          if (sender != peer || replied.is_pulsed()) return;
          merge_into(&queries, q);
          merge_into(&compactions, d);
          merge_into(&indexes, x);
          merge_into(&backfills, b);
          replied.pulse();
        });
    disconnect_watcher_t disconnected(mailbox_manager_, peer);
    job_reports_request_mailbox_t::address_t request;
    request.addr = processes[i].second.get_job_reports_mailbox_address;
    send_mailbox(mailbox_manager_, request, reply.get_address());
    wait_any_t done(&replied, &disconnected, interruptor);
    done.wait_lazily_unordered();
  });
  if (interruptor->is_pulsed()) throw interrupted_exc_t();
  const cluster_semilattice_metadata_t metadata = cluster_view_->get();
  add_rows(queries, format_, server_config_client_, table_meta_client_, metadata, rows_out);
  add_rows(compactions, format_, server_config_client_, table_meta_client_, metadata, rows_out);
  add_rows(indexes, format_, server_config_client_, table_meta_client_, metadata, rows_out);
  add_rows(backfills, format_, server_config_client_, table_meta_client_, metadata, rows_out);
}

bool jobs_artificial_table_backend_t::read_all_rows_as_vector(const signal_t *interruptor_on_caller,
                                                              std::vector<ql::datum_t> *rows_out, admin_err_t *) {
  cross_thread_signal_t interruptor(interruptor_on_caller, home_thread());
  on_thread_t thread_switcher(home_thread());
  rows_out->clear();
  std::map<uuid_u, ql::datum_t> rows;
  gather_job_rows(&interruptor, &rows);
  for (auto &row : rows) rows_out->push_back(std::move(row.second));
  return true;
}

bool jobs_artificial_table_backend_t::read_row(ql::datum_t primary_key, const signal_t *interruptor_on_caller,
                                               ql::datum_t *row_out, admin_err_t *) {
  cross_thread_signal_t interruptor(interruptor_on_caller, home_thread());
  on_thread_t thread_switcher(home_thread());
  *row_out = ql::datum_t();
  std::string type;
  uuid_u id;
  if (!parse_job_key(primary_key, &type, &id)) return true;
  std::map<uuid_u, ql::datum_t> rows;
  gather_job_rows(&interruptor, &rows);
  auto it = rows.find(id);
  if (it != rows.end() && it->second.get_field("type").as_str().to_std() == type) *row_out = it->second;
  return true;
}

bool jobs_artificial_table_backend_t::write_row(ql::datum_t primary_key, bool pkey_was_autogenerated,
                                                ql::datum_t *new_value_inout, const signal_t *interruptor_on_caller,
                                                admin_err_t *error_out) {
  cross_thread_signal_t interruptor(interruptor_on_caller, home_thread());
  on_thread_t thread_switcher(home_thread());
  if (new_value_inout->has()) {
    *error_out = failed("The `quillmoor.jobs` system table only allows deletions, not inserts or updates.");
    return false;
  }
  guarantee(!pkey_was_autogenerated, "a deletion with a generated key");
  std::string type;
  uuid_u id;
  if (!parse_job_key(primary_key, &type, &id)) return true;
  if (type != "query") {
    *error_out = failed(strprintf("Jobs of type `%s` cannot be interrupted.", type.c_str()));
    return false;
  }
  std::vector<raw_mailbox_t::address_t> managers;
  directory_->read_all([&](const peer_id_t &, const cluster_directory_metadata_t *entry) {
    if (!entry->jobs_mailbox.job_interrupt_mailbox_address.is_nil()) {
      managers.push_back(entry->jobs_mailbox.job_interrupt_mailbox_address);
    }
  });
  for (const raw_mailbox_t::address_t &manager : managers) {
    job_interrupt_mailbox_t::address_t address;
    address.addr = manager;
    send_mailbox(mailbox_manager_, address, id);
  }
  return true;
}
