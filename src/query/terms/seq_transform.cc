// MAP, FILTER and CONCAT_MAP: each evaluates its sequence and its function and appends the matching transformation
// to the sequence's stream, so that no row is touched until the stream is read (and a table read carries the work
// to its shards). Only MAP over several sequences reads them here, in step.

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "query/datum_stream.hpp"
#include "query/env.hpp"
#include "query/eval_scope.hpp"
#include "query/func.hpp"
#include "query/func_term.hpp"
#include "query/op.hpp"
#include "query/map_datum_stream.hpp"
#include "query/table.hpp"
#include "query/terms/seq.hpp"
#include "query/val.hpp"

namespace ql {

namespace {

class map_term_t : public grouped_seq_op_term_t {
 public:
  map_term_t(compile_scope_t *scope, const raw_term_t &term)
      : grouped_seq_op_term_t(scope, term, argspec_t(2, -1), optargspec_t({})) {}

  const char *name() const override { return "map"; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    env_t *const env = scope->env;
    const size_t sequences = args->num_args() - 1;
    std::vector<counted_t<datum_stream_t>> streams;
    streams.reserve(sequences);
    for (size_t i = 0; i < sequences; ++i) {
      streams.push_back(args->arg(scope, i)->as_seq(env));
    }
    counted_t<const func_t> f = args->arg(scope, sequences)->as_func(function_shortcut_t::NO_SHORTCUT);
    // A function that takes any number of arguments has no arity or arity 0.
    const std::optional<size_t> arity = f->arity();
    rcheck_target(this, !arity.has_value() || *arity == 0 || *arity == sequences, base_exc_t::QUERY_LOGIC,
                  "The function passed to `map` expects %zu argument%s, but %zu sequence%s found.", arity.value_or(0),
                  arity.value_or(0) == 1 ? "" : "s", sequences, sequences == 1 ? " was" : "s were");
    if (sequences == 1) {
      streams[0]->add_transformation(map_wire_func_t(std::move(f)), backtrace());
      return std::make_unique<val_t>(env, std::move(streams[0]), backtrace());
    }
    return std::make_unique<val_t>(env, make_counted<map_datum_stream_t>(std::move(streams), std::move(f), backtrace()),
                                   backtrace());
  }
};

class filter_term_t : public grouped_seq_op_term_t {
 public:
  filter_term_t(compile_scope_t *scope, const raw_term_t &term)
      : grouped_seq_op_term_t(scope, term, argspec_t(2), optargspec_t({"default"})),
        default_func_(optarg_as_func(scope, "default")) {}

  const char *name() const override { return "filter"; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    env_t *const env = scope->env;
    const std::unique_ptr<val_t> source = args->arg(scope, 0);
    // A constant predicate, such as an object, stands for the function returning it.
    counted_t<const func_t> predicate =
        args->arg(scope, 1, LITERAL_OK)->as_func(function_shortcut_t::CONSTANT_SHORTCUT);
    // The default is made a function here and evaluated only when the filter calls it.
    std::optional<wire_func_t> default_func;
    if (default_func_.has()) {
      default_func.emplace(counted_t<const func_t>(default_func_->make_func(scope->scope)));
    }
    const filter_wire_func_t transform(wire_func_t(std::move(predicate)), std::move(default_func));
    // A filtered table or selection can still be written to.
    if (source->get_type().converts_to(val_t::type_t::SELECTION)) {
      const counted_t<selection_t> selection = source->as_selection(env);
      selection->seq->add_transformation(transform, backtrace());
      return std::make_unique<val_t>(make_counted<selection_t>(selection->table, selection->seq), backtrace());
    }
    counted_t<datum_stream_t> stream = source->as_seq(env);
    stream->add_transformation(transform, backtrace());
    return std::make_unique<val_t>(env, std::move(stream), backtrace());
  }

  counted_t<const func_term_t> default_func_;
};

class concatmap_term_t : public grouped_seq_op_term_t {
 public:
  concatmap_term_t(compile_scope_t *scope, const raw_term_t &term)
      : grouped_seq_op_term_t(scope, term, argspec_t(2), optargspec_t({})) {}

  const char *name() const override { return "concatmap"; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    env_t *const env = scope->env;
    counted_t<datum_stream_t> stream = args->arg(scope, 0)->as_seq(env);
    counted_t<const func_t> f = args->arg(scope, 1)->as_func(function_shortcut_t::NO_SHORTCUT);
    stream->add_transformation(concatmap_wire_func_t(std::move(f)), backtrace());
    return std::make_unique<val_t>(env, std::move(stream), backtrace());
  }
};

}  // namespace

counted_t<const term_t> make_map_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const map_term_t>(scope, term);
}

counted_t<const term_t> make_filter_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const filter_term_t>(scope, term);
}

counted_t<const term_t> make_concatmap_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const concatmap_term_t>(scope, term);
}

}  // namespace ql
