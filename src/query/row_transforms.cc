// Map, filter, concat-map, distinct and zip over one group's rows.

#include "query/row_transforms.hpp"

#include <utility>

#include "datum/error.hpp"
#include "datum/profile.hpp"
#include "query/batchspec.hpp"
#include "query/datum_stream.hpp"
#include "query/env.hpp"
#include "query/val.hpp"

namespace ql {

namespace {

// Runs `work`, a datum error raised in it becoming a query error at the function's position, one frame below it as
// for every function run next to the data.
template <class work_t>
void at_position_of(const func_t &func, work_t &&work) {
  // Only datum errors are caught and given a position here; the work's other exceptions pass by
  // this handler.
  try {
    work();
  } catch (const datum_exc_t &e) {
    throw exc_t(e, func.backtrace(), 1);
  }
}

}  // namespace

map_trans_t::map_trans_t(counted_t<const func_t> _func) : func(std::move(_func)) {}

void map_trans_t::transform_rows(env_t *env, std::vector<datum_t> *rows, const sindex_val_t &) {
  at_position_of(*func, [&]() {
    // Rows are overwritten in place, so when a call throws, the rows before it already hold their
    // new values.
    for (datum_t &row : *rows) {
      row = func->call(env, row, NO_FLAGS)->as_datum();
    }
  });
}

filter_trans_t::filter_trans_t(counted_t<const func_t> _func, counted_t<const func_t> _default_func)
    : func(std::move(_func)), default_func(std::move(_default_func)) {}

void filter_trans_t::transform_rows(env_t *env, std::vector<datum_t> *rows, const sindex_val_t &) {
  at_position_of(*func, [&]() {
    // Compacts in place: kept is the next slot to fill and never runs ahead of it. Keeping the
    // even rows of [1, 2, 3, 4] swaps to [2, 1, 3, 4], then [2, 4, 3, 1], and the erase leaves [2,
    // 4].
    auto kept = rows->begin();
    for (auto it = rows->begin(); it != rows->end(); ++it) {
      if (func->call_as_filter(env, *it, default_func)) {
        std::swap(*kept, *it);
        ++kept;
      }
    }
    rows->erase(kept, rows->end());
  });
}

concatmap_trans_t::concatmap_trans_t(counted_t<const func_t> _func) : func(std::move(_func)) {}

void concatmap_trans_t::transform_rows(env_t *env, std::vector<datum_t> *rows, const sindex_val_t &) {
  // Gathered apart from the rows being read and swapped in only at the end, so an error leaves the
  // group's rows as they were.
  std::vector<datum_t> result;
  at_position_of(*func, [&]() {
    const batchspec_t batchspec = batchspec_t::from_optargs(batch_type_t::TERMINAL, env);
    profile::sampler_t sampler("Evaluating CONCAT_MAP elements.", env->trace);
    for (const datum_t &row : *rows) {
      const counted_t<datum_stream_t> stream = func->call(env, row, NO_FLAGS)->as_seq(env);
      for (;;) {
        std::vector<datum_t> batch = stream->next_batch(env, batchspec);
        // An empty batch marks the end of the sequence, so a row that yields an empty sequence
        // adds nothing.
        if (batch.empty()) {
          break;
        }
        for (datum_t &d : batch) {
          result.push_back(std::move(d));
        }
        sampler.end_sample();
      }
    }
  });
  rows->swap(result);
}

distinct_trans_t::distinct_trans_t(bool _by_index) : by_index(_by_index) {}

// Since last_kept outlives the call, [1, 1, 2] followed by [2, 3] gives [1, 2] and then [3]. Only
// neighbours are compared: [1, 2, 1] stays whole.
void distinct_trans_t::transform_rows(env_t *, std::vector<datum_t> *rows, const sindex_val_t &get_sindex_val) {
  auto kept = rows->begin();
  for (auto it = rows->begin(); it != rows->end(); ++it) {
    if (by_index) {
      datum_t sindex_val = get_sindex_val();
      r_sanity_check(sindex_val.has());
      *it = std::move(sindex_val);
    }
    // An unset last_kept means that no row has been let through yet, so the first one passes
    // uncompared.
    if (!last_kept.has() || *it != last_kept) {
      std::swap(*kept, *it);
      // Taken from the kept slot, because after the swap the current position may hold a dropped
      // row.
      last_kept = *kept;
      ++kept;
    }
  }
  rows->erase(kept, rows->end());
}

void zip_trans_t::transform_rows(env_t *, std::vector<datum_t> *rows, const sindex_val_t &) {
  for (datum_t &row : *rows) {
    const datum_t left = row.get_field("left", NOTHROW);
    const datum_t right = row.get_field("right", NOTHROW);
    rcheck_datum(left.has(), base_exc_t::QUERY_LOGIC, "ZIP can only be called on the result of a join.");
    // A row without a right side, as an outer join can produce, becomes its left object unchanged.
    row = right.has() ? left.merge(right) : left;
  }
}

}  // namespace ql
