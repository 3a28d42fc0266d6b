// The UNION, ZIP and EQ_JOIN terms, each building a stream over its inputs or adding to their stream.
#include "query/terms/combine.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "query/datum_stream.hpp"
#include "query/env.hpp"
#include "query/eq_join_datum_stream.hpp"
#include "query/eval_scope.hpp"
#include "query/func.hpp"
#include "query/op.hpp"
#include "query/order_util.hpp"
#include "query/ordered_union_datum_stream.hpp"
#include "query/ql2.pb.h"
#include "query/table.hpp"
#include "query/union_datum_stream.hpp"
#include "query/val.hpp"

namespace ql {

namespace {

// Turns input sequences into one output stream. union_term_t picks between a concurrent and an
// ordered union by the form of its `interleave` option, zip_term_t adds a transformation to the
// stream it is given, and eq_join_term_t hands a left stream, a key function and a table to a join
// stream. The eval_impl methods only set these streams up and return them wrapped in a val_t.
class union_term_t : public op_term_t {
 public:
  union_term_t(compile_scope_t *scope, const raw_term_t &term)
      : op_term_t(scope, term, argspec_t(0, -1), optargspec_t({"interleave"})) {}

  const char *name() const override { return "union"; }

 private:
  // The inputs become streams in argument order, before `interleave` is evaluated. Without
  // arguments the vector is simply empty and takes the same path.
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    std::vector<counted_t<datum_stream_t>> streams;
    streams.reserve(args->num_args());
    for (size_t i = 0; i < args->num_args(); ++i) {
      streams.push_back(args->arg(scope, i)->as_seq(scope->env));
    }

    counted_t<datum_stream_t> result;
    // Looks at the option as it was written, before any evaluation, because an array written out
    // in the query must be taken apart element by element, while other forms are evaluated as one
    // value.
    const std::optional<raw_term_t> interleave = get_src().optarg("interleave");
    if (!interleave) {
      result = concurrent(scope, std::move(streams));
    } else if (interleave->type() == Term::MAKE_ARRAY) {
      // Each element is an ordering of its own: its values are evaluated one by one, functions included.
      const counted_t<const term_t> orderings = optarg_term("interleave");
      r_sanity_check(orderings.has());
      std::vector<std::unique_ptr<val_t>> values;
      for (const counted_t<const runtime_term_t> &element : orderings->argument_terms()) {
        // The values are collected in the order of the array's elements, alongside the source term
        // they came from, since comparisons_from_term_args takes both.
        values.push_back(element->eval(scope, NO_FLAGS));
      }
      result = ordered(scope, std::move(streams), comparisons_from_term_args(this, *interleave, std::move(values)));
    } else {
      std::unique_ptr<val_t> value = args->optarg(scope, "interleave");
      // The raw type is tested first, so as_datum is called only on a plain datum. A value that is
      // no boolean, such as a function, falls through to the branch that makes it a single
      // ordering.
      if (value->get_type().get_raw_type() == val_t::type_t::DATUM && value->as_datum().get_type() == datum_t::R_BOOL) {
        // false: no ordering, so each input is read to its end before the next.
        result = value->as_datum().as_bool() ? concurrent(scope, std::move(streams))
                                             : ordered(scope, std::move(streams), {});
      } else {
        result = ordered(scope, std::move(streams), comparisons_from_single_term(this, *interleave, std::move(value)));
      }
    }
    return std::make_unique<val_t>(scope->env, std::move(result), backtrace());
  }

  counted_t<datum_stream_t> concurrent(eval_scope_t *scope, std::vector<counted_t<datum_stream_t>> &&streams) const {
    // The last argument is 0 here, whereas the CHANGES term passes the number of its feeds to the
    // same constructor.
    return make_counted<union_datum_stream_t>(scope->env, std::move(streams), backtrace(), 0);
  }
  // An empty ordering is allowed and is how `interleave: false` arrives here; the inputs then
  // follow each other in argument order.
  counted_t<datum_stream_t> ordered(eval_scope_t *scope, std::vector<counted_t<datum_stream_t>> &&streams,
                                    std::vector<comparison_t> &&ordering) const {
    return make_counted<ordered_union_datum_stream_t>(std::move(streams), std::move(ordering), scope->env, backtrace());
  }
};

class zip_term_t : public op_term_t {
 public:
  zip_term_t(compile_scope_t *scope, const raw_term_t &term) : op_term_t(scope, term, argspec_t(1), optargspec_t({})) {}

  const char *name() const override { return "zip"; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    counted_t<datum_stream_t> stream = args->arg(scope, 0)->as_seq(scope->env);
    // No new stream is built: the input's own stream gets the transformation and is returned. It
    // is of the zip_wire_func_t kind, which rcheck_transform_visitor_t refuses for a changefeed.
    stream->add_transformation(transform_spec_t(zip_wire_func_t()), backtrace());
    return std::make_unique<val_t>(scope->env, std::move(stream), backtrace());
  }
};

class eq_join_term_t : public grouped_seq_op_term_t {
 public:
  eq_join_term_t(compile_scope_t *scope, const raw_term_t &term)
      : grouped_seq_op_term_t(scope, term, argspec_t(3), optargspec_t({"index", "ordered"})) {}

  const char *name() const override { return "eqjoin"; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    counted_t<datum_stream_t> left = args->arg(scope, 0)->as_seq(scope->env);
    // The table, argument 2, is evaluated before the key function, argument 1, so if both are
    // wrong the table's error is the one reported.
    counted_t<table_t> table = args->arg(scope, 2)->as_table();
    counted_t<const func_t> key = args->arg(scope, 1)->as_func(function_shortcut_t::GET_FIELD_SHORTCUT);
    const std::unique_ptr<val_t> ordered = args->optarg(scope, "ordered");
    const std::unique_ptr<val_t> index = args->optarg(scope, "index");
    // Without `index` the join uses the table's primary key. The name has to be fetched here,
    // while `table` still holds its pointer, because the pointer is moved into the join stream
    // below.
    const datum_t index_name = index != nullptr ? index->as_datum() : datum_t(table->get_pkey());
    // A missing `ordered` counts as false; the null test guards the as_bool call.
    return std::make_unique<val_t>(
        scope->env,
        make_counted<eq_join_datum_stream_t>(std::move(left), std::move(table), datum_string_t(index_name.as_str()),
                                             std::move(key), ordered != nullptr && ordered->as_bool(), backtrace()),
        backtrace());
  }
};

}  // namespace

// As with the other make_ functions, the new term is returned as a counted pointer to the base
// class, so callers do not depend on the class behind it.
counted_t<const term_t> make_union_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const union_term_t>(scope, term);
}

counted_t<const term_t> make_zip_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const zip_term_t>(scope, term);
}

counted_t<const term_t> make_eq_join_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const eq_join_term_t>(scope, term);
}

}  // namespace ql
