#pragma once
// The model beside the store for the tests that check the store against it: rows as maps of numeric fields, the
// writes of every kind applied to both, and the reads that compare them.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "store/btree_read_fixture.hpp"
#include "store/store_exec_test_util.hpp"
#include "store/store_test_fixture.hpp"

namespace shard_store_test {

typedef std::map<std::string, double> fields_t;
typedef std::map<std::string, fields_t> model_t;

inline ql::datum_t to_datum(const std::string &id, const fields_t &fields) {
  std::string json = "{\"id\":\"" + id + "\"";
  for (const auto &f : fields) json += ",\"" + f.first + "\":" + std::to_string(f.second);
  return test_support::parse_json(json + "}");
}

// The write statistics of a batched write, by counter ("inserted", "replaced", ...; 0 when absent).
inline double stat(const write_response_t &response, const char *name) {
  const ql::datum_t &stats = std::get<ql::datum_t>(response.response);
  const ql::datum_t v = stats.get_field(name, ql::NOTHROW);
  return v.has() ? v.as_num() : 0;
}

inline write_t batched_insert(const std::vector<ql::datum_t> &rows, conflict_behavior_t conflict) {
  std::vector<ql::datum_t> copy = rows;
  return write_t(batched_insert_t(std::move(copy), "id", conflict, std::nullopt, ql::configured_limits_t(),
                                  auth::user_context_t(), return_changes_t::NO),
                 durability_choice_t::DEFAULT, ql::profile_flag_t::DONT_PROFILE, ql::configured_limits_t());
}

// Every key's row replaced by the function of one variable whose body is given.
inline write_t batched_replace(const std::vector<std::string> &ids, bool delete_rows) {
  std::vector<store_key_t> keys;
  for (const std::string &id : ids) keys.push_back(row_key(id));
  ql::term_builder_t r(ql::backtrace_id_t::empty());
  const auto func = ql::compile_builtin_func(r.fun(1, delete_rows ? r.null() : r.var(1)).root_term());
  return write_t(batched_replace_t(std::move(keys), "id", func, global_optargs_t(), auth::user_context_t(),
                                   return_changes_t::NO),
                 durability_choice_t::DEFAULT, ql::profile_flag_t::DONT_PROFILE, ql::configured_limits_t());
}

// The ids a range read answers, in answer order; over an index when one is named, for that one value.
inline std::vector<std::string> read_ids(store_env_t *s, const key_range_t &keys,
                                         const std::optional<std::pair<std::string, ql::datum_t>> &index) {
  rget_read_t rget;
  rget.region = region_t(keys);
  rget.current_shard = region_t::universe();
  rget.table_name = "tbl";
  rget.sorting = sorting_t::ASCENDING;
  if (index.has_value()) {
    rget.region = region_t::universe();
    rget.sindex = sindex_rangespec_t();
    rget.sindex->id = index->first;
    rget.sindex->datumspec = ql::datumspec_t(ql::datum_range_t(index->second));
  }
  read_response_t response;
  s->read(read_t(rget, ql::profile_flag_t::DONT_PROFILE, read_mode_t::SINGLE), &response);
  const auto &res = std::get<rget_read_response_t>(response.response);
  EXPECT_EQ("", read_test::error_of(res));
  std::vector<std::string> ids;
  for (const ql::rget_item_t &item : read_test::rows_of(res).items) ids.push_back(item.data.get_field("id").as_str().to_std());
  return ids;
}

inline std::vector<std::string> model_ids(const model_t &model, const key_range_t &keys) {
  std::vector<std::string> ids;
  for (const auto &row : model) {
    if (keys.contains_key(row_key(row.first)))
      ids.push_back(row.first);
  }
  return ids;
}

}  // namespace shard_store_test
