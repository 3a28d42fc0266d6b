// The terms that read arrays and sequences: NTH reads the element at an index, SLICE and LIMIT cut out a range,
// IS_EMPTY and CONTAINS test for elements, OFFSETS_OF finds the positions of those that match. Over tables they stay
// lazy and keep the table, so that what they select can still be written.

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "base/utf8.hpp"
#include "datum/datum_builder.hpp"
#include "datum/profile.hpp"
#include "query/batchspec.hpp"
#include "query/datum_stream.hpp"
#include "query/env.hpp"
#include "query/eval_scope.hpp"
#include "query/func.hpp"
#include "query/func_builders.hpp"
#include "query/grouped.hpp"
#include "query/op.hpp"
#include "query/single_selection.hpp"
#include "query/table.hpp"
#include "query/terms/arr.hpp"
#include "query/terms/int32_arg.hpp"
#include "query/terms/terms.hpp"
#include "query/val.hpp"

namespace ql {

namespace {

// A sequence with the table it was selected from, if any; results over it are selections of that table again.
struct table_stream_t {
  // Selections are tried first because `as_seq` alone would give the rows without their table. The
  // counted references keep table and stream alive, so `value` may be a temporary.
  table_stream_t(env_t *env, const val_t &value) {
    if (value.get_type().converts_to(val_t::type_t::SELECTION)) {
      const counted_t<selection_t> selection = value.as_selection(env);
      table = selection->table;
      stream = selection->seq;
    } else {
      stream = value.as_seq(env);
    }
  }

  // Puts the table back around a derived stream. It suits only results made of the table's own
  // rows, such as a slice, and not computed values such as offsets.
  std::unique_ptr<val_t> wrap(env_t *env, counted_t<datum_stream_t> result, backtrace_id_t bt) const {
    if (table.has()) {
      return std::make_unique<val_t>(make_counted<selection_t>(table, std::move(result)), bt);
    }
    return std::make_unique<val_t>(env, std::move(result), bt);
  }

  // Empty when the sequence did not come from a table selection.
  counted_t<table_t> table;
  counted_t<datum_stream_t> stream;
};

// A row read from a selection stays a selection of its table.
std::unique_ptr<val_t> element_val(const term_t *term, env_t *env, const table_stream_t &source, datum_t element) {
  if (source.table.has()) {
    return std::make_unique<val_t>(
        single_selection_t::from_row(env, term->backtrace(), source.table, std::move(element)), term->backtrace());
  }
  return term->datum_val(std::move(element));
}

// The element of an array, or of a stream read up to it (the whole stream for the last one).
std::unique_ptr<val_t> nth_term_direct_impl(const term_t *term, env_t *env, const val_t &seq,
                                            const val_t &index_value) {
  const int32_t index = int32_arg(index_value);
  // An array is a datum and is indexed directly, so any negative index within its size works here:
  // -2 on an array of 3 gives position 1.
  if (seq.get_type().converts_to(val_t::type_t::DATUM)) {
    const datum_t array = seq.as_datum();
    return term->datum_val(array.get(canonicalize(term, index, array.arr_size())));
  }
  const table_stream_t source(env, seq);
  // A stream has no known length, so counting back from the end is supported only for -1, where
  // remembering one element is enough.
  rcheck_target(term, index >= -1, base_exc_t::QUERY_LOGIC, "Cannot use an index < -1 (%d) on a stream.", index);
  batchspec_t batchspec = batchspec_t::from_optargs(batch_type_t::TERMINAL, env);
  if (index != -1) {
    // Position `index` needs index + 1 elements, so the batches are kept from asking for more:
    // index 2 caps them at 3. For -1 the whole stream is read and no cap applies.
    batchspec = batchspec.capped_at(static_cast<uint64_t>(index) + 1);
  }
  // The most recent element, which is the answer for -1 once the stream ends.
  datum_t last;
  profile::sampler_t sampler("Find nth element.", env->trace);
  for (int32_t count = 0;; ++count) {
    sampler.end_sample();
    const datum_t element = source.stream->next(env, batchspec);
    if (!element.has()) {
      // The stream has ended. For -1 that is success unless it was empty; for any other index it
      // ended too early, as with index 3 on a stream of 3 elements.
      rcheck_target(term, index == -1 && last.has(), base_exc_t::NON_EXISTENCE, "Index out of bounds: %d", index);
      return element_val(term, env, source, last);
    }
    // `count` is the position of `element`, starting at 0, so -1 never matches and the loop runs
    // on to the end.
    if (count == index) {
      return element_val(term, env, source, element);
    }
    last = element;
  }
}

class nth_term_t : public op_term_t {
 public:
  nth_term_t(compile_scope_t *scope, const raw_term_t &term) : op_term_t(scope, term, argspec_t(2), optargspec_t({})) {}

  const char *name() const override { return "nth"; }

 private:
  // A grouped stream reaches the term whole; the term takes the element of each group itself.
  bool is_per_group_seq_op() const override { return true; }

  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    // The index is evaluated before the sequence, so an error in the index is the one raised when
    // both would fail.
    const std::unique_ptr<val_t> index = args->arg(scope, 1, NO_FLAGS);
    return nth_term_impl(this, scope->env, *args->arg(scope, 0, NO_FLAGS), *index);
  }
};

class slice_term_t : public bounded_op_term_t {
 public:
  slice_term_t(compile_scope_t *scope, const raw_term_t &term)
      : bounded_op_term_t(scope, term, argspec_t(2, 3), optargspec_t({})) {}

  const char *name() const override { return "slice"; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    env_t *const env = scope->env;
    const std::unique_ptr<val_t> value = args->arg(scope, 0, NO_FLAGS);
    const bool left_open = left_bound_is_open(scope, args);
    const int64_t left_index = args->arg(scope, 1, NO_FLAGS)->as_int();
    // These defaults serve the form with two arguments: a closed right bound of -1 includes the
    // last element. The right bound option is consulted only when a third argument is given.
    bool right_open = false;
    int64_t right_index = -1;
    if (args->num_args() == 3) {
      right_open = right_bound_is_open(scope, args);
      right_index = args->arg(scope, 2, NO_FLAGS)->as_int();
    }
    const val_t::type_t kind = value->get_type();
    // Arrays, binaries and strings are cut at once, since their size is known; other sequences go
    // on to the lazy path further down.
    if (kind.converts_to(val_t::type_t::DATUM)) {
      const datum_t d = value->as_datum();
      // Turns the two indexes into a half-open range [left, right) within n elements. With n = 5,
      // left 1 closed and right -1 open, left stays 1 and right becomes 4, giving elements 1 to 3;
      // with the right closed it becomes 5 and element 4 is included.
      const auto range = [&](size_t n, uint64_t *left, uint64_t *right) {
        bool left_out = false;
        bool right_out = false;
        *left = canonicalize(this, left_index, n, &left_out);
        // An index before the start has become 0 and stands for a place before the first element,
        // so an open bound must not skip element 0. With n = 3 and left -5, the slice starts at 0
        // whether open or closed.
        if (left_open && !left_out) {
          ++*left;
        }
        *right = canonicalize(this, right_index, n, &right_out);
        // A closed right bound moves one past its element. If the index lies before the start it
        // stays 0, and the slice is empty. Afterwards right is cut to n first and left to right
        // second, so right - left can never wrap below zero: left 4 and right 2 give an empty
        // range.
        if (!right_open && !right_out) {
          ++*right;
        }
        *right = std::min<uint64_t>(*right, n);
        *left = std::min(*left, *right);
      };
      uint64_t left;
      uint64_t right;
      switch (d.get_type()) {
        case datum_t::R_ARRAY: {
          range(d.arr_size(), &left, &right);
          // `left` and `right` are already clamped, so `get` is called only with positions that
          // exist.
          array_builder_t out(env->limits);
          for (uint64_t i = left; i < right; ++i) {
            out.add(d.get(i));
          }
          return datum_val(std::move(out).to_datum());
        }
        case datum_t::R_BINARY: {
          const datum_string_t &bytes = d.as_binary();
          // Binary data is indexed by byte, unlike strings.
          range(bytes.size(), &left, &right);
          return datum_val(datum_t::binary(datum_string_t(right - left, bytes.data() + left)));
        }
        case datum_t::R_STR: {
          const datum_string_t &text = d.as_str();
          const char *const begin = text.data();
          const char *const end = begin + text.size();
          // Strings are indexed by code point, so a slice never cuts a UTF-8 sequence in two.
          // "héllo" has 5 code points in 6 bytes; the range [1, 2) maps to byte offsets 1 and 3,
          // which is the two-byte "é".
          range(utf8::codepoint_count(begin, end), &left, &right);
          const size_t from = utf8::byte_offset_of_codepoint(begin, end, left);
          const size_t to = utf8::byte_offset_of_codepoint(begin, end, right);
          return datum_val(datum_t(datum_string_t(to - from, begin + from)));
        }
        default:
          rfail_target(value.get(), base_exc_t::QUERY_LOGIC, "Expected ARRAY, BINARY, or STRING, but found %s.",
                       d.get_type_name().c_str());
      }
    }
    rcheck_target(value.get(), kind.converts_to(val_t::type_t::SEQUENCE), base_exc_t::QUERY_LOGIC,
                  "Cannot slice non-sequences.");
    const table_stream_t source(env, *value);
    // A stream's length is unknown, so a left index cannot be counted from its end.
    rcheck_target(this, left_index >= 0, base_exc_t::QUERY_LOGIC, "Cannot use a negative left index on a stream.");
    // An open left bound starts one element later: index 2 open starts at position 3. The addition
    // is done unsigned, so even the largest int64_t index does not overflow.
    const uint64_t left = static_cast<uint64_t>(left_index) + (left_open ? 1 : 0);
    rcheck_target(this, right_index >= -1, base_exc_t::QUERY_LOGIC, "Cannot use a right index < -1 on a stream.");
    // Stands for no right end at all, which is what a closed -1 means on a stream.
    uint64_t right = std::numeric_limits<uint64_t>::max();
    if (right_index == -1) {
      // Leaving out just the last element would need the length, so this combination is refused
      // although arrays accept it.
      rcheck_target(this, !right_open, base_exc_t::QUERY_LOGIC,
                    "Cannot slice to an open right index of -1 on a stream.");
    } else {
      // Converts to an exclusive end: index 4 closed gives 5, index 4 open gives 4.
      right = static_cast<uint64_t>(right_index) + (right_open ? 0 : 1);
    }
    // Rows cut from a table selection come back as a selection, so they can still be written.
    return source.wrap(env, source.stream->slice(left, right), backtrace());
  }
};

class limit_term_t : public op_term_t {
 public:
  limit_term_t(compile_scope_t *scope, const raw_term_t &term)
      : op_term_t(scope, term, argspec_t(2), optargspec_t({})) {}

  const char *name() const override { return "limit"; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    // The sequence is evaluated before the number. `source` holds counted references, so it
    // outlives the temporary value it is built from.
    const table_stream_t source(scope->env, *args->arg(scope, 0, NO_FLAGS));
    const int32_t n = int32_arg(*args->arg(scope, 1, NO_FLAGS));
    rcheck_target(this, n >= 0, base_exc_t::QUERY_LOGIC, "LIMIT takes a non-negative argument (got %d)", n);
    // A limit is the range [0, n); a limit of 0 is allowed and gives an empty sequence.
    return source.wrap(scope->env, source.stream->slice(0, static_cast<size_t>(n)), backtrace());
  }
};

class is_empty_term_t : public op_term_t {
 public:
  is_empty_term_t(compile_scope_t *scope, const raw_term_t &term)
      : op_term_t(scope, term, argspec_t(1), optargspec_t({})) {}

  const char *name() const override { return "is_empty"; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    env_t *const env = scope->env;
    // One element settles the question, so the batch is capped at 1 and the rest is not asked for.
    const batchspec_t batchspec = batchspec_t::from_optargs(batch_type_t::NORMAL, env).capped_at(1);
    const counted_t<datum_stream_t> stream = args->arg(scope, 0, NO_FLAGS)->as_seq(env);
    // `next` gives a datum without a value at the end of the stream, so getting one on the first
    // call means empty.
    return datum_val(datum_t::boolean(!stream->next(env, batchspec).has()));
  }
};

// Each wanted value and each predicate must be met by an element of its own.
class contains_term_t : public op_term_t {
 public:
  contains_term_t(compile_scope_t *scope, const raw_term_t &term)
      : op_term_t(scope, term, argspec_t(1, -1), optargspec_t({})) {}

  const char *name() const override { return "contains"; }

 private:
  // Removes element i, moving the last one into its place.
  template <class item_t>
  static void remove_at(std::vector<item_t> *items, size_t i) {
    (*items)[i] = std::move(items->back());
    // The order of the remaining items may change, which does not matter because they all have to
    // be met. Callers leave their loop right after, since position i now holds another item.
    items->pop_back();
  }

  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    env_t *const env = scope->env;
    const counted_t<datum_stream_t> stream = args->arg(scope, 0, NO_FLAGS)->as_seq(env);
    std::vector<datum_t> wanted;
    std::vector<counted_t<const func_t>> predicates;
    for (size_t i = 1; i < args->num_args(); ++i) {
      const std::unique_ptr<val_t> arg = args->arg(scope, i, NO_FLAGS);
      // A function argument is a test to run on elements; anything else is a value to compare with
      // them.
      if (arg->get_type().converts_to(val_t::type_t::FUNCTION)) {
        predicates.push_back(arg->as_func());
      } else {
        wanted.push_back(arg->as_datum());
      }
    }
    const batchspec_t batchspec = batchspec_t::from_optargs(batch_type_t::TERMINAL, env);
    profile::sampler_t sampler("Evaluating elements in contains.", env->trace);
    // Reads one element at a time and stops as soon as everything is met, so a match near the
    // start does not need the rest of the stream.
    for (datum_t element; (element = stream->next(env, batchspec)).has();) {
      for (size_t i = 0; i < wanted.size(); ++i) {
        if (wanted[i] == element) {
          remove_at(&wanted, i);
          // One element meets at most one wanted value. For two wanted 1s, the stream 1, 2, 1
          // succeeds at its third element, while 1, 2 fails.
          break;
        }
      }
      // The same element is offered to the predicates as well, so it can meet one value and one
      // predicate. Predicates are tried in their current order up to the first that holds.
      for (size_t i = 0; i < predicates.size(); ++i) {
        if (predicates[i]->call(env, element)->as_bool()) {
          remove_at(&predicates, i);
          break;
        }
      }
      // Tested only after an element was read, so an empty stream gives false even when nothing
      // was asked for.
      if (wanted.empty() && predicates.empty()) {
        return datum_val(datum_t::boolean(true));
      }
      sampler.end_sample();
    }
    return datum_val(datum_t::boolean(false));
  }
};

class offsets_of_term_t : public op_term_t {
 public:
  offsets_of_term_t(compile_scope_t *scope, const raw_term_t &term)
      : op_term_t(scope, term, argspec_t(2), optargspec_t({})) {}

  const char *name() const override { return "offsets_of"; }

 private:
  // A value that is no function stands for the test of equality with it.
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    // The second argument is evaluated first, so its errors come before those of the sequence.
    const std::unique_ptr<val_t> which = args->arg(scope, 1, NO_FLAGS);
    counted_t<const func_t> predicate = which->get_type().converts_to(val_t::type_t::FUNCTION)
                                            ? which->as_func()
                                            : make_equality_func(which->as_datum(), backtrace());
    const counted_t<datum_stream_t> stream = args->arg(scope, 0, NO_FLAGS)->as_seq(scope->env);
    // The result is a stream of positions, not rows, so it is returned without the table.
    return std::make_unique<val_t>(scope->env, stream->offsets_of(std::move(predicate)), backtrace());
  }
};

}  // namespace

// Handles grouping and leaves the lookup to `nth_term_direct_impl`. The index is evaluated once by
// the caller and used for every group.
std::unique_ptr<val_t> nth_term_impl(const term_t *term, env_t *env, const val_t &seq, const val_t &index) {
  if (seq.get_type().converts_to(val_t::type_t::SEQUENCE)) {
    const counted_t<datum_stream_t> stream = seq.as_seq(env);
    if (stream->is_grouped()) {
      // All groups are read into memory as arrays first. Each lookup then takes the array path, so
      // an index such as -2, refused on a plain stream, works within groups.
      const counted_t<grouped_data_t> groups = stream->to_array(env)->as_grouped_data();
      counted_t<grouped_data_t> out = make_counted<grouped_data_t>();
      for (const auto &[key, group] : groups->m) {
        // An index outside any one group throws and fails the whole term, rather than leaving that
        // group out.
        out->m[key] = nth_term_direct_impl(term, env, *term->datum_val(group), index)->as_datum();
      }
      return std::make_unique<val_t>(out, term->backtrace());
    }
  }
  // Plain arrays and ungrouped sequences, including selections, are looked up directly.
  return nth_term_direct_impl(term, env, seq, index);
}

counted_t<const term_t> make_offsets_of_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const offsets_of_term_t>(scope, term);
}

counted_t<const term_t> make_nth_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const nth_term_t>(scope, term);
}

counted_t<const term_t> make_slice_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const slice_term_t>(scope, term);
}

counted_t<const term_t> make_limit_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const limit_term_t>(scope, term);
}

counted_t<const term_t> make_is_empty_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const is_empty_term_t>(scope, term);
}

counted_t<const term_t> make_contains_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const contains_term_t>(scope, term);
}

}  // namespace ql
