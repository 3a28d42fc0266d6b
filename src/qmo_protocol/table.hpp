#pragma once
// Table values: a table as a query names it (its database, its name, the handle through which it is read and the
// read mode chosen for the query), a slice of it (an index, an order and a range of index values), and a selection
// (a stream of its rows that still knows its table, so that writes can go back to it). All live on the query's
// thread.

#include <optional>
#include <string>

#include "containers/counted.hpp"
#include "qmo_protocol/base_table.hpp"
#include "qmo_protocol/bt_rcheckable.hpp"
#include "qmo_protocol/datumspec.hpp"
#include "qmo_protocol/db.hpp"
#include "qmo_protocol/shard_settings.hpp"

namespace ql {

class datum_stream_t;
class env_t;

class table_t : public single_threaded_countable_t<table_t>, public bt_rcheckable_t {
 public:
  table_t(counted_t<base_table_t> &&table, counted_t<const db_t> db, std::string name, read_mode_t read_mode,
          backtrace_id_t bt);

  // "db.table", the name every read passes to the table for its messages.
  std::string display_name() const;
  uuid_u get_table_id() const { return tbl->get_table_id(); }
  const std::string &get_pkey() const { return tbl->get_pkey(); }

  // The rows of the index whose values lie in the bounds, in the order given.
  counted_t<datum_stream_t> as_seq(env_t *env, const std::string &index_name, backtrace_id_t bt,
                                   const datum_range_t &bounds, sorting_t sorting);

  const counted_t<const db_t> db;
  const std::string name;
  const counted_t<base_table_t> tbl;
  const read_mode_t read_mode;
};

class table_slice_t : public single_threaded_countable_t<table_slice_t>, public bt_rcheckable_t {
 public:
  // Without an index the slice reads the primary index; by default the whole table, unordered.
  explicit table_slice_t(counted_t<table_t> table, std::optional<std::string> index_name = std::nullopt,
                         sorting_t sorting = sorting_t::UNORDERED, datum_range_t bounds = datum_range_t::universe());

  counted_t<datum_stream_t> as_seq(env_t *env, backtrace_id_t bt);

  const counted_t<table_t> &get_tbl() const { return tbl_; }
  const std::optional<std::string> &get_idx() const { return idx_; }
  sorting_t get_sorting() const { return sorting_; }
  const datum_range_t &get_bounds() const { return bounds_; }

 private:
  const counted_t<table_t> tbl_;
  const std::optional<std::string> idx_;
  const sorting_t sorting_;
  const datum_range_t bounds_;
};

class selection_t : public single_threaded_countable_t<selection_t> {
 public:
  selection_t(counted_t<table_t> _table, counted_t<datum_stream_t> _seq);

  const counted_t<table_t> table;
  const counted_t<datum_stream_t> seq;
};

}  // namespace ql
