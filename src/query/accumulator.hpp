#pragma once
// Accumulators: what the rows of a range read are fed to after its transforms. A lazy accumulator runs inside the
// shard's traversal, decides when the batch is full and writes the shard's result; the same classes merge the
// results of several shards on the query side. An eager accumulator runs in the query over batches of rows or over
// the results of reads and produces a value. Lazy accumulators keep one value per group on the per-group skeleton
// below.

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "btree/nodes/keys.hpp"
#include "datum/backtrace_id.hpp"
#include "datum/configured_limits.hpp"
#include "datum/error.hpp"
#include "query/read_responses.hpp"
#include "query/shard_settings.hpp"
#include "query/transform.hpp"

namespace ql {

class val_t;

// Whether a traversal goes on after a row.
enum class continue_bool_t { CONTINUE = 0, ABORT = 1 };

class accumulator_t {
 public:
  virtual ~accumulator_t() {}

  // Whether the rows' values are read at all; the store need not load them when not.
  virtual bool uses_row_values() const { return true; }
  // The key from which the next batch must start.
  virtual void stop_at_key(const store_key_t &) {}
  virtual bool batch_is_full() const = 0;
  // The rows of one step, after the transforms; ABORT once the batch is full. The groups are left as they are.
  virtual continue_bool_t accumulate(env_t *env, group_map_t *groups, const store_key_t &key,
                                     const sindex_val_t &get_sindex_val) = 0;
  // Writes the result; an error already in `out` stays there.
  void finish(continue_bool_t last_cb, shard_result_t *out);
  // Merges the results of the shards of one read, which it may take apart; none of them may be an error. An
  // accumulator that evaluates nothing in the merge (the unsharding append) may be given no environment.
  virtual void unshard(env_t *env, const std::vector<shard_result_t *> &results) = 0;

 protected:
  virtual void finish_result(continue_bool_t last_cb, shard_result_t *out) = 0;
};

class eager_acc_t {
 public:
  virtual ~eager_acc_t() {}

  // One batch of an in-memory stream; the groups are emptied.
  virtual void accumulate_batch(env_t *env, group_map_t *groups) = 0;
  // The result of one read of a table stream, with the read's sorting.
  virtual void add_shard_result(env_t *env, shard_result_t *res, sorting_t sorting) = 0;
  virtual std::unique_ptr<val_t> finish_value(backtrace_id_t bt, bool is_grouped,
                                              const configured_limits_t &limits) = 0;
};

// One value of type T per group: every new group starts from a copy of the default value.
template <class T>
class grouped_acc_t : public accumulator_t {
 public:
  continue_bool_t accumulate(env_t *env, group_map_t *groups, const store_key_t &key,
                             const sindex_val_t &get_sindex_val) final {
    for (const auto &[group_key, rows] : *groups) {
      auto [it, inserted] = acc.m.try_emplace(group_key, default_value);
      if (inserted)
        start_group(&it->second);
      bool keep = !inserted;
      for (const datum_t &row : rows) keep = accumulate_row(env, row, &it->second, key, get_sindex_val) || keep;
      if (!keep)
        acc.m.erase(it);
    }
    return batch_is_full() ? continue_bool_t::ABORT : continue_bool_t::CONTINUE;
  }

  void unshard(env_t *env, const std::vector<shard_result_t *> &results) final {
    guarantee_acc_empty();
    r_sanity_check(results.size() != 0);
    std::map<datum_t, std::vector<T *>> parts;
    for (auto res = results.begin(); res != results.end(); ++res) {
      guarantee(*res);
      auto *gres = std::get_if<grouped_t<T>>(&(*res)->as_variant());
      guarantee(gres);
      for (auto &[group_key, value] : gres->m) {
        std::vector<T *> &list = parts[group_key];
        if (list.empty())
          list.reserve(results.size());
        list.push_back(&value);
      }
    }
    for (const auto &[group_key, list] : parts) {
      auto [it, inserted] = acc.m.try_emplace(group_key, default_value);
      if (inserted)
        start_group(&it->second);
      merge_shard_values(env, &it->second, list);
    }
  }

 protected:
  explicit grouped_acc_t(T _default_value) : default_value(std::move(_default_value)) {}

  // Completes the value of a new group, a copy of the default value: what a copy would not make at no cost.
  virtual void start_group(T *) {}
  // Whether the group stays.
  virtual bool accumulate_row(env_t *env, const datum_t &row, T *value, const store_key_t &key,
                              const sindex_val_t &get_sindex_val) = 0;
  virtual void merge_shard_values(env_t *env, T *out, const std::vector<T *> &parts) = 0;

  void finish_result(continue_bool_t, shard_result_t *out) override {
    grouped_t<T> &res = out->template emplace<grouped_t<T>>();
    std::swap(res.m, acc.m);
    guarantee_acc_empty();
  }

  void guarantee_acc_empty() const {
    if (acc.m.size() != 0)
      guarantee_failed(__FILE__, __LINE__, "acc.size() == 0", "");
  }

  T default_value;
  grouped_t<T> acc;
};

}  // namespace ql
