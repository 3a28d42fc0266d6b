#pragma once
// The kinds of terminal: count, sum, average, minimum or maximum (one class over the direction of comparison), and
// reduce.

#include <stdint.h>

#include <utility>

#include "query/terminal.hpp"

namespace ql {

class count_terminal_t : public terminal_t<uint64_t> {
 public:
  count_terminal_t() : terminal_t<uint64_t>(0) {}
  // Counting needs no row.
  bool uses_row_values() const override { return false; }

 protected:
  datum_t final_datum(const uint64_t &count) const override;
  bool fold_row(env_t *env, const datum_t &row, uint64_t *count) override;
  void merge_value(env_t *env, uint64_t *count, const uint64_t &part) override;
};

class sum_terminal_t : public skip_terminal_t<double> {
 public:
  explicit sum_terminal_t(const sum_wire_func_t &spec);

 protected:
  datum_t final_datum(const double &total) const override;
  void fold_mapped_row(env_t *env, const datum_t &row, double *total, const counted_t<const func_t> &func) override;
  void merge_value(env_t *env, double *total, const double &part) override;
};

class avg_terminal_t : public skip_terminal_t<std::pair<double, uint64_t>> {
 public:
  explicit avg_terminal_t(const avg_wire_func_t &spec);

 protected:
  datum_t final_datum(const std::pair<double, uint64_t> &value) const override;
  void fold_mapped_row(env_t *env, const datum_t &row, std::pair<double, uint64_t> *value,
                       const counted_t<const func_t> &func) override;
  void merge_value(env_t *env, std::pair<double, uint64_t> *value, const std::pair<double, uint64_t> &part) override;
};

// The row whose value is the least ("min") or greatest ("max"); on a tie the one seen first.
class optimizing_terminal_t : public skip_terminal_t<optimizer_t> {
 public:
  typedef bool (*better_t)(const datum_t &val1, const datum_t &val2);

  explicit optimizing_terminal_t(const min_wire_func_t &spec);
  explicit optimizing_terminal_t(const max_wire_func_t &spec);

 protected:
  datum_t final_datum(const optimizer_t &value) const override;
  void fold_mapped_row(env_t *env, const datum_t &row, optimizer_t *value,
                       const counted_t<const func_t> &func) override;
  void merge_value(env_t *env, optimizer_t *value, const optimizer_t &part) override;

 private:
  // Takes the candidate's row and value when its value is better, or when there is none yet.
  void offer(optimizer_t *value, optimizer_t *other) const;

  const char *name;
  better_t better;
};

class reduce_terminal_t : public terminal_t<datum_t> {
 public:
  explicit reduce_terminal_t(const reduce_wire_func_t &spec);

 protected:
  datum_t final_datum(const datum_t &value) const override;
  bool fold_row(env_t *env, const datum_t &row, datum_t *value) override;
  void merge_value(env_t *env, datum_t *value, const datum_t &part) override;

 private:
  counted_t<const func_t> f;
};

}  // namespace ql
