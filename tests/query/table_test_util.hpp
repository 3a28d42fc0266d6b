#pragma once
// Bases for the fake tables and selected rows of tests (every operation a test does not expect to be used fails the
// test when it is called, so a fake writes only what its test reads or writes), and functions of one row.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/containers/counted.hpp"
#include "query/base_table.hpp"
#include "query/datum_stream.hpp"
#include "query/func_test_util.hpp"
#include "query/single_selection.hpp"
#include "query/table.hpp"
#include "query/val.hpp"

namespace test_support {

class table_access_base_t : public base_table_t {
 public:
  ql::datum_t read_point(ql::env_t *, ql::datum_t, read_mode_t) override {
    ADD_FAILURE() << "unexpected point read";
    return ql::datum_t::null();
  }
  counted_t<ql::datum_stream_t> subscribe_changes(ql::env_t *, const ql::changefeed::streamspec_t &,
                                                  ql::backtrace_id_t) override {
    ADD_FAILURE() << "unexpected changefeed";
    return counted_t<ql::datum_stream_t>();
  }
  counted_t<ql::datum_stream_t> read_intersecting(ql::env_t *, const std::string &, ql::backtrace_id_t,
                                                  const std::string &, read_mode_t, ql::datum_t) override {
    ADD_FAILURE() << "unexpected geospatial read";
    return counted_t<ql::datum_stream_t>();
  }
  ql::datum_t read_nearest(ql::env_t *, const std::string &, const std::string &, read_mode_t, lat_lon_point_t, double,
                           uint64_t, const ellipsoid_spec_t &, distance_unit_t, const ql::configured_limits_t &) override {
    ADD_FAILURE() << "unexpected geospatial read";
    return ql::datum_t();
  }
  ql::datum_t write_batched_replace(ql::env_t *, const std::vector<ql::datum_t> &, const counted_t<const ql::func_t> &,
                                    return_changes_t, durability_choice_t) override {
    ADD_FAILURE() << "unexpected replace";
    return ql::datum_t::empty_object();
  }
  ql::datum_t write_batched_insert(ql::env_t *, std::vector<ql::datum_t> &&, std::vector<bool> &&, conflict_behavior_t,
                                   const counted_t<const ql::func_t> &, return_changes_t,
                                   durability_choice_t) override {
    ADD_FAILURE() << "unexpected insert";
    return ql::datum_t::empty_object();
  }
  bool sync(ql::env_t *, durability_choice_t) override {
    ADD_FAILURE() << "unexpected sync";
    return false;
  }
};

class single_selection_base_t : public ql::single_selection_t {
 public:
  ql::datum_t replace(counted_t<const ql::func_t>, bool, durability_choice_t, return_changes_t) override {
    ADD_FAILURE() << "unexpected replace";
    return ql::datum_t::empty_object();
  }
  ql::changefeed::keyspec_t get_spec() const override {
    ADD_FAILURE() << "unexpected changefeed";
    return ql::changefeed::keyspec_t(ql::changefeed::keyspec_t::empty_t{}, counted_t<base_table_t>(), "");
  }
};

}  // namespace test_support

namespace test_support {

// A function of one row written by the test, as deterministic as it is told to be; it counts its calls.
class row_func_t : public test_func_t {
 public:
  row_func_t(std::function<ql::datum_t(ql::datum_t)> body, ql::deterministic_t deterministic)
      : test_func_t(ql::backtrace_id_t(7)), body_(std::move(body)), deterministic_(deterministic) {}

  std::unique_ptr<ql::val_t> call(ql::env_t *, const std::vector<ql::datum_t> &args, ql::eval_flags_t) const override {
    EXPECT_EQ(1u, args.size());
    ++calls;
    return std::make_unique<ql::val_t>(body_(args.at(0)), backtrace());
  }
  ql::deterministic_t is_deterministic() const override { return deterministic_; }

  mutable int calls = 0;

 private:
  std::function<ql::datum_t(ql::datum_t)> body_;
  ql::deterministic_t deterministic_;
};

// The row with the fields of the patch merged over it.
inline counted_t<row_func_t> merging(const ql::datum_t &patch, ql::deterministic_t deterministic) {
  return make_counted<row_func_t>([patch](ql::datum_t row) { return row.merge(patch); }, deterministic);
}

}  // namespace test_support
