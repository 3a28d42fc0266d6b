// The terms that reduce a sequence to one value. COUNT, SUM, AVG, MIN, MAX and REDUCE hand a terminal to the
// sequence's stream (a table read computes it on its shards); COUNT answers a datum's size itself, MIN and MAX of a
// table read the first entry of an index, and FOLD folds its sequence here, or makes a stream of what it emits.

#include <stdint.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "query/batchspec.hpp"
#include "query/datum_stream.hpp"
#include "query/env.hpp"
#include "query/eval_scope.hpp"
#include "query/fold_datum_stream.hpp"
#include "query/func.hpp"
#include "query/func_builders.hpp"
#include "query/op.hpp"
#include "query/row_pacer.hpp"
#include "query/single_selection.hpp"
#include "query/table.hpp"
#include "query/terms/seq.hpp"
#include "query/val.hpp"

namespace ql {

namespace {

// The code points of UTF-8 text: every byte but the continuation bytes.
size_t count_code_points(const datum_string_t &text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<uint8_t>(text.data()[i]) & 0xC0) != 0x80) {
      ++count;
    }
  }
  return count;
}

class count_term_t : public grouped_seq_op_term_t {
 public:
  count_term_t(compile_scope_t *scope, const raw_term_t &term)
      : grouped_seq_op_term_t(scope, term, argspec_t(1, 2), optargspec_t({})) {}

  const char *name() const override { return "count"; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    env_t *const env = scope->env;
    const std::unique_ptr<val_t> source = args->arg(scope, 0);
    if (args->num_args() == 1) {
      if (source->get_type().converts_to(val_t::type_t::DATUM)) {
        const datum_t d = source->as_datum();
        switch (d.get_type()) {
          case datum_t::R_BINARY:
            return datum_val(datum_t(static_cast<double>(d.as_binary().size())));
          case datum_t::R_OBJECT:
            return datum_val(datum_t(static_cast<double>(d.obj_size())));
          case datum_t::R_STR:
            return datum_val(datum_t(static_cast<double>(count_code_points(d.as_str()))));
          default:
            break;
        }
      }
      return source->as_seq(env)->run_terminal(env, count_wire_func_t());
    }
    const std::unique_ptr<val_t> which = args->arg(scope, 1);
    // A value counts the rows equal to it.
    counted_t<const func_t> predicate = which->get_type().converts_to(val_t::type_t::FUNCTION)
                                            ? which->as_func(function_shortcut_t::NO_SHORTCUT)
                                            : make_equality_func(which->as_datum(), backtrace());
    const counted_t<datum_stream_t> stream = source->as_seq(env);
    stream->add_transformation(filter_wire_func_t(wire_func_t(std::move(predicate)), std::nullopt), backtrace());
    return stream->run_terminal(env, count_wire_func_t());
  }
};

// SUM, AVG, MIN and MAX: a terminal over the rows or a function of them (a field name stands for its getter), or,
// for the terms that can, a read of an index.
template <class terminal_t>
class map_acc_term_t : public grouped_seq_op_term_t {
 protected:
  map_acc_term_t(compile_scope_t *scope, const raw_term_t &term)
      : grouped_seq_op_term_t(scope, term, argspec_t(1, 2), optargspec_t({"index"})) {}

  // Whether the term of a whole table reads its primary index.
  virtual bool uses_idx() const = 0;
  // The value from the index named (the primary index when there is none).
  virtual std::unique_ptr<val_t> on_idx(env_t *env, counted_t<table_t> table,
                                        std::unique_ptr<val_t> index_name) const = 0;

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    env_t *const env = scope->env;
    const std::unique_ptr<val_t> source = args->arg(scope, 0);
    std::unique_ptr<val_t> index = args->optarg(scope, "index");
    if (args->num_args() == 2) {
      counted_t<const func_t> f = args->arg(scope, 1)->as_func(function_shortcut_t::GET_FIELD_SHORTCUT);
      rcheck_target(this, index == nullptr, base_exc_t::QUERY_LOGIC,
                    "Cannot provide both a function and an index to %s.", name());
      return source->as_seq(env)->run_terminal(env, terminal_t(f, backtrace()));
    }
    if (index != nullptr) {
      return on_idx(env, source->as_table(), std::move(index));
    }
    if (uses_idx() && source->get_type().converts_to(val_t::type_t::TABLE)) {
      return on_idx(env, source->as_table(), nullptr);
    }
    return source->as_seq(env)->run_terminal(env, terminal_t(counted_t<const func_t>(), backtrace()));
  }
};

template <class terminal_t>
class unindexable_map_acc_term_t : public map_acc_term_t<terminal_t> {
 protected:
  using map_acc_term_t<terminal_t>::map_acc_term_t;

 private:
  bool uses_idx() const override { return false; }
  std::unique_ptr<val_t> on_idx(env_t *, counted_t<table_t>, std::unique_ptr<val_t>) const override {
    raise_exc(base_exc_t::QUERY_LOGIC, "", __FILE__, __LINE__, strprintf("Cannot call %s on an index.", this->name()),
              this->backtrace());
  }
};

template <class terminal_t>
class indexable_map_acc_term_t : public map_acc_term_t<terminal_t> {
 protected:
  using map_acc_term_t<terminal_t>::map_acc_term_t;

  // The order of the index whose first entry is the answer.
  virtual sorting_t sorting() const = 0;

 private:
  bool uses_idx() const override { return true; }
  // The first row of the index in the term's order, read only when the selection is used.
  std::unique_ptr<val_t> on_idx(env_t *env, counted_t<table_t> table,
                                std::unique_ptr<val_t> index_name) const override {
    std::optional<std::string> index;
    if (index_name != nullptr) {
      index = index_name->as_str().to_std();
    }
    counted_t<table_slice_t> slice =
        make_counted<table_slice_t>(std::move(table), std::move(index), sorting(), datum_range_t::universe());
    std::string empty_message = strprintf("`%s` found no entries in the specified index.", this->name());
    return std::make_unique<val_t>(
        single_selection_t::from_slice(env, this->backtrace(), std::move(slice), std::move(empty_message)),
        this->backtrace());
  }
};

class sum_term_t : public unindexable_map_acc_term_t<sum_wire_func_t> {
 public:
  sum_term_t(compile_scope_t *scope, const raw_term_t &term) : unindexable_map_acc_term_t(scope, term) {}

  const char *name() const override { return "sum"; }
};

class avg_term_t : public unindexable_map_acc_term_t<avg_wire_func_t> {
 public:
  avg_term_t(compile_scope_t *scope, const raw_term_t &term) : unindexable_map_acc_term_t(scope, term) {}

  const char *name() const override { return "avg"; }
};

class min_term_t : public indexable_map_acc_term_t<min_wire_func_t> {
 public:
  min_term_t(compile_scope_t *scope, const raw_term_t &term) : indexable_map_acc_term_t(scope, term) {}

  const char *name() const override { return "min"; }

 private:
  sorting_t sorting() const override { return sorting_t::ASCENDING; }
};

class max_term_t : public indexable_map_acc_term_t<max_wire_func_t> {
 public:
  max_term_t(compile_scope_t *scope, const raw_term_t &term) : indexable_map_acc_term_t(scope, term) {}

  const char *name() const override { return "max"; }

 private:
  sorting_t sorting() const override { return sorting_t::DESCENDING; }
};

class reduce_term_t : public grouped_seq_op_term_t {
 public:
  // `base` is accepted and has no effect.
  reduce_term_t(compile_scope_t *scope, const raw_term_t &term)
      : grouped_seq_op_term_t(scope, term, argspec_t(2), optargspec_t({"base"})) {}

  const char *name() const override { return "reduce"; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    env_t *const env = scope->env;
    counted_t<const func_t> f = args->arg(scope, 1)->as_func(function_shortcut_t::NO_SHORTCUT);
    return args->arg(scope, 0)->as_seq(env)->run_terminal(env, reduce_wire_func_t(std::move(f)));
  }
};

class fold_term_t : public grouped_seq_op_term_t {
 public:
  fold_term_t(compile_scope_t *scope, const raw_term_t &term)
      : grouped_seq_op_term_t(scope, term, argspec_t(3), optargspec_t({"emit", "final_emit"})) {}

  const char *name() const override { return "fold"; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    env_t *const env = scope->env;
    counted_t<datum_stream_t> stream = args->arg(scope, 0)->as_seq(env);
    datum_t base = args->arg(scope, 1)->as_datum();
    counted_t<const func_t> acc_func = args->arg(scope, 2)->as_func(function_shortcut_t::NO_SHORTCUT);
    const std::optional<size_t> arity = acc_func->arity();
    rcheck_target(this, !arity.has_value() || *arity == 0 || *arity == 2, base_exc_t::QUERY_LOGIC,
                  "The accumulator function passed to `fold` should expect 2 arguments");
    const std::unique_ptr<val_t> emit = args->optarg(scope, "emit");
    const std::unique_ptr<val_t> final_emit = args->optarg(scope, "final_emit");
    counted_t<const func_t> final_emit_func;
    if (final_emit != nullptr) {
      final_emit_func = final_emit->as_func(function_shortcut_t::NO_SHORTCUT);
    }
    if (emit != nullptr) {
      return std::make_unique<val_t>(
          env,
          make_counted<fold_datum_stream_t>(std::move(stream), std::move(base), std::move(acc_func),
                                            emit->as_func(function_shortcut_t::NO_SHORTCUT),
                                            std::move(final_emit_func), backtrace()),
          backtrace());
    }
    const batchspec_t batchspec = batchspec_t::from_optargs(batch_type_t::TERMINAL, env);
    datum_t acc = std::move(base);
    row_pacer_t pacer(env->interruptor);
    for (datum_t row = stream->next(env, batchspec); row.has(); row = stream->next(env, batchspec)) {
      pacer.note_rows();
      acc = acc_func->call(env, std::move(acc), std::move(row))->as_datum();
      r_sanity_check(acc.has());
    }
    if (final_emit_func.has()) {
      acc = final_emit_func->call(env, std::move(acc))->as_datum();
      r_sanity_check(acc.has());
    }
    return datum_val(std::move(acc));
  }
};

}  // namespace

counted_t<const term_t> make_count_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const count_term_t>(scope, term);
}

counted_t<const term_t> make_sum_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const sum_term_t>(scope, term);
}

counted_t<const term_t> make_avg_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const avg_term_t>(scope, term);
}

counted_t<const term_t> make_min_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const min_term_t>(scope, term);
}

counted_t<const term_t> make_max_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const max_term_t>(scope, term);
}

counted_t<const term_t> make_reduce_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const reduce_term_t>(scope, term);
}

counted_t<const term_t> make_fold_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const fold_term_t>(scope, term);
}

}  // namespace ql
