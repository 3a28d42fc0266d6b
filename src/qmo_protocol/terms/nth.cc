// The element at an index: of an array datum by position, of a sequence by reading it up to that element, and of
// each group of a grouped stream in turn.

#include "qmo_protocol/terms/arr.hpp"

#include <inttypes.h>

#include <utility>

#include "qmo_protocol/batchspec.hpp"
#include "qmo_protocol/datum_stream.hpp"
#include "qmo_protocol/env.hpp"
#include "qmo_protocol/grouped.hpp"
#include "qmo_protocol/profile.hpp"
#include "qmo_protocol/single_selection.hpp"
#include "qmo_protocol/table.hpp"
#include "qmo_protocol/terms/int32_arg.hpp"

namespace ql {

// With size 5, index -2 gives 3 and -5 gives 0, while -6 is out of bounds. Index 7 is returned as
// 7.
uint64_t canonicalize(const rcheckable_t *target, int64_t index, size_t size, bool *out_of_bounds) {
  if (index >= 0) {
    return static_cast<uint64_t>(index);
  }
  // The magnitude of INT64_MIN does not fit an int64_t; as an unsigned number it does.
  const uint64_t magnitude = 0 - static_cast<uint64_t>(index);
  if (magnitude <= size) {
    return size - magnitude;
  }
  // This throws when there is no flag, so the write below has a valid pointer.
  rcheck_target(target, out_of_bounds != nullptr, base_exc_t::NON_EXISTENCE, "Index out of bounds: %" PRIi64, index);
  *out_of_bounds = true;
  return 0;
}

namespace {

std::unique_ptr<val_t> nth_of_stream(const term_t *term, env_t *env, const val_t &seq, int32_t n) {
  counted_t<table_t> table;
  counted_t<datum_stream_t> stream;
  // A selection is unpacked rather than read as a plain sequence, because its table is needed to
  // return the element as a selected row.
  if (seq.get_type().converts_to(val_t::type_t::SELECTION)) {
    const counted_t<selection_t> selection = seq.as_selection(env);
    table = selection->table;
    stream = selection->seq;
  } else {
    stream = seq.as_seq(env);
  }
  // For -1 it is enough to remember the latest row; other negative indexes would need the length,
  // which a stream does not tell in advance.
  rcheck_target(term, n >= -1, base_exc_t::QUERY_LOGIC, "Cannot use an index < -1 (%d) on a stream.", n);
  batchspec_t batchspec = batchspec_t::from_optargs(batch_type_t::TERMINAL, env);
  if (n != -1) {
    // Index 3 needs at most 4 rows. The index is widened before 1 is added, so the largest int32_t
    // does not overflow.
    batchspec = batchspec.capped_at(static_cast<uint64_t>(n) + 1);
  }
  datum_t found;
  datum_t last;
  {
    profile::sampler_t sampler("Find nth element.", env->trace);
    for (int32_t i = 0;; ++i) {
      sampler.end_sample();
      datum_t row = stream->next(env, batchspec);
      if (!row.has()) {
        // The stream has ended: that is the answer for -1 if there was at least one row, and an
        // error for an empty stream or an index past the end.
        rcheck_target(term, n == -1 && last.has(), base_exc_t::NON_EXISTENCE, "Index out of bounds: %d", n);
        found = std::move(last);
        break;
      }
      if (i == n) {
        found = std::move(row);
        break;
      }
      last = std::move(row);
    }
  }
  if (table.has()) {
    // The selection takes the primary key out of the row and keeps the row, so nothing is read
    // again.
    return std::make_unique<val_t>(single_selection_t::from_row(env, term->backtrace(), table, std::move(found)),
                                   term->backtrace());
  }
  return std::make_unique<val_t>(std::move(found), term->backtrace());
}

std::unique_ptr<val_t> nth_direct(const term_t *term, env_t *env, const val_t &seq, const val_t &index) {
  const int32_t n = int32_arg(index);
  if (seq.get_type().converts_to(val_t::type_t::DATUM)) {
    const datum_t array = seq.as_datum();
    const uint64_t position = canonicalize(term, n, array.arr_size());
    return std::make_unique<val_t>(array.get(position), term->backtrace());
  }
  return nth_of_stream(term, env, seq, n);
}

}  // namespace

std::unique_ptr<val_t> nth_term_impl(const term_t *term, env_t *env, std::unique_ptr<val_t> seq, const val_t &index) {
  if (seq->get_type().converts_to(val_t::type_t::SEQUENCE)) {
    const counted_t<datum_stream_t> stream = seq->as_seq(env);
    if (stream->is_grouped()) {
      // The grouped stream is read to its end here, since each group must be complete before its
      // element is picked.
      const counted_t<grouped_data_t> groups = stream->to_array(env)->as_grouped_data();
      counted_t<grouped_data_t> out = make_counted<grouped_data_t>();
      for (const auto &[key, value] : groups->m) {
        // Each group's value is a datum and takes the array path, where indexes below -1 work too:
        // -2 in a group of 3 gives position 1. An error in one group fails the whole term.
        out->m[key] = nth_direct(term, env, val_t(value, term->backtrace()), index)->as_datum();
      }
      return std::make_unique<val_t>(std::move(out), term->backtrace());
    }
  }
  return nth_direct(term, env, *seq, index);
}

}  // namespace ql
