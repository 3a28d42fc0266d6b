/*
 * Turns table values into row streams. A slice settles which index to read and passes its order
 * and bounds to its table, which adds the display name and read mode and hands the read to the
 * underlying table handle.
 */
#include "qmo_protocol/table.hpp"

#include <utility>

#include "qmo_protocol/datum_stream.hpp"

namespace ql {

table_t::table_t(counted_t<base_table_t> &&table, counted_t<const db_t> _db, std::string _name, read_mode_t _read_mode,
                 backtrace_id_t bt)
    : bt_rcheckable_t(bt), db(std::move(_db)), name(std::move(_name)), tbl(std::move(table)), read_mode(_read_mode) {
  // Checks the members, since the parameters have been moved from by now.
  guarantee(db.has() && tbl.has());
}

std::string table_t::display_name() const { return db->name.str() + "." + name; }

counted_t<datum_stream_t> table_t::as_seq(env_t *env, const std::string &index_name, backtrace_id_t bt,
                                          const datum_range_t &bounds, sorting_t sorting) {
  return tbl->read_by_index(env, index_name, bt, display_name(), datumspec_t(bounds), sorting, read_mode);
}

table_slice_t::table_slice_t(counted_t<table_t> table, std::optional<std::string> index_name, sorting_t sorting,
                             datum_range_t bounds)
    : bt_rcheckable_t(table->backtrace()),
      tbl_(std::move(table)),
      idx_(std::move(index_name)),
      sorting_(sorting),
      bounds_(std::move(bounds)) {}

counted_t<datum_stream_t> table_slice_t::as_seq(env_t *env, backtrace_id_t bt) {
  // The primary index goes by the name of the primary key.
  return tbl_->as_seq(env, idx_ ? *idx_ : tbl_->get_pkey(), bt, bounds_, sorting_);
}

selection_t::selection_t(counted_t<table_t> _table, counted_t<datum_stream_t> _seq)
    : table(std::move(_table)), seq(std::move(_seq)) {
  guarantee(table.has() && seq.has());
}

}  // namespace ql
