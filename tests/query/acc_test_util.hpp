#pragma once
// What the tests of accumulators and terminals share: functions over their arguments written by the test, regions
// of key ranges for shards, primary keys of rows, group maps built from JSON, and the results of lazy accumulators
// fed row by row as a shard's traversal feeds them.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "query/accumulator.hpp"
#include "query/datum_test_util.hpp"
#include "query/eval_test_util.hpp"
#include "query/func_test_util.hpp"

namespace acc_test {

using test_support::parse_json;
using test_support::to_json;

// A function whose answer the test computes from the arguments.
class args_func_t : public test_support::test_func_t {
 public:
  args_func_t(std::function<ql::datum_t(const std::vector<ql::datum_t> &)> body, ql::backtrace_id_t bt)
      : test_support::test_func_t(bt), body_(std::move(body)) {}

  std::unique_ptr<ql::val_t> call(ql::env_t *, const std::vector<ql::datum_t> &args, ql::eval_flags_t) const override {
    return std::make_unique<ql::val_t>(body_(args), backtrace());
  }

 private:
  std::function<ql::datum_t(const std::vector<ql::datum_t> &)> body_;
};

inline counted_t<const ql::func_t> func_of(std::function<ql::datum_t(const std::vector<ql::datum_t> &)> body,
                                           ql::backtrace_id_t bt = ql::backtrace_id_t::empty()) {
  return make_counted<args_func_t>(std::move(body), bt);
}

// The region of all hashes over keys from `left` (included) to `right` (excluded; empty: to the end).
inline region_t key_region(const std::string &left, const std::string &right) {
  return region_t(right.empty()
                      ? key_range_t(key_range_t::closed, store_key_t(left), key_range_t::none, store_key_t())
                      : key_range_t(key_range_t::closed, store_key_t(left), key_range_t::open, store_key_t(right)));
}

// An environment of a query whose array size limit is `n`.
inline std::unique_ptr<ql::env_t> env_with_array_limit(double n) {
  global_optargs_t optargs;
  optargs.add("array_limit", [n] { return test_support::returning(ql::datum_t(n)); });
  return std::make_unique<ql::env_t>(nullptr, ql::return_empty_normal_batches_t::NO, nullptr,
                                     ql::portable_env_t(std::move(optargs), ql::user_context_without_rights()),
                                     nullptr);
}

inline ql::group_map_t ungrouped(const std::string &rows_json) {
  ql::group_map_t groups;
  const ql::datum_t rows = parse_json(rows_json);
  std::vector<ql::datum_t> &target = groups[ql::datum_t()];
  for (size_t i = 0; i < rows.arr_size(); ++i) target.push_back(rows.get(i));
  return groups;
}

// A map of groups from a JSON array of [key, [rows...]] pairs.
inline ql::group_map_t grouped(const std::string &pairs_json) {
  ql::group_map_t groups;
  const ql::datum_t pairs = parse_json(pairs_json);
  for (size_t i = 0; i < pairs.arr_size(); ++i) {
    const ql::datum_t rows = pairs.get(i).get(1);
    std::vector<ql::datum_t> &target = groups[pairs.get(i).get(0)];
    for (size_t j = 0; j < rows.arr_size(); ++j) target.push_back(rows.get(j));
  }
  return groups;
}

inline const ql::sindex_val_t &no_sindex_val() {
  static const ql::sindex_val_t none = []() { return ql::datum_t(); };
  return none;
}

// A grouped value or datum as JSON: grouped data as [[key, value], ...].
inline std::string value_json(const ql::val_t &v) {
  if (v.get_type().get_raw_type() != ql::val_t::type_t::GROUPED_DATA)
    return to_json(v.as_datum());
  std::string out = "[";
  for (const auto &[key, value] : v.as_grouped_data()->m)
    out += (out.size() > 1 ? "," : "") + std::string("[") + to_json(key) + "," + to_json(value) + "]";
  return out + "]";
}

}  // namespace acc_test
