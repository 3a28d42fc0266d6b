/*
 * Implements a selection of one row by its primary key, with the key either given or taken out of
 * a row already at hand. Reading fills a cached row, and replacing goes through the table's
 * batched replace as a batch of one. A replace leaves the cache as it was, so a later get still
 * returns the row read before it.
 */
#include "qmo_protocol/single_selection.hpp"

#include <utility>
#include <vector>

#include "qmo_protocol/func.hpp"
#include "qmo_protocol/table.hpp"

namespace ql {

namespace {

// The row with a primary key.
class get_selection_t : public single_selection_t {
 public:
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
    // Keys and values are parallel vectors, here with one entry each.
    std::vector<datum_t> keys{key_};
    // A function that is deterministic everywhere runs on the shard, which has the row.
    std::vector<datum_t> vals{f->is_deterministic() == deterministic_t::always ? datum_t() : get()};
    return tbl_->batched_replace(env_, vals, keys, f, nondeterministic_replacements_ok, durability, return_changes);
  }

  backtrace_id_t get_bt() const override { return bt_; }

  changefeed::keyspec_t get_spec() const override {
    return changefeed::keyspec_t(changefeed::keyspec_t::point_t{key_}, tbl_->tbl, tbl_->name);
  }

  counted_t<table_t> get_tbl() override { return tbl_; }

 private:
  // Not owned: the environment must outlive the selection, which uses it for late reads and
  // replaces.
  env_t *const env_;
  const backtrace_id_t bt_;
  const counted_t<table_t> tbl_;
  const datum_t key_;
  datum_t row_;
};

}  // namespace

counted_t<single_selection_t> single_selection_t::from_key(env_t *env, backtrace_id_t bt, counted_t<table_t> table,
                                                           datum_t key) {
  return make_counted<get_selection_t>(env, bt, std::move(table), std::move(key));
}

counted_t<single_selection_t> single_selection_t::from_row(env_t *env, backtrace_id_t bt, counted_t<table_t> table,
                                                           datum_t row) {
  // With NOTHROW a missing key field comes back as an empty datum, which the check below turns
  // into a failure.
  datum_t d = row.get_field(datum_string_t(table->get_pkey()), NOTHROW);
  r_sanity_check(d.has());
  // Passing the row along fills the cache, so get() does not read the table again.
  return make_counted<get_selection_t>(env, bt, std::move(table), std::move(d), std::move(row));
}

}  // namespace ql
