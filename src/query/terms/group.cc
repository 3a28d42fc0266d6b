// The GROUP term: it reads nothing itself, it adds one grouping to the stream of its first argument.
#include "query/terms/group.hpp"

#include <memory>
#include <string>
#include <vector>

#include "query/datum_stream.hpp"
#include "query/env.hpp"
#include "query/eval_scope.hpp"
#include "query/func.hpp"
#include "query/func_builders.hpp"
#include "query/op.hpp"
#include "query/table.hpp"
#include "query/val.hpp"

namespace ql {

namespace {

// Gathers the key functions, opens the sequence, through a table slice if `index` is given, and
// then attaches both to the stream as one transform. The index's part of the key comes last:
// grouping by `a` with an index on `b` gives keys of the form [a, b].
class group_term_t : public grouped_seq_op_term_t {
 public:
  group_term_t(compile_scope_t *scope, const raw_term_t &term)
      : grouped_seq_op_term_t(scope, term, argspec_t(1, -1), optargspec_t({"index", "multi"})) {}

  const char *name() const override { return "group"; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    std::vector<counted_t<const func_t>> funcs;
    // The argspec demands at least one argument, so the subtraction cannot wrap.
    funcs.reserve(args->num_args() - 1);
    for (size_t i = 1; i < args->num_args(); ++i) {
      funcs.push_back(args->arg(scope, i)->as_func(function_shortcut_t::GET_FIELD_SHORTCUT));
    }

    counted_t<datum_stream_t> seq;
    bool append_index = false;
    if (const std::unique_ptr<val_t> index = args->optarg(scope, "index")) {
      const std::string index_name = index->as_str().to_std();
      counted_t<table_t> table = args->arg(scope, 0)->as_table();
      counted_t<table_slice_t> slice;
      // Compared before either branch moves the table into its slice.
      if (index_name == table->get_pkey()) {
        // The primary index needs no reading in order: its value is the row's own key field.
        funcs.push_back(make_field_getter_func(datum_t(index_name), backtrace()));
        slice = make_counted<table_slice_t>(std::move(table), index_name);
      } else {
        slice = make_counted<table_slice_t>(std::move(table), index_name, sorting_t::ASCENDING);
        // A secondary index's value is not computed by a function here; the flag has the grouping
        // take it from the read.
        append_index = true;
      }
      seq = slice->as_seq(scope->env, backtrace());
    } else {
      seq = args->arg(scope, 0)->as_seq(scope->env);
    }
    // The primary index alone passes, as its getter is already in `funcs`.
    rcheck_target(this, !funcs.empty() || append_index, base_exc_t::QUERY_LOGIC, "Cannot group by nothing.");

    const std::unique_ptr<val_t> multi = args->optarg(scope, "multi");
    seq->add_grouping(transform_spec_t(group_wire_func_t(funcs, append_index, multi != nullptr && multi->as_bool())),
                      backtrace());
    return std::make_unique<val_t>(scope->env, std::move(seq), backtrace());
  }
};

}  // namespace

counted_t<const term_t> make_group_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const group_term_t>(scope, term);
}

}  // namespace ql
