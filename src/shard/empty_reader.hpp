#pragma once
// The reader of a read whose key set is empty: it holds no rows, reads nothing and is done from the start, and a
// changefeed on it watches nothing of its table.

#include <string>
#include <utility>
#include <vector>

#include "base/containers/counted.hpp"
#include "datum/error.hpp"
#include "query/base_table.hpp"
#include "query/reader.hpp"

namespace ql {

class empty_reader_t : public reader_t {
 public:
  empty_reader_t(counted_t<base_table_t> table, std::string table_name)
      : table_(std::move(table)), table_name_(std::move(table_name)) {}

  // Nothing to transform.
  void add_transformation(const transform_spec_t &) override {}
  // A changefeed watches nothing here, so it neither stamps nor splices: asking is a broken invariant.
  bool add_stamp(const changefeed_stamp_t &) override { r_sanity_check(false); }
  std::optional<active_state_t> get_active_state() override { r_sanity_check(false); }
  void accumulate(env_t *, eager_acc_t *, const terminal_spec_t &) override {}
  void accumulate_all(env_t *, eager_acc_t *) override {}
  std::vector<datum_t> next_batch(env_t *, const batchspec_t &) override { return {}; }
  std::vector<rget_item_t> next_item_batch(env_t *, const batchspec_t &) override { return {}; }
  bool is_done() const override { return true; }
  // The empty kind, with the table and the name the query gave it.
  changefeed::keyspec_t changefeed_keyspec() const override {
    return changefeed::keyspec_t(changefeed::keyspec_t::empty_t(), table_, table_name_);
  }

 private:
  counted_t<base_table_t> table_;
  std::string table_name_;
};

}  // namespace ql
