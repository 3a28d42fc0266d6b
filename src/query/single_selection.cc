/*
 * Gives queries a handle on a single row that can be read, replaced or watched for changes. One
 * kind finds its row by primary key, the other takes the first row of a table slice, and the
 * factories at the end choose between them. Both read lazily: the first get fetches the row and
 * keeps it in row_, and later calls return that value. Writes go through the table's
 * batched_replace with one key and one value, and do not refresh the kept row.
 */
#include "query/single_selection.hpp"

#include <string>
#include <utility>
#include <vector>

#include "query/batchspec.hpp"
#include "query/datum_stream.hpp"
#include "query/func.hpp"
#include "query/table.hpp"

namespace ql {

namespace {

// The row with a primary key.
class get_selection_t : public single_selection_t {
 public:
  // Leaving out the row means it is read from the table on the first get; from_row passes it in,
  // which saves that read.
  get_selection_t(env_t *env, backtrace_id_t bt, counted_t<table_t> tbl, datum_t key, datum_t row = datum_t())
      : env_(env), bt_(bt), tbl_(std::move(tbl)), key_(std::move(key)), row_(std::move(row)) {}

  datum_t get() override {
    if (!row_.has()) {
      row_ = tbl_->get_row(env_, key_);
    }
    return row_;
  }

  datum_t replace(counted_t<const func_t> f, bool nondeterministic_replacements_ok, durability_choice_t durability,
                  return_changes_t return_changes) override {
    std::vector<datum_t> keys{key_};
    // A function that is deterministic everywhere runs on the shard, which has the row.
    std::vector<datum_t> vals{f->is_deterministic() == deterministic_t::always ? datum_t() : get()};
    return tbl_->batched_replace(env_, vals, keys, f, nondeterministic_replacements_ok, durability, return_changes);
  }

  backtrace_id_t get_bt() const override { return bt_; }

  // The feed is tied to the key alone, so building its specification does not read the row.
  changefeed::keyspec_t get_spec() const override {
    return changefeed::keyspec_t(changefeed::keyspec_t::point_t{key_}, tbl_->tbl, tbl_->name);
  }

  counted_t<table_t> get_tbl() override { return tbl_; }

 private:
  env_t *const env_;
  const backtrace_id_t bt_;
  const counted_t<table_t> tbl_;
  const datum_t key_;
  datum_t row_;
};

// The first row of an ordered slice.
class extreme_selection_t : public single_selection_t {
 public:
  extreme_selection_t(env_t *env, backtrace_id_t bt, counted_t<table_slice_t> slice, std::string err)
      : env_(env), bt_(bt), slice_(std::move(slice)), err_(std::move(err)) {}

  // An empty slice raises the message and leaves the row unread, so the next call reads again.
  datum_t get() override {
    if (!row_.has()) {
      // Capped at one row because only the first is wanted; the slice's order decides which one
      // that is.
      const batchspec_t batchspec = batchspec_t::all().capped_at(1);
      datum_t row = slice_->as_seq(env_, bt_)->next(env_, batchspec);
      if (!row.has()) {
        raise_exc(base_exc_t::QUERY_LOGIC, "", __FILE__, __LINE__, err_, bt_);
      }
      // Stored only after the emptiness check, so row_ is either unset or a real row.
      row_ = std::move(row);
    }
    return row_;
  }

  // The row is always read: its key is not known before.
  datum_t replace(counted_t<const func_t> f, bool nondeterministic_replacements_ok, durability_choice_t durability,
                  return_changes_t return_changes) override {
    // On an empty slice get raises its error here, before any write is attempted. If the row was
    // read earlier, that same row is the one replaced, even if another has since become first.
    std::vector<datum_t> vals{get()};
    const counted_t<table_t> &tbl = slice_->get_tbl();
    std::vector<datum_t> keys{vals[0].get_field(datum_string_t(tbl->get_pkey()), NOTHROW)};
    // A row read from a table carries its primary key, so a missing one is an internal error and
    // not the query's.
    r_sanity_check(keys[0].has());
    return tbl->batched_replace(env_, vals, keys, f, nondeterministic_replacements_ok, durability, return_changes);
  }

  backtrace_id_t get_bt() const override { return bt_; }

  // A limit of one over the slice, not a fixed key: the feed follows whichever row comes first as
  // the table changes.
  changefeed::keyspec_t get_spec() const override {
    const counted_t<table_t> &tbl = slice_->get_tbl();
    return changefeed::keyspec_t(changefeed::keyspec_t::limit_t{slice_->get_change_spec(), 1}, tbl->tbl, tbl->name);
  }

  counted_t<table_t> get_tbl() override { return slice_->get_tbl(); }

 private:
  env_t *const env_;
  const backtrace_id_t bt_;
  const counted_t<table_slice_t> slice_;
  datum_t row_;
  const std::string err_;
};

}  // namespace

counted_t<single_selection_t> single_selection_t::from_key(env_t *env, backtrace_id_t bt, counted_t<table_t> table,
                                                           datum_t key) {
  return make_counted<get_selection_t>(env, bt, std::move(table), std::move(key));
}

// For a row already at hand, which must contain the table's primary key field.
counted_t<single_selection_t> single_selection_t::from_row(env_t *env, backtrace_id_t bt, counted_t<table_t> table,
                                                           datum_t row) {
  // The key is taken out before the row is moved into the selection below.
  datum_t d = row.get_field(datum_string_t(table->get_pkey()), NOTHROW);
  r_sanity_check(d.has());
  return make_counted<get_selection_t>(env, bt, std::move(table), std::move(d), std::move(row));
}

// Reads nothing yet: an empty slice is noticed, and err raised, only when the row is first needed.
counted_t<single_selection_t> single_selection_t::from_slice(env_t *env, backtrace_id_t bt,
                                                             counted_t<table_slice_t> slice, std::string err) {
  return make_counted<extreme_selection_t>(env, bt, std::move(slice), std::move(err));
}

}  // namespace ql
