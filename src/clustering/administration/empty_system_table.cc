// The system tables that have no rows on this server yet.
#include "clustering/administration/empty_system_table.hpp"

// The call belongs in this destructor: it runs while the object is still of this class, before the
// base destructor starts.
empty_system_table_backend_t::~empty_system_table_backend_t() { begin_destruction(); }

bool empty_system_table_backend_t::read_all_rows_as_vector(const signal_t *, std::vector<ql::datum_t> *rows_out,
                                                           admin_err_t *) {
  rows_out->clear();
  return true;
}

bool empty_system_table_backend_t::read_row(ql::datum_t, const signal_t *, ql::datum_t *row_out, admin_err_t *) {
  // A key without a row is no error: the call succeeds and the reset datum tells the caller that
  // nothing was found.
  row_out->reset();
  return true;
}

bool empty_system_table_backend_t::write_row(ql::datum_t, bool, ql::datum_t *, const signal_t *,
                                             admin_err_t *error_out) {
  *error_out =
      admin_err_t{"It's illegal to write to the `quillmoor." + table_name_ + "` table.", query_state_t::FAILED};
  return false;
}
