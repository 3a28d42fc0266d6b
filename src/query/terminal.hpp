#pragma once
// Terminals: count, sum, average, minimum, maximum and reduce, which fold all the rows of a sequence into one
// value per group. One object serves on the shard and in the merge (as a lazy accumulator, handing on partial
// values) and in the query (as an eager one, turning the partial values into the answer); only partial values
// travel, never rows. The factories also hand out the row collector of a limit read.

#include <memory>
#include <utility>
#include <vector>

#include "query/accumulator.hpp"
#include "query/env.hpp"
#include "query/func.hpp"
#include "query/row_pacer.hpp"
#include "query/terminal_spec.hpp"
#include "query/val.hpp"

namespace ql {

template <class T>
class terminal_t : public grouped_acc_t<T>, public eager_acc_t {
 public:
  // A terminal never cuts a traversal short.
  bool batch_is_full() const final { return false; }

  void accumulate_batch(env_t *env, group_map_t *groups) final {
    row_pacer_t pacer(env->interruptor);
    for (const auto &[group_key, rows] : *groups) {
      auto [it, inserted] = this->acc.m.try_emplace(group_key, this->default_value);
      bool keep = !inserted;
      for (const datum_t &row : rows) {
        pacer.note_rows();
        keep = fold_row(env, row, &it->second) || keep;
      }
      if (!keep)
        this->acc.m.erase(it);
    }
    groups->clear();
  }

  void add_shard_result(env_t *env, shard_result_t *res, sorting_t) final {
    if (const exc_t *e = std::get_if<exc_t>(&res->as_variant()))
      throw *e;
    auto *gres = std::get_if<grouped_t<T>>(&res->as_variant());
    r_sanity_check(gres);
    if (this->acc.m.empty()) {
      std::swap(this->acc.m, gres->m);
      return;
    }
    for (const auto &[group_key, part] : gres->m)
      merge_value(env, &this->acc.m.try_emplace(group_key, this->default_value).first->second, part);
  }

  std::unique_ptr<val_t> finish_value(backtrace_id_t bt, bool is_grouped, const configured_limits_t &) final {
    std::map<datum_t, T> groups;
    std::swap(groups, this->acc.m);
    if (is_grouped) {
      counted_t<grouped_data_t> data = make_counted<grouped_data_t>();
      for (const auto &[group_key, value] : groups) data->m.emplace(group_key, final_datum(value));
      return std::make_unique<val_t>(std::move(data), bt);
    }
    if (groups.empty())
      return std::make_unique<val_t>(final_datum(T(this->default_value)), bt);
    if (!(groups.size() == 1 && !groups.begin()->first.has()))
      sanity_check_failed(__FILE__, __LINE__, "_acc->size() == 1 && !_acc->begin()->first.has()");
    return std::make_unique<val_t>(final_datum(groups.begin()->second), bt);
  }

 protected:
  explicit terminal_t(T default_value) : grouped_acc_t<T>(std::move(default_value)) {}

  // The answer of one group's partial value, in the query.
  virtual datum_t final_datum(const T &value) const = 0;
  // Whether the row was used.
  virtual bool fold_row(env_t *env, const datum_t &row, T *value) = 0;
  virtual void merge_value(env_t *env, T *value, const T &part) = 0;

 private:
  bool accumulate_row(env_t *env, const datum_t &row, T *value, const store_key_t &, const sindex_val_t &) final {
    return fold_row(env, row, value);
  }
  void merge_shard_values(env_t *env, T *out, const std::vector<T *> &parts) final {
    for (const T *part : parts) merge_value(env, out, *part);
  }
};

// A terminal over the rows or over the values of an optional function of them, which passes by the rows that lack
// what it reads: a row that fails with a missing value is left out, a datum error of any other kind fails the
// query at the terminal's position, and other query errors pass on unchanged.
template <class T>
class skip_terminal_t : public terminal_t<T> {
 protected:
  skip_terminal_t(T default_value, counted_t<const func_t> _f, backtrace_id_t _bt)
      : terminal_t<T>(std::move(default_value)), f(std::move(_f)), bt(_bt) {}

  bool fold_row(env_t *env, const datum_t &row, T *value) final {
    try {
      fold_mapped_row(env, row, value, f);
      return true;
    } catch (const datum_exc_t &e) {
      if (e.get_type() == base_exc_t::NON_EXISTENCE)
        return false;
      throw exc_t(e, bt);
    } catch (const exc_t &e) {
      if (e.get_type() == base_exc_t::NON_EXISTENCE)
        return false;
      throw;
    }
  }

  // Folds in the row's value, the row itself without a function; leaves the value as it was when it fails.
  virtual void fold_mapped_row(env_t *env, const datum_t &row, T *value, const counted_t<const func_t> &func) = 0;

  static datum_t mapped(env_t *env, const datum_t &row, const counted_t<const func_t> &func) {
    return func.has() ? func->call(env, row, NO_FLAGS)->as_datum() : row;
  }

 private:
  counted_t<const func_t> f;
  backtrace_id_t bt;
};

// The accumulator of the terminal (or limit read) for the shard and the merge.
std::unique_ptr<accumulator_t> new_terminal_acc(const terminal_spec_t &spec);
// The same object for the query.
std::unique_ptr<eager_acc_t> new_eager_terminal_acc(const terminal_spec_t &spec);

}  // namespace ql
