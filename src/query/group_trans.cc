// Grouping rows by the values of functions and of their secondary index, with multi-valued keys and the limit on
// the number of groups.

#include "query/group_trans.hpp"

#include <utility>

#include "datum/error.hpp"
#include "query/env.hpp"
#include "query/val.hpp"

namespace ql {

group_trans_t::group_trans_t(const group_wire_func_t &wire)
    : funcs(wire.compile_funcs()),
      append_index(wire.should_append_index()),
      multi(wire.is_multi()),
      backtrace(wire.get_bt()) {
  r_sanity_check((funcs.size() + append_index) != 0);
}

std::vector<datum_t> group_trans_t::key_components(env_t *env, const datum_t &row,
                                                   const sindex_val_t &get_sindex_val) const {
  std::vector<datum_t> arr;
  arr.reserve(funcs.size() + append_index);
  for (const counted_t<const func_t> &f : funcs) {
    try {
      arr.push_back(f->call(env, row, NO_FLAGS)->as_datum());
    } catch (const datum_exc_t &e) {
      if (e.get_type() != base_exc_t::NON_EXISTENCE) {
        throw exc_t(e, f->backtrace(), 1);
      }
      arr.push_back(datum_t::null());
    } catch (const base_exc_t &e) {
      // A row lacking what the function reads goes to the null group.
      if (e.get_type() != base_exc_t::NON_EXISTENCE) {
        throw;
      }
      arr.push_back(datum_t::null());
    }
  }
  if (append_index) {
    datum_t sindex_val = get_sindex_val();
    r_sanity_check(sindex_val.has());
    arr.push_back(std::move(sindex_val));
  }
  r_sanity_check(arr.size() == (funcs.size() + append_index));
  return arr;
}

void group_trans_t::file(env_t *env, row_pacer_t *pacer, std::vector<datum_t> components, const datum_t &row,
                         group_map_t *groups) const {
  const datum_t group =
      components.size() == 1 ? std::move(components[0]) : datum_t(std::move(components), env->limits);
  r_sanity_check(group.has());
  pacer->note_rows();
  const auto [entry, made] = groups->try_emplace(group);
  entry->second.push_back(row);
  // Checked as each group is made, so that the combinations of a multi key stop at the limit rather than after
  // every one of them has been filed.
  const size_t limit = env->limits.array_size_limit();
  if (made && groups->size() > limit) {
    raise_exc(base_exc_t::RESOURCE_LIMIT, "groups->size() <= limit", __FILE__, __LINE__,
              strprintf("Too many groups (> %zu).", limit), backtrace);
  }
}

void group_trans_t::file_combinations(env_t *env, row_pacer_t *pacer,
                                      const std::vector<std::vector<datum_t>> &candidates, const datum_t &row,
                                      std::vector<datum_t> *instance, group_map_t *groups) const {
  const size_t index = instance->size();
  if (index == candidates.size()) {
    r_sanity_check(instance->size() == candidates.size());
    file(env, pacer, *instance, row, groups);
    return;
  }
  for (const datum_t &candidate : candidates[index]) {
    r_sanity_check(index == instance->size());
    instance->push_back(candidate);
    file_combinations(env, pacer, candidates, row, instance, groups);
    instance->pop_back();
  }
}

void group_trans_t::apply(env_t *env, group_map_t *groups, const sindex_val_t &get_sindex_val) {
  if (groups->empty()) {
    return;
  }
  r_sanity_check(groups->size() == 1 && !groups->begin()->first.has());
  // The ungrouped rows leave the map before any is filed, so only the groups made here count against the limit.
  std::vector<datum_t> rows = std::move(groups->begin()->second);
  groups->clear();
  row_pacer_t pacer(env->interruptor);
  for (const datum_t &row : rows) {
    std::vector<datum_t> arr = key_components(env, row, get_sindex_val);
    if (!multi) {
      file(env, &pacer, std::move(arr), row, groups);
    } else {
      std::vector<std::vector<datum_t>> candidates;
      candidates.reserve(arr.size());
      for (const datum_t &component : arr) {
        if (component.get_type() != datum_t::R_ARRAY) {
          candidates.push_back({component});
        } else if (component.arr_size() == 0) {
          candidates.push_back({datum_t::null()});
        } else {
          std::vector<datum_t> elements;
          elements.reserve(component.arr_size());
          for (size_t i = 0; i < component.arr_size(); ++i) {
            elements.push_back(component.get(i));
          }
          candidates.push_back(std::move(elements));
        }
      }
      std::vector<datum_t> instance;
      instance.reserve(candidates.size());
      file_combinations(env, &pacer, candidates, row, &instance, groups);
      r_sanity_check(instance.size() == 0);
    }
  }
}

}  // namespace ql
