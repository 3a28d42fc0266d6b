// The terms that build a changed copy of an array: an element added at either end (APPEND, PREPEND), arrays taken
// as sets (SET_INSERT, SET_UNION, SET_INTERSECTION, SET_DIFFERENCE) and a change at a position (INSERT_AT,
// SPLICE_AT, DELETE_AT, CHANGE_AT). Every result is built under the query's array size limit.

#include <set>

#include "base/errors.hpp"
#include "datum/datum_builder.hpp"
#include "query/env.hpp"
#include "query/eval_scope.hpp"
#include "query/op.hpp"
#include "query/terms/arr.hpp"
#include "query/terms/terms.hpp"
#include "query/val.hpp"

namespace ql {

namespace {

// Evaluates the array terms by reading the arguments as datums, filling an array_builder_t and
// returning its content as a new datum value. The terms fall into three families. pend_term_t
// copies the array with one element before or after it, the set terms filter elements through a
// std::set that lives for one evaluation, and the positional terms share at_term_t, which loads
// the array into the builder, works out the position and leaves the edit to the subclass's modify.
// The make_ functions at the end choose the class, and for pend_term_t the direction and name too.
enum class pend_direction_t { PREPEND = 0, APPEND = 1 };

class pend_term_t : public op_term_t {
 public:
  pend_term_t(compile_scope_t *scope, const raw_term_t &term, pend_direction_t direction, const char *name)
      : op_term_t(scope, term, argspec_t(2), optargspec_t({})), direction_(direction), name_(name) {}

  const char *name() const override { return name_; }

 private:
  // Both directions share the copy loop, and the element goes in either before or after it. With
  // [1, 2] and 3, APPEND gives [1, 2, 3] and PREPEND gives [3, 1, 2]. An element that is itself an
  // array is added as one element and is not unpacked, and an empty array gives an array of one.
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    const datum_t array = args->arg(scope, 0, NO_FLAGS)->as_datum();
    const datum_t element = args->arg(scope, 1, NO_FLAGS)->as_datum();
    array_builder_t out(scope->env->limits);
    // The final size is known here, since the copy holds the whole array and exactly one element
    // more.
    out.reserve(array.arr_size() + 1);
    if (direction_ == pend_direction_t::PREPEND) {
      out.add(element);
    }
    for (size_t i = 0; i < array.arr_size(); ++i) {
      out.add(array.get(i));
    }
    if (direction_ == pend_direction_t::APPEND) {
      out.add(element);
    }
    return datum_val(std::move(out).to_datum());
  }

  pend_direction_t direction_;
  // Only the pointer is kept, so the text must outlive the term. The string literals passed by the
  // make_ functions do, as they last for the whole program.
  const char *name_;
};

// The set operations: membership is equality under the datum order, and the result keeps the order of the inputs.
class set_term_t : public op_term_t {
 public:
  set_term_t(compile_scope_t *scope, const raw_term_t &term, const char *name)
      : op_term_t(scope, term, argspec_t(2), optargspec_t({})), name_(name) {}

  const char *name() const override { return name_; }

 protected:
  // Adds the element unless an equal one was added before.
  static void add_once(const datum_t &element, std::set<datum_t> *seen, array_builder_t *out) {
    // std::set::insert reports in `second` whether the element was new, so one lookup both tests
    // and records it. The first of several equal elements is the one that stays in the output.
    if (seen->insert(element).second) {
      out->add(element);
    }
  }

  // The set is the caller's, so what it holds on entry decides what is skipped: an empty set only
  // removes duplicates, while one filled beforehand also keeps its own elements out of the output.
  // Calls that share a set remove duplicates across their arrays.
  static void add_each_once(const datum_t &array, std::set<datum_t> *seen, array_builder_t *out) {
    for (size_t i = 0; i < array.arr_size(); ++i) {
      add_once(array.get(i), seen, out);
    }
  }

 private:
  const char *name_;
};

class set_insert_term_t final : public set_term_t {
 public:
  set_insert_term_t(compile_scope_t *scope, const raw_term_t &term) : set_term_t(scope, term, "set_insert") {}

 private:
  // The array itself loses its duplicates too, even when the element is already present: [1, 1, 2]
  // with 2 gives [1, 2]. A new element lands at the end because the array is added first.
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    const datum_t array = args->arg(scope, 0, NO_FLAGS)->as_datum();
    const datum_t element = args->arg(scope, 1, NO_FLAGS)->as_datum();
    std::set<datum_t> seen;
    array_builder_t out(scope->env->limits);
    add_each_once(array, &seen, &out);
    add_once(element, &seen, &out);
    return datum_val(std::move(out).to_datum());
  }
};

class set_union_term_t final : public set_term_t {
 public:
  set_union_term_t(compile_scope_t *scope, const raw_term_t &term) : set_term_t(scope, term, "set_union") {}

 private:
  // One set serves both passes, so an element of b that a already supplied is dropped. For a = [3,
  // 1] and b = [1, 2] the result is [3, 1, 2]: a's elements first, then what is new in b.
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    const datum_t a = args->arg(scope, 0, NO_FLAGS)->as_datum();
    const datum_t b = args->arg(scope, 1, NO_FLAGS)->as_datum();
    std::set<datum_t> seen;
    array_builder_t out(scope->env->limits);
    add_each_once(a, &seen, &out);
    add_each_once(b, &seen, &out);
    return datum_val(std::move(out).to_datum());
  }
};

class set_intersection_term_t final : public set_term_t {
 public:
  set_intersection_term_t(compile_scope_t *scope, const raw_term_t &term)
      : set_term_t(scope, term, "set_intersection") {}

 private:
  // In b's order, each common element once.
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    const datum_t a = args->arg(scope, 0, NO_FLAGS)->as_datum();
    const datum_t b = args->arg(scope, 1, NO_FLAGS)->as_datum();
    // Holds the elements of a that no element of b has matched yet, and it shrinks as the second
    // loop finds them. Duplicates in a collapse here.
    std::set<datum_t> in_a;
    for (size_t i = 0; i < a.arr_size(); ++i) {
      in_a.insert(a.get(i));
    }
    array_builder_t out(scope->env->limits);
    for (size_t i = 0; i < b.arr_size(); ++i) {
      const datum_t element = b.get(i);
      // Erasing does two jobs: a nonzero count shows that a holds the element, and its removal
      // stops a later equal element of b from matching again. With a = [1, 2, 3] and b = [3, 2,
      // 3], the first 3 and the 2 are added, the last 3 finds nothing to erase, and the result is
      // [3, 2]. A plain lookup would let the repeated 3 through.
      if (in_a.erase(element) != 0) {
        out.add(element);
      }
    }
    return datum_val(std::move(out).to_datum());
  }
};

class set_difference_term_t final : public set_term_t {
 public:
  set_difference_term_t(compile_scope_t *scope, const raw_term_t &term) : set_term_t(scope, term, "set_difference") {}

 private:
  // The elements of a not in b, in a's order, each once; b is read first.
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    const datum_t a = args->arg(scope, 0, NO_FLAGS)->as_datum();
    const datum_t b = args->arg(scope, 1, NO_FLAGS)->as_datum();
    // Filling the set with b before add_each_once runs makes b's elements count as already added,
    // though they never reach the output. For a = [1, 2, 2, 3] and b = [2], the set starts as {2},
    // both 2s are skipped and the result is [1, 3]. The builder must therefore see a only after
    // this loop is done.
    std::set<datum_t> seen;
    for (size_t i = 0; i < b.arr_size(); ++i) {
      seen.insert(b.get(i));
    }
    array_builder_t out(scope->env->limits);
    add_each_once(a, &seen, &out);
    return datum_val(std::move(out).to_datum());
  }
};

// What a position of a change stands for: an element, or a gap between elements (the end included).
enum class index_method_t { ELEMENTS = 0, NEW = 1 };

// Fixes the order of steps for the positional terms: load the array, resolve the index from
// argument 1, let modify edit the builder, then turn it into a datum. A subclass supplies its
// argument count, its index_method_t and modify, which evaluates any further argument itself,
// after the position is known.
class at_term_t : public op_term_t {
 public:
  at_term_t(compile_scope_t *scope, const raw_term_t &term, argspec_t argspec, index_method_t index_method)
      : op_term_t(scope, term, argspec, optargspec_t({})), index_method_(index_method) {}

 protected:
  // Applies the change at the position.
  virtual void modify(eval_scope_t *scope, eval_args_t *args, uint64_t position, array_builder_t *array) const = 0;

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    array_builder_t array(args->arg(scope, 0, NO_FLAGS)->as_datum(), scope->env->limits);
    const int64_t index = args->arg(scope, 1, NO_FLAGS)->as_int();
    uint64_t position = 0;
    switch (index_method_) {
      case index_method_t::ELEMENTS:
        // The index must name an existing element, so the bound is the element count: 3 for an
        // array of three, and 0 for an empty one.
        position = canonicalize(this, index, array.size());
        break;
      case index_method_t::NEW:
        // An array of three has four gaps, one before each element and one at the end, hence the
        // extra position. It is also what gives an empty array a place to insert at.
        position = canonicalize(this, index, array.size() + 1);
        break;
      default:
        unreachable();
    }
    // The builder is passed by pointer and edited in place, and only afterwards is it moved from
    // to make the result.
    modify(scope, args, position, &array);
    return datum_val(std::move(array).to_datum());
  }

  index_method_t index_method_;
};

class insert_at_term_t final : public at_term_t {
 public:
  insert_at_term_t(compile_scope_t *scope, const raw_term_t &term)
      : at_term_t(scope, term, argspec_t(3), index_method_t::NEW) {}

  const char *name() const override { return "insert_at"; }

 private:
  void modify(eval_scope_t *scope, eval_args_t *args, uint64_t position, array_builder_t *array) const override {
    // The third argument goes in as a single element, even when it is an array; splice_at is the
    // term that takes an array of values.
    array->insert(position, args->arg(scope, 2, NO_FLAGS)->as_datum());
  }
};

class splice_at_term_t final : public at_term_t {
 public:
  splice_at_term_t(compile_scope_t *scope, const raw_term_t &term)
      : at_term_t(scope, term, argspec_t(3), index_method_t::NEW) {}

  const char *name() const override { return "splice_at"; }

 private:
  void modify(eval_scope_t *scope, eval_args_t *args, uint64_t position, array_builder_t *array) const override {
    const datum_t values = args->arg(scope, 2, NO_FLAGS)->as_datum();
    // The type is checked before the builder is touched, as splice works on an array of values and
    // not on a single one.
    values.check_type(datum_t::R_ARRAY);
    array->splice(position, values);
  }
};

class delete_at_term_t final : public at_term_t {
 public:
  delete_at_term_t(compile_scope_t *scope, const raw_term_t &term)
      : at_term_t(scope, term, argspec_t(2, 3), index_method_t::ELEMENTS) {}

  const char *name() const override { return "delete_at"; }

 private:
  void modify(eval_scope_t *scope, eval_args_t *args, uint64_t position, array_builder_t *array) const override {
    // With two arguments one element is removed. A third argument turns the call into the removal
    // of a range that starts at the same position.
    if (args->num_args() == 2) {
      array->erase(position);
      return;
    }
    // Nothing has been erased yet, so the size is still the one the start position was resolved
    // against, and both ends refer to the same unchanged array.
    const uint64_t end = canonicalize(this, args->arg(scope, 2, NO_FLAGS)->as_int(), array->size());
    array->erase_range(position, end);
  }
};

class change_at_term_t final : public at_term_t {
 public:
  change_at_term_t(compile_scope_t *scope, const raw_term_t &term)
      : at_term_t(scope, term, argspec_t(3), index_method_t::ELEMENTS) {}

  const char *name() const override { return "change_at"; }

 private:
  void modify(eval_scope_t *scope, eval_args_t *args, uint64_t position, array_builder_t *array) const override {
    // The position comes from the ELEMENTS method, so this replaces an element and leaves the
    // length as it was.
    array->change(position, args->arg(scope, 2, NO_FLAGS)->as_datum());
  }
};

}  // namespace

// The term is created const, which fits the const eval_impl: what changes during an evaluation
// lives in its locals, the scope and the arguments, not in the term.
counted_t<const term_t> make_append_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const pend_term_t>(scope, term, pend_direction_t::APPEND, "append");
}

counted_t<const term_t> make_prepend_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const pend_term_t>(scope, term, pend_direction_t::PREPEND, "prepend");
}

counted_t<const term_t> make_set_insert_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const set_insert_term_t>(scope, term);
}

counted_t<const term_t> make_set_union_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const set_union_term_t>(scope, term);
}

counted_t<const term_t> make_set_intersection_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const set_intersection_term_t>(scope, term);
}

counted_t<const term_t> make_set_difference_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const set_difference_term_t>(scope, term);
}

counted_t<const term_t> make_insert_at_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const insert_at_term_t>(scope, term);
}

counted_t<const term_t> make_splice_at_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const splice_at_term_t>(scope, term);
}

counted_t<const term_t> make_delete_at_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const delete_at_term_t>(scope, term);
}

counted_t<const term_t> make_change_at_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const change_at_term_t>(scope, term);
}

}  // namespace ql
