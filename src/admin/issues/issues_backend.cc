// The `current_issues` system table.

#include "admin/issues/issues_backend.hpp"

#include <utility>

#include "core/concurrency/cross_thread_signal.hpp"
#include "core/concurrency/interruptor.hpp"

// Serves reads of the issues table by asking a fixed list of trackers for the issues that exist at
// that moment and turning each into a row. Both kinds of read move to the home thread, gather from
// the trackers in turn and build rows from the current cluster metadata; writes are refused. The
// trackers are members, and the list only points at them, so they must live as long as it is used.
issues_artificial_table_backend_t::issues_artificial_table_backend_t(
    mailbox_manager_t *mailbox_manager,
    std::shared_ptr<semilattice_read_view_t<cluster_semilattice_metadata_t>> cluster_view,
    watchable_map_t<peer_id_t, cluster_directory_metadata_t> *directory, server_config_client_t *server_config_client,
    table_meta_client_t *table_meta_client, table_query_interfaces_t table_query_interfaces,
    admin_identifier_format_t format)
    : format_(format),
      cluster_view_(cluster_view),
      server_config_client_(server_config_client),
      table_meta_client_(table_meta_client),
      local_issue_client_(mailbox_manager, directory),
      name_collision_tracker_(server_config_client, std::move(cluster_view), table_meta_client),
      table_tracker_(server_config_client, table_meta_client, std::move(table_query_interfaces)),
      outdated_index_tracker_(table_meta_client),
      non_transitive_tracker_(server_config_client),
      trackers_{&local_issue_client_, &name_collision_tracker_, &table_tracker_, &outdated_index_tracker_,
                &non_transitive_tracker_} {}

// The call stands in this body because members are destroyed after it, so the trackers still exist
// while it runs.
issues_artificial_table_backend_t::~issues_artificial_table_backend_t() { begin_destruction(); }

bool issues_artificial_table_backend_t::row_of(const issue_t &issue, ql::datum_t *row_out) const {
  return issue.to_datum(cluster_view_->get(), server_config_client_, table_meta_client_, format_, row_out);
}

std::vector<std::unique_ptr<issue_t>> issues_artificial_table_backend_t::all_issues(
    const signal_t *interruptor) const {
  std::vector<std::unique_ptr<issue_t>> issues;
  for (const issue_tracker_t *tracker : trackers_) {
    // Trackers run one after another, so their waits add up, and an exception from one drops what
    // the earlier ones gave.
    for (std::unique_ptr<issue_t> &issue : tracker->get_issues(interruptor)) issues.push_back(std::move(issue));
  }
  return issues;
}

bool issues_artificial_table_backend_t::read_all_rows_as_vector(const signal_t *interruptor_on_caller,
                                                                std::vector<ql::datum_t> *rows_out, admin_err_t *) {
  // The signal is made while still on the caller's thread, before the switch home. Locals are
  // destroyed in reverse order, so the switch is undone before the signal goes.
  cross_thread_signal_t interruptor(interruptor_on_caller, home_thread());
  on_thread_t thread_switcher(home_thread());
  rows_out->clear();
  for (const std::unique_ptr<issue_t> &issue : all_issues(&interruptor)) {
    ql::datum_t row;
    // An issue whose subject vanished after its tracker found it gives no row and is left out
    // without an error.
    if (row_of(*issue, &row)) rows_out->push_back(std::move(row));
  }
  // Catches a pulse that came after the last tracker returned, since building rows takes no
  // interruptor.
  if (interruptor.is_pulsed()) throw interrupted_exc_t();
  return true;
}

bool issues_artificial_table_backend_t::read_row(ql::datum_t primary_key, const signal_t *interruptor_on_caller,
                                                 ql::datum_t *row_out, admin_err_t *) {
  cross_thread_signal_t interruptor(interruptor_on_caller, home_thread());
  on_thread_t thread_switcher(home_thread());
  *row_out = ql::datum_t();
  uuid_u id;
  admin_err_t not_a_uuid;
  // A key that is no uuid matches no issue, so the read succeeds with an empty row and the message
  // is dropped.
  if (!datum_to_uuid(primary_key, &id, &not_a_uuid)) return true;
  // An id is a hash and can't be turned back into its subject, so even one row needs every
  // tracker's issues.
  for (const std::unique_ptr<issue_t> &issue : all_issues(&interruptor)) {
    if (issue->issue_id != id) continue;
    ql::datum_t row;
    if (row_of(*issue, &row)) *row_out = std::move(row);
    // Stops at the first match even if it gave no row; row_out then stays empty.
    break;
  }
  return true;
}

bool issues_artificial_table_backend_t::write_row(ql::datum_t, bool, ql::datum_t *, const signal_t *,
                                                  admin_err_t *error_out) {
  *error_out = admin_err_t{"It's illegal to write to the `quillmoor.current_issues` table.", query_state_t::FAILED};
  return false;
}
