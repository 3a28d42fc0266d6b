#pragma once
// The reader of a read whose key set is empty: it holds no rows, is exhausted from the start, and a changefeed on it
// watches nothing.

#include <string>

#include "containers/counted.hpp"
#include "qmo_protocol/base_table.hpp"
#include "qmo_protocol/reader.hpp"

namespace ql {

class empty_reader_t : public reader_t {
 public:
  empty_reader_t(counted_t<base_table_t> table, std::string table_name)
      : table_(std::move(table)), table_name_(std::move(table_name)) {}

  bool is_exhausted() const override { return true; }
  // The empty kind, with the table and the name the query gave it.
  changefeed::keyspec_t get_changespec() const override {
    return changefeed::keyspec_t(changefeed::keyspec_t::empty_t(), table_, table_name_);
  }

 private:
  counted_t<base_table_t> table_;
  std::string table_name_;
};

}  // namespace ql
