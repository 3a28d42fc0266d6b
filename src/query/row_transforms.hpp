#pragma once
// The transforms that work on each group's rows apart: map, filter, concat-map, distinct and zip.

#include <vector>

#include "base/containers/counted.hpp"
#include "datum/datum.hpp"
#include "query/func.hpp"
#include "query/transform.hpp"

namespace ql {

// Each row becomes the function's value for it.
class map_trans_t : public ungrouped_op_t {
 public:
  explicit map_trans_t(counted_t<const func_t> func);

 private:
  void transform_rows(env_t *env, std::vector<datum_t> *rows, const sindex_val_t &get_sindex_val) override;

  counted_t<const func_t> func;
};

// The rows the predicate lets through, in their order; a row the predicate finds lacking a value is judged by the
// default function when there is one, and dropped when there is none.
class filter_trans_t : public ungrouped_op_t {
 public:
  // `default_func` may be empty.
  filter_trans_t(counted_t<const func_t> func, counted_t<const func_t> default_func);

 private:
  void transform_rows(env_t *env, std::vector<datum_t> *rows, const sindex_val_t &get_sindex_val) override;

  counted_t<const func_t> func;
  counted_t<const func_t> default_func;
};

// Each row becomes the rows of the sequence that the function makes of it.
class concatmap_trans_t : public ungrouped_op_t {
 public:
  explicit concatmap_trans_t(counted_t<const func_t> func);

 private:
  void transform_rows(env_t *env, std::vector<datum_t> *rows, const sindex_val_t &get_sindex_val) override;

  counted_t<const func_t> func;
};

// Drops every row equal to the last one let through, from one call to the next, so runs of equal values collapse.
// By index it compares, and yields, the rows' secondary-index values instead of the rows.
class distinct_trans_t : public ungrouped_op_t {
 public:
  explicit distinct_trans_t(bool by_index);

 private:
  void transform_rows(env_t *env, std::vector<datum_t> *rows, const sindex_val_t &get_sindex_val) override;

  bool by_index;
  datum_t last_kept;
};

// The rows of a join: each row's "left" object with its "right" object merged over it.
class zip_trans_t : public ungrouped_op_t {
 private:
  void transform_rows(env_t *env, std::vector<datum_t> *rows, const sindex_val_t &get_sindex_val) override;
};

}  // namespace ql
