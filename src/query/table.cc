/*
 * Carries a query's operations on a table over to its base table, adding the read mode and display
 * name that the table object holds. A slice combines a table with an optional index, an ordering
 * and bounds, and reads nothing until as_seq hands these to the table. Ordering and bounding can
 * come in either sequence but must agree on one index; each step checks this against what the
 * slice already has and returns a new slice. The same state, put another way, tells a changefeed
 * what to watch.
 */
#include "query/table.hpp"

#include <utility>

#include "query/datum_stream.hpp"
#include "query/reader.hpp"

namespace ql {

table_t::table_t(counted_t<base_table_t> &&table, counted_t<const db_t> _db, std::string _name, read_mode_t _read_mode,
                 backtrace_id_t bt)
    : bt_rcheckable_t(bt), db(std::move(_db)), name(std::move(_name)), tbl(std::move(table)), read_mode(_read_mode) {
  // The members are tested because the parameters have already been moved from. Later methods use
  // both pointers without checking them again.
  guarantee(db.has() && tbl.has());
}

// A table `users` in a database `test` gives `test.users`.
std::string table_t::display_name() const { return db->name.str() + "." + name; }

datum_t table_t::get_row(env_t *env, datum_t key) { return tbl->read_point(env, std::move(key), read_mode); }

counted_t<datum_stream_t> table_t::get_all(env_t *env, const datumspec_t &datumspec, const std::string &index_name,
                                           backtrace_id_t bt) {
  return tbl->read_by_index(env, index_name, bt, display_name(), datumspec, sorting_t::UNORDERED, read_mode);
}

std::unique_ptr<reader_t> table_t::get_reader(env_t *env, const datumspec_t &datumspec, const std::string &index_name,
                                              backtrace_id_t bt) {
  return tbl->reader_by_index(env, index_name, bt, display_name(), datumspec, sorting_t::UNORDERED, read_mode);
}

counted_t<datum_stream_t> table_t::get_intersecting(env_t *env, datum_t query_geometry, const std::string &index_name,
                                                    const bt_rcheckable_t *parent) {
  // The parent supplies just the position for errors; the stream is not tied to it otherwise.
  return tbl->read_intersecting(env, index_name, parent->backtrace(), display_name(), read_mode,
                                std::move(query_geometry));
}

datum_t table_t::get_nearest(env_t *env, lat_lon_point_t center, double max_dist, uint64_t max_results,
                             const ellipsoid_spec_t &geo_system, distance_unit_t dist_unit, const std::string &index_name,
                             const configured_limits_t &limits) {
  return tbl->read_nearest(env, index_name, display_name(), read_mode, center, max_dist, max_results, geo_system,
                           dist_unit, limits);
}

counted_t<datum_stream_t> table_t::as_seq(env_t *env, const std::string &index_name, backtrace_id_t bt,
                                          const datum_range_t &bounds, sorting_t sorting) {
  // Unlike get_all, which asks for no order, this passes the caller's sorting on, so ordered
  // slices are read through here.
  return tbl->read_by_index(env, index_name, bt, display_name(), datumspec_t(bounds), sorting, read_mode);
}

bool table_t::sync(env_t *env) { return tbl->sync(env, durability_choice_t::HARD); }

// The base class is initialised before the members, so the back-trace is taken from the table
// pointer before it is moved into tbl_.
table_slice_t::table_slice_t(counted_t<table_t> table, std::optional<std::string> index_name, sorting_t sorting,
                             datum_range_t bounds)
    : bt_rcheckable_t(table->backtrace()),
      tbl_(std::move(table)),
      idx_(std::move(index_name)),
      sorting_(sorting),
      bounds_(std::move(bounds)) {}

counted_t<datum_stream_t> table_slice_t::as_seq(env_t *env, backtrace_id_t bt) {
  // A slice that names no index is read by the primary key.
  return tbl_->as_seq(env, idx_ ? *idx_ : tbl_->get_pkey(), bt, bounds_, sorting_);
}

// With no index chosen yet, every name agrees. Once `a` is chosen, `a` agrees and `b` does not.
bool table_slice_t::same_index(const std::string &index_name) const { return !idx_ || *idx_ == index_name; }

// Orders the slice and keeps its bounds. A slice bounded on index `a` can be ordered by `a`;
// ordering it by `b` passes the internal check, since its bounds are set, and then raises the
// query error naming both indexes.
counted_t<table_slice_t> table_slice_t::with_sorting(std::string index_name, sorting_t sorting) {
  rcheck_target(this, sorting_ == sorting_t::UNORDERED, base_exc_t::QUERY_LOGIC,
                "Cannot perform multiple indexed ORDER_BYs on the same table.");
  const bool idx_legal = same_index(index_name);
  // A slice names an index only once it is ordered or bounded, and it is not ordered yet.
  if (!idx_legal && bounds_.is_universe()) {
    sanity_check_failed(__FILE__, __LINE__, "idx_legal || !bounds.is_universe()");
  }
  rcheck_target(this, idx_legal, base_exc_t::QUERY_LOGIC,
                "Cannot order by index `%s` after calling BETWEEN on index `%s`.", index_name.c_str(),
                idx_ ? idx_->c_str() : "");
  // The current slice stays as it was, so other holders of it see no change. The name is moved
  // here and not earlier because the message above reads it.
  return make_counted<table_slice_t>(tbl_, std::move(index_name), sorting, bounds_);
}

// The counterpart of with_sorting: an existing ordering is kept, and the index must be the one
// that ordering uses.
counted_t<table_slice_t> table_slice_t::with_bounds(std::string index_name, datum_range_t bounds) {
  rcheck_target(this, bounds_.is_universe(), base_exc_t::QUERY_LOGIC,
                "Cannot perform multiple BETWEENs on the same table.");
  const bool idx_legal = same_index(index_name);
  // A slice names an index only once it is ordered or bounded, and it is not bounded yet.
  if (!idx_legal && sorting_ == sorting_t::UNORDERED) {
    sanity_check_failed(__FILE__, __LINE__, "idx_legal || sorting != sorting_t::UNORDERED");
  }
  rcheck_target(this, idx_legal, base_exc_t::QUERY_LOGIC,
                "Cannot call BETWEEN on index `%s` after ordering on index `%s`.", index_name.c_str(),
                idx_ ? idx_->c_str() : "");
  return make_counted<table_slice_t>(tbl_, std::move(index_name), sorting_, std::move(bounds));
}

// Names a secondary index only when there is one: with primary key `id`, a slice on `id` or on no
// index leaves sindex empty, while one on `age` sets it. The list of transforms starts empty.
changefeed::keyspec_t::range_t table_slice_t::get_change_spec() const {
  std::optional<std::string> sindex;
  if (idx_ && *idx_ != tbl_->get_pkey()) {
    sindex = idx_;
  }
  return changefeed::keyspec_t::range_t{{}, std::move(sindex), sorting_, datumspec_t(bounds_)};
}

selection_t::selection_t(counted_t<table_t> _table, counted_t<datum_stream_t> _seq)
    : table(std::move(_table)), seq(std::move(_seq)) {
  guarantee(table.has() && seq.has());
}

}  // namespace ql
