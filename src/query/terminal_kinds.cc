// Folding, merging and answering for each kind of terminal.
#include "query/terminal_kinds.hpp"

#include <string>

#include "base/containers/printf_buffer.hpp"

namespace ql {

namespace {

// Raised as NON_EXISTENCE, the same kind of error that a missing field gives. `name` appears twice
// in the message, as the operation and as the term that took the field name.
[[noreturn]] void empty_stream_error(const char *name) {
  throw datum_exc_t(base_exc_t::NON_EXISTENCE,
                    strprintf("Cannot take the %s of an empty stream.  (If you passed `%s` a field name, it may be "
                              "that no elements of the stream had that field.)",
                              name, name));
}

// Strict comparison: equal values give false, which is what lets `offer` keep the earlier row on a
// tie.
bool less_value(const datum_t &val1, const datum_t &val2) {
  r_sanity_check(val1.has() && val2.has());
  return val1 < val2;
}

bool greater_value(const datum_t &val1, const datum_t &val2) {
  r_sanity_check(val1.has() && val2.has());
  return val1 > val2;
}

}  // namespace

// An empty sequence is answered with the default 0, not an error. The double holds counts exactly
// up to 2^53.
datum_t count_terminal_t::final_datum(const uint64_t &count) const { return datum_t(static_cast<double>(count)); }

// Always reports the row as used, so a group that received any row is kept.
bool count_terminal_t::fold_row(env_t *, const datum_t &, uint64_t *count) {
  ++*count;
  return true;
}

void count_terminal_t::merge_value(env_t *, uint64_t *count, const uint64_t &part) { *count += part; }

sum_terminal_t::sum_terminal_t(const sum_wire_func_t &spec)
    : skip_terminal_t<double>(0.0, spec.compile_wire_func_or_null(), spec.get_bt()) {}

datum_t sum_terminal_t::final_datum(const double &total) const { return datum_t(total); }

// The addition happens only after the function and the conversion to a number have succeeded, so a
// row that throws leaves the total as it was.
void sum_terminal_t::fold_mapped_row(env_t *env, const datum_t &row, double *total,
                                     const counted_t<const func_t> &func) {
  *total += mapped(env, row, func).as_num();
}

void sum_terminal_t::merge_value(env_t *, double *total, const double &part) { *total += part; }

// The partial value is the pair of sum and count, since averages of averages would be wrong.
// Partials (10, 4) and (2, 2) merge to (12, 6) and give 2, while the mean of 2.5 and 1 would be
// 1.75.
avg_terminal_t::avg_terminal_t(const avg_wire_func_t &spec)
    : skip_terminal_t<std::pair<double, uint64_t>>(std::make_pair(0.0, uint64_t{0}), spec.compile_wire_func_or_null(),
                                                   spec.get_bt()) {}

datum_t avg_terminal_t::final_datum(const std::pair<double, uint64_t> &value) const {
  // The count is 0 when no row was used; this check also keeps the division below from dividing by
  // zero.
  if (value.second == 0) {
    throw datum_exc_t(base_exc_t::NON_EXISTENCE,
                      "Cannot take the average of an empty stream.  (If you passed `avg` a field name, it may be "
                      "that no elements of the stream had that field.)");
  }
  return datum_t(value.first / static_cast<double>(value.second));
}

void avg_terminal_t::fold_mapped_row(env_t *env, const datum_t &row, std::pair<double, uint64_t> *value,
                                     const counted_t<const func_t> &func) {
  // The sum must come before the count: if the value is missing or is no number, this line throws
  // and the row is not counted either.
  value->first += mapped(env, row, func).as_num();
  value->second += 1;
}

void avg_terminal_t::merge_value(env_t *, std::pair<double, uint64_t> *value, const std::pair<double, uint64_t> &part) {
  value->first += part.first;
  value->second += part.second;
}

optimizing_terminal_t::optimizing_terminal_t(const min_wire_func_t &spec)
    : skip_terminal_t<optimizer_t>(optimizer_t(), spec.compile_wire_func_or_null(), spec.get_bt()),
      name("min"),
      better(&less_value) {}

optimizing_terminal_t::optimizing_terminal_t(const max_wire_func_t &spec)
    : skip_terminal_t<optimizer_t>(optimizer_t(), spec.compile_wire_func_or_null(), spec.get_bt()),
      name("max"),
      better(&greater_value) {}

// Both fold and merge end here. `other` is scratch space: on a win the two are swapped, so it is
// left with the old contents, and callers pass a local copy. With "min" and a held value of 3, a
// candidate of 3 loses and a candidate of 2 wins.
void optimizing_terminal_t::offer(optimizer_t *value, optimizer_t *other) const {
  const datum_t &row = value->row;
  const datum_t &val = value->val;
  // Row and value are present or absent together; both absent means that nothing has been taken
  // yet.
  r_sanity_check(val.has() == row.has());
  r_sanity_check(other->val.has() == other->row.has());
  if (other->val.has() && (!val.has() || better(other->val, val))) {
    std::swap(value->row, other->row);
    std::swap(value->val, other->val);
  }
}

datum_t optimizing_terminal_t::final_datum(const optimizer_t &value) const {
  const datum_t &row = value.row;
  const datum_t &val = value.val;
  r_sanity_check(val.has() == row.has());
  if (!row.has())
    empty_stream_error(name);
  // The answer is the whole row, not the value it was compared by.
  return row;
}

void optimizing_terminal_t::fold_mapped_row(env_t *env, const datum_t &row, optimizer_t *value,
                                            const counted_t<const func_t> &func) {
  // Computed before `value` is touched, so a row whose function fails changes nothing.
  optimizer_t candidate(row, mapped(env, row, func));
  offer(value, &candidate);
}

void optimizing_terminal_t::merge_value(env_t *, optimizer_t *value, const optimizer_t &part) {
  // The part is const and `offer` swaps, so a copy is needed. An empty part never wins.
  optimizer_t candidate = part;
  offer(value, &candidate);
}

// The default is a datum without a value, meaning that no row has been folded yet. Unlike the
// skipping terminals, reduce needs a function and does not pass by rows that fail with a missing
// value.
reduce_terminal_t::reduce_terminal_t(const reduce_wire_func_t &spec)
    : terminal_t<datum_t>(datum_t()), f(spec.compile_wire_func()) {}

datum_t reduce_terminal_t::final_datum(const datum_t &value) const {
  if (!value.has())
    f->throw_exc(base_exc_t::NON_EXISTENCE, "", __FILE__, __LINE__, "Cannot reduce over an empty stream.");
  return value;
}

bool reduce_terminal_t::fold_row(env_t *env, const datum_t &row, datum_t *value) {
  // The first row becomes the value without a call of the function, so a group of one row reduces
  // to that row.
  if (!value->has()) {
    *value = row;
    return true;
  }
  try {
    *value = f->call(env, *value, row, NO_FLAGS)->as_datum();
  } catch (const datum_exc_t &e) {
    // Gives the datum error the position of the reduce function.
    throw exc_t(e, f->backtrace(), 1);
  }
  return true;
}

// A part is folded in as if it were a row, giving for example f(f(a, b), f(c, d)). The answer is
// therefore independent of how rows were divided only if the function is associative. Empty parts
// are passed by, or the function would be called on a datum without a value.
void reduce_terminal_t::merge_value(env_t *env, datum_t *value, const datum_t &part) {
  if (part.has())
    fold_row(env, part, value);
}

}  // namespace ql
